#!/usr/bin/env bash
# Times whole runs with hyperfine: the real program on this machine (its drivers decide most
# of the time), and the program on the NVIDIA + Intel fixture tree.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/scripts/packages.sh"
[ "${QUORVEL_SKIP_INSTALL:-}" = 1 ] || quorvel_install $QUORVEL_RUN_PACKAGES libgtest-dev hyperfine time
build="$here/build/bench"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_WINE_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target quorvel quorvel_rooted quorvel-support
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
hyperfine -N --warmup 3 --runs 30 \
    "$build/quorvel -1" \
    "$build/tests/quorvel_rooted $here/adapters/tests/fixtures/linux_nvidia_intel -1"

# quorvel-support summary over a fleet: 10,000 reports (this machine's, under 10,000 computer
# names) as csv and jsonl, which stream; then the peak memory for 1,000 against 10,000
# reports, which should be the same.
"$build/quorvel" >/dev/null
report="$(ls "$work"/quorvel_*.txt | head -n 1)"
content="$(cat "$report"; echo x)"  # every byte kept, the last line end too
content="${content%x}"
for fleet in 1000 10000; do
    mkdir -p "$work/fleet$fleet"
    for i in $(seq -w 1 "$fleet"); do printf '%s' "$content" >"$work/fleet$fleet/quorvel_WS-${i}_2024-10-1_0905.txt"; done
done
cmp "$report" "$work/fleet1000/quorvel_WS-0001_2024-10-1_0905.txt"
hyperfine -N --warmup 3 --runs 20 \
    "$build/support/quorvel-support summary --format csv $work/fleet10000" \
    "$build/support/quorvel-support summary --format jsonl $work/fleet10000"
for fleet in 1000 10000; do
    for format in csv jsonl; do
        rss="$( { /usr/bin/time -v "$build/support/quorvel-support" summary --format "$format" "$work/fleet$fleet" >/dev/null; } 2>&1 |
                sed -n 's/.*Maximum resident set size (kbytes): //p')"
        echo "summary --format $format, $fleet reports: peak memory $rss KiB"
    done
done
