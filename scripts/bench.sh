#!/usr/bin/env bash
# Times whole runs with hyperfine: the real program on this machine (its drivers decide most
# of the time), and the program on the NVIDIA + Intel fixture tree. Then a whole run against
# a floor (scripts/bench_floor.c: one process that makes the Vulkan instance, queries the
# devices, then makes the EGL context and reads its strings), in interleaved rounds so that
# the machine's drift weighs on both alike, on all cores, held to one and to two; it prints
# the median of each and their ratio, and the load average before and after. Then the
# program's own peak memory while the test Vulkan driver floods its probe child's record with
# well-formed frames, quorvel-support summary over a fleet of reports, and quorvel-support
# judge over 1,000 Vulkan profiles against parsing them alone. Last, quorvel-support
# per report on one core beside the tool as it was at 19c7a29 (built from that commit's sources
# in a temporary folder), explain and what-if beside it, and the speed-up of every core over one.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/scripts/packages.sh"
[ "${QUORVEL_SKIP_INSTALL:-}" = 1 ] || quorvel_install $QUORVEL_RUN_PACKAGES libgtest-dev hyperfine time vulkan-tools
build="$here/build/bench"
# A run's time varies by some 10 % from one run to the next on a virtual machine (half of it is
# the kernel mapping and faulting in the drivers' libraries); 201 rounds put the ratio of the
# medians within about 1 %.
rounds="${QUORVEL_BENCH_ROUNDS:-201}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_WINE_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target quorvel quorvel_rooted quorvel-support quorvel_test_icd \
    quorvel_stand_in_egl quorvel_fleet_maker
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/floor" "$here/scripts/bench_floor.c" -ldl
cd "$work"
hyperfine -N --warmup 3 --runs 30 \
    "$build/quorvel -1" \
    "$build/tests/quorvel_rooted $here/adapters/tests/fixtures/linux_nvidia_intel -1"

# One run of each per round, the order alternating from round to round; then the medians and
# their ratio. $1 names the machine; the rest is the command that holds both to it (none: all
# of this machine's cores).
interleaved() {
    local label="$1"
    shift
    local hold=("$@")
    for i in $(seq 1 "$rounds"); do
        if [ $((i % 2)) -eq 0 ]; then
            pair=("${hold[*]} $build/quorvel -1" "${hold[*]} $work/floor")
        else
            pair=("${hold[*]} $work/floor" "${hold[*]} $build/quorvel -1")
        fi
        hyperfine -N --runs 1 --style none --export-json "$work/round$i.json" "${pair[@]}" >/dev/null
    done
    python3 - "$work" "$rounds" "$label" <<'PY'
import json, statistics, sys
work, rounds, label = sys.argv[1], int(sys.argv[2]), sys.argv[3]
times = {}
for i in range(1, rounds + 1):
    for result in json.load(open(f"{work}/round{i}.json"))["results"]:
        name = "floor" if result["command"].endswith("/floor") else "quorvel"
        times.setdefault(name, []).append(result["times"][0])
q, f = statistics.median(times["quorvel"]), statistics.median(times["floor"])
# The median of each round's own ratio too: the two runs of a round share the machine's moment.
paired = statistics.median(a / b for a, b in zip(times["quorvel"], times["floor"]))
print(f"{label}, {rounds} interleaved rounds: quorvel median {q * 1000:.1f} ms, floor median {f * 1000:.1f} ms, "
      f"ratio {q / f:.3f} (target at most 1.03; median of the rounds' ratios {paired:.3f})")
PY
}
echo "load before the rounds: $(cut -d ' ' -f 1-3 /proc/loadavg)"
interleaved "all $(getconf _NPROCESSORS_ONLN) cores"
# Small machines (installers often run on virtual machines of one or two processors): a run
# that waited for anything but its drivers would show here.
interleaved "one core (taskset -c 0)" taskset -c 0
interleaved "two cores (taskset -c 0,1)" taskset -c 0,1
echo "load after the rounds: $(cut -d ' ' -f 1-3 /proc/loadavg)"

# A probe child whose Vulkan driver writes 16 MiB of well-formed frames into the record, as
# marks (14 bytes each) or as answers (1 MiB each): the program's own peak (VmHWM, sampled
# until it ends; the child is not counted) stays a small multiple of the record's 16 MiB.
printf '{"file_format_version": "1.0.0", "ICD": {"library_path": "%s", "api_version": "1.3.250"}}\n' \
    "$build/vulkan/libquorvel_test_icd.so" >"$work/icd.json"
for flood in flood flood-answers; do
    mkdir -p "$work/$flood"
    printf 'device Example GPU\nvendor 0x10de\nfail-at vkCreateInstance %s\n' "$flood" >"$work/$flood/driver.txt"
    (cd "$work/$flood" && exec env -u VK_DRIVER_FILES -u DISPLAY -u WAYLAND_DISPLAY VK_ICD_FILENAMES="$work/icd.json" \
        QUORVEL_TEST_ICD_SCENARIO="$work/$flood/driver.txt" LD_LIBRARY_PATH="$build/stand-in-egl" \
        "$build/quorvel" -1 >/dev/null) &
    pid=$!
    peak=0
    while kill -0 "$pid" 2>/dev/null; do
        now="$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$pid/status" 2>/dev/null || true)"
        [ -n "$now" ] && peak="$now"
        sleep 0.005
    done
    wait "$pid" || true
    echo "a probe child flooding its record ($flood): quorvel's peak memory $peak KiB"
done

# quorvel-support summary and explain over a fleet: 100,000 reports (this machine's, under 100,000 computer
# names, in 100 subfolders read with --recursive) as csv and jsonl, which stream; then the peak
# memory for 1,000 against 100,000 reports, which should be the same, and for --latest, which
# keeps one row per computer.
"$build/quorvel" >/dev/null
report="$(ls "$work"/quorvel_*.txt | head -n 1)"
python3 - "$report" "$work" <<'PY'
import os, sys
report, work = sys.argv[1], sys.argv[2]
content = open(report, "rb").read()
for fleet in (1000, 100000):
    for i in range(1, fleet + 1):
        folder = f"{work}/fleet{fleet}/site{i % 100:02d}"
        if i <= 100:
            os.makedirs(folder, exist_ok=True)
        with open(f"{folder}/quorvel_WS-{i:06d}_2024-10-1_0905.txt", "wb") as out:
            out.write(content)
PY
cmp "$report" "$work/fleet1000/site01/quorvel_WS-000001_2024-10-1_0905.txt"
# explain streams too: its text, and its JSON document written machine by machine.
hyperfine -N --warmup 1 --runs 5 \
    "$build/support/quorvel-support summary --recursive --format csv $work/fleet100000" \
    "$build/support/quorvel-support summary --recursive --format jsonl $work/fleet100000" \
    "$build/support/quorvel-support explain --recursive $work/fleet100000" \
    "$build/support/quorvel-support explain --recursive --format json $work/fleet100000"
for fleet in 1000 100000; do
    for command in "summary --format csv" "summary --format jsonl" "summary --format csv --latest" \
                   "explain --format text" "explain --format json"; do
        # shellcheck disable=SC2086
        /usr/bin/time -v -o "$work/time.txt" "$build/support/quorvel-support" $command --recursive \
            "$work/fleet$fleet" >/dev/null 2>/dev/null
        rss="$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")"
        echo "$command, $fleet reports: peak memory $rss KiB"
    done
done

# The fleet page (summary --format html) is written after the last row is read, so it keeps
# what it shows of every machine: its peak memory over a made-up fleet of 100,000 machines (one
# in ten a capture), beside csv's over the same files, with the time and the page's size.
mkdir -p "$work/madeup100000"
"$build/support/quorvel_fleet_maker" "$work/madeup100000" 100000 10
for format in html csv; do
    stats="$( { /usr/bin/time -v "$build/support/quorvel-support" summary --format "$format" "$work/madeup100000" \
                >"$work/summary.$format"; } 2>&1 )"
    rss="$(sed -n 's/.*Maximum resident set size (kbytes): //p' <<<"$stats")"
    wall="$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' <<<"$stats")"
    echo "summary --format $format, 100,000 machines: peak memory $rss KiB, $wall, $(stat -c %s "$work/summary.$format") bytes"
done
# --latest keeps each computer's newest row until the end: csv and jsonl the line they write.
for format in csv jsonl; do
    /usr/bin/time -v -o "$work/time.txt" "$build/support/quorvel-support" summary --format "$format" --latest \
        "$work/madeup100000" >/dev/null 2>/dev/null
    rss="$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")"
    echo "summary --format $format --latest, 100,000 machines: peak memory $rss KiB"
done
rm -rf "$work/madeup100000"

# quorvel-support judge over 1,000 profiles of about 250 KB (vulkaninfo's of lavapipe) against
# reading and parsing the same files alone with the same JSON library (scripts/bench_parse_only.cpp,
# built as the Release build is): the judging itself should add at most a fifth (ratio 1.2).
c++ -O3 -DNDEBUG -std=c++17 -o "$work/parse_only" "$here/scripts/bench_parse_only.cpp"
mkdir -p "$work/profiles"
lavapipe="$(ls /usr/share/vulkan/icd.d/lvp_icd*.json | head -n 1)"
(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u VK_DRIVER_FILES VK_ICD_FILENAMES="$lavapipe" NODEVICE_SELECT=1 \
    vulkaninfo --json=0 -o lavapipe.json >/dev/null 2>&1)
for i in $(seq -w 1 1000); do cp "$work/lavapipe.json" "$work/profiles/gpu$i.json"; done
echo "judge's profiles: 1,000 of $(stat -c %s "$work/lavapipe.json") bytes"
hyperfine -N --warmup 2 --runs 15 --export-json "$work/judge.json" \
    "$work/parse_only $work/profiles" \
    "$build/support/quorvel-support judge --format jsonl $work/profiles"
python3 - "$work/judge.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
parse, judge = (r["median"] for r in results)
print(f"judge over 1,000 profiles: median {judge:.3f} s, parsing alone {parse:.3f} s, ratio {judge / parse:.3f} "
      f"(target at most 1.2)")
PY
/usr/bin/time -v -o "$work/time.txt" "$build/support/quorvel-support" judge --format jsonl "$work/profiles" >/dev/null
echo "judge over 1,000 profiles: peak memory $(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt") KiB"
rm -rf "$work/profiles"

# quorvel-support per report on one core, beside the tool as it was at 19c7a29 (before the line
# catalogue, the hardened file reading and the new columns), built from that commit's sources in
# a folder of its own outside the product: both over the same 50,000 made-up reports, held to
# one core (taskset -c 2), in interleaved rounds; the user and system time of each round, per
# report. explain and what-if, which the old tool had not, are timed beside them on the same
# files. Then the rate over 100,000 reports on every core against --jobs 1, and the speed-up.
baseline=19c7a29
old="$work/old"
mkdir -p "$old/src"
git -C "$here" archive "$baseline" | tar -x -C "$old/src"
cmake -S "$old/src" -B "$old/build" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF -DQUORVEL_WINE_TESTS=OFF >/dev/null
cmake --build "$old/build" -j "$(nproc)" --target quorvel-support >/dev/null
mkdir -p "$work/made50000"
"$build/support/quorvel_fleet_maker" "$work/made50000" 50000 0 >/dev/null
printf '[quorvel]\nAllow GL NVIDIA=0\nAllow VK Intel=1\n' >"$work/new.ini"
support_rounds="${QUORVEL_BENCH_SUPPORT_ROUNDS:-5}"
python3 - "$work" "$support_rounds" 50000 "$old/build/support/quorvel-support" "$build/support/quorvel-support" \
    "$baseline" <<'PY'
import os, statistics, subprocess, sys
work, rounds, reports, old, new, baseline = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), *sys.argv[4:7]
fleet = f"{work}/made50000"
runs = {
    f"{baseline} summary --format csv": [old, "summary", "--format", "csv", fleet],
    "today summary --format csv": [new, "summary", "--format", "csv", fleet],
    "today explain": [new, "explain", fleet],
    "today what-if --format csv": [new, "what-if", "--settings", f"{work}/new.ini", "--format", "csv", fleet],
}
times = {name: [] for name in runs}
for i in range(rounds):
    names = list(runs) if i % 2 == 0 else list(reversed(runs))
    for name in names:
        before = os.times()
        subprocess.run(["taskset", "-c", "2", *runs[name]], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        after = os.times()
        user = after.children_user - before.children_user
        system = after.children_system - before.children_system
        times[name].append((user, system))
print(f"quorvel-support on one core (taskset -c 2), {reports} reports, {rounds} interleaved rounds, per report:")
for name, samples in times.items():
    total = [(u + s) / reports * 1e6 for u, s in samples]
    user = statistics.median(u for u, _ in samples) / reports * 1e6
    system = statistics.median(s for _, s in samples) / reports * 1e6
    print(f"  {name:32} user+sys median {statistics.median(total):5.1f} us (range {min(total):.1f} to "
          f"{max(total):.1f}), user {user:.1f} us, sys {system:.1f} us")
old_name, new_name = list(times)[:2]
ratio = statistics.median((a[0] + a[1]) / (b[0] + b[1]) for a, b in zip(times[new_name], times[old_name]))
print(f"  today / {baseline}, median of the rounds' ratios: {ratio:.3f} (target at most 1)")
PY
rm -rf "$work/made50000" "$old"

# Every core against one job: 100,000 reports (the fleet above, in 100 folders), summary as csv,
# wall time, interleaved rounds.
cores="$(nproc)"
python3 - "$work" "$support_rounds" "$build/support/quorvel-support" "$cores" <<'PY'
import statistics, subprocess, sys, time
work, rounds, program, cores = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
fleet = f"{work}/fleet100000"
walls = {"1": [], str(cores): []}
for i in range(rounds):
    for jobs in (list(walls) if i % 2 == 0 else list(reversed(walls))):
        start = time.monotonic()
        subprocess.run([program, "summary", "--recursive", "--format", "csv", "--jobs", jobs, fleet],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        walls[jobs].append(time.monotonic() - start)
one, many = statistics.median(walls["1"]), statistics.median(walls[str(cores)])
speedups = sorted(a / b for a, b in zip(walls["1"], walls[str(cores)]))
print(f"summary --recursive --format csv, 100,000 reports, {rounds} interleaved rounds: --jobs 1 {one:.2f} s "
      f"({100000 / one:,.0f} reports/s), --jobs {cores} {many:.2f} s ({100000 / many:,.0f} reports/s), "
      f"speed-up {one / many:.2f} (rounds from {speedups[0]:.2f} to {speedups[-1]:.2f}; target at least 6 on 8 cores)")
PY
