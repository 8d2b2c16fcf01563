#!/usr/bin/env bash
# Builds the Debian package and the Windows zip, checks the package with lintian, then runs
# the program extracted from the package from another folder and checks what it left.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/scripts/packages.sh"
[ "${QUORVEL_SKIP_INSTALL:-}" = 1 ] || quorvel_install $QUORVEL_PACKAGE_PACKAGES
jobs="$(nproc)"
cd "$here"

fail() { echo "package check: $*" >&2; exit 1; }

cmake --preset release
cmake --build --preset release -j "$jobs"
rm -f build/release/quorvel_*.deb
cpack --preset deb
deb="$(ls build/release/quorvel_*.deb)"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
# Errors and warnings fail; what lintian only notes is printed (see README, "Packages").
lintian --info --display-info --fail-on error,warning "$deb"
# Every example of the source ships in both packages, byte for byte.
examples="$(cd packaging/examples && ls)"
deb_listing="$(dpkg-deb --contents "$deb")"
for name in $examples; do
    grep -q " \./usr/share/doc/quorvel/examples/$name\$" <<<"$deb_listing" || fail "examples/$name is not in $deb"
done

cmake --preset windows
cmake --build --preset windows -j "$jobs"
rm -f build/windows/quorvel-*.zip
cpack --preset windows-zip
zip="$(ls build/windows/quorvel-*.zip)"
listing="$(cd build/windows && cmake -E tar tf "$(basename "$zip")")"
echo "$listing"
expected="quorvel.exe quorvel-support.exe README.md"
for name in $examples; do expected="$expected examples/$name"; done
for name in $expected; do
    grep -qx "[^/]*/$name" <<<"$listing" || fail "$name is not in $zip"
done

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
mkdir "$scratch/zip"
(cd "$scratch/zip" && cmake -E tar xf "$here/$zip")
for name in $examples; do
    cmp "packaging/examples/$name" "$root/usr/share/doc/quorvel/examples/$name" || fail "examples/$name differs in $deb"
    cmp "packaging/examples/$name" "$scratch"/zip/*/examples/"$name" || fail "examples/$name differs in $zip"
done
libexec="$root/usr/libexec/quorvel"
[ "$(readlink "$root/usr/bin/quorvel")" = ../libexec/quorvel/quorvel ] || fail "/usr/bin/quorvel is not the link"
[ "$(readlink "$libexec/quorvel.ini")" = /etc/quorvel/quorvel.ini ] || fail "the settings link is wrong"

# One run: the word on the report's return line, its 7-bit summary as the exit status.
run_in() {  # folder, user ("" for this one), program
    local dir="$1" user="$2" program="$3"
    mkdir -p "$dir"
    if [ -n "$user" ]; then
        chown "$user:$user" "$dir"
        (cd "$dir" && setpriv --reuid="$user" --regid="$user" --clear-groups "$program" >/dev/null 2>&1) && status=0 || status=$?
    else
        (cd "$dir" && "$program" >/dev/null 2>&1) && status=0 || status=$?
    fi
    report="$(ls "$dir"/quorvel_*.txt)"
    word="$(tr -d '\r' < "$report" | sed -n 's/^return value: //p')"
    [ -n "$word" ] || fail "no return line in $report"
    local w=$((word)) s=0
    [ $((w & 0x7)) -ne 0 ] && s=$((s | 1))
    [ $((w & 0x700)) -ne 0 ] && s=$((s | 2))
    [ $((w & 0x10)) -ne 0 ] && s=$((s | 4))
    [ $((w & 0x1000)) -ne 0 ] && s=$((s | 8))
    [ $((w & 0x20)) -ne 0 ] && s=$((s | 16))
    [ $((w & 0x10000)) -ne 0 ] && s=$((s | 32))
    [ $((w & 0x0F000000)) -ne 0 ] && s=$((s | 64))
    [ "$s" -eq "$status" ] || fail "exit status $status, but the return line says $word"
    echo "package check: $program from $dir: return value $word, exit status $status"
}

# The examples as the package ships them read the same word.
run_in "$scratch/work" "" "$root/usr/bin/quorvel"
shipped="$root/usr/share/doc/quorvel/examples"
example="$(cd "$scratch" && sh "$shipped/quorvel_word.sh" "$root/usr/bin/quorvel" 2>/dev/null | sed -n 1p)"
[ "$example" = "word: $word" ] || fail "the shell example read '$example', the run '$word'"
example="$(cd "$scratch" && python3 "$shipped/quorvel_word.py" "$root/usr/bin/quorvel" 2>/dev/null | sed -n 1p)"
[ "$example" = "word: $word" ] || fail "the Python example read '$example', the run '$word'"

# The shipped settings file is exactly what a run writes from the defaults.
mkdir "$scratch/alone"
cp "$libexec/quorvel" "$scratch/alone/"
run_in "$scratch/alone" "" "$scratch/alone/quorvel"
cmp "$scratch/alone/quorvel.ini" "$root/etc/quorvel/quorvel.ini" || fail "the shipped quorvel.ini is not normalised"

# Through the link (pointed into the scratch tree): the link stays, its target keeps its bytes.
conffile="$root/etc/quorvel/quorvel.ini"
cp "$conffile" "$scratch/shipped.ini"
ln -sfn "$conffile" "$libexec/quorvel.ini"
run_in "$scratch/linked" "" "$root/usr/bin/quorvel"
[ -L "$libexec/quorvel.ini" ] || fail "a run replaced the settings link"
cmp "$conffile" "$scratch/shipped.ini" || fail "a run changed the normalised settings file"

# A user who may not write /etc/quorvel: the run reads the file and leaves it as it is.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    printf '[quorvel]\nversion=3\nAllow VK Intel=1\n' > "$conffile"
    cp "$conffile" "$scratch/edited.ini"
    run_in "$scratch/user" 65534 "$root/usr/bin/quorvel"
    cmp "$conffile" "$scratch/edited.ini" || fail "a run by an ordinary user changed the settings file"
    grep -q "^Allow VK Intel = 1" <(tr -d '\r' < "$report") || fail "a run by an ordinary user did not read the settings"
fi
# A file of another version, reached through the link: kept beside the real file under /etc, not
# beside the program, and the file recreated; the purge removes the copy with /etc/quorvel.
printf '; by hand\n[quorvel]\nversion=4\nAllow VK Intel=1\n' > "$conffile"
cp "$conffile" "$scratch/mismatch.ini"
run_in "$scratch/mismatch" "" "$root/usr/bin/quorvel"
cmp "$root/etc/quorvel/quorvel.ini.bak" "$scratch/mismatch.ini" || fail "a run did not keep the file of another version"
cmp "$conffile" "$scratch/shipped.ini" || fail "a run did not recreate the settings file of another version"
[ ! -e "$libexec/quorvel.ini.bak" ] || fail "the copy went beside the program, not beside the file under /etc"
dpkg-deb -e "$deb" "$scratch/control"
rm "$conffile"  # as dpkg removes the conffile before the purge script runs
DPKG_ROOT="$root" sh "$scratch/control/postrm" purge
[ ! -e "$root/etc/quorvel" ] || fail "the purge left $(ls -A "$root/etc/quorvel")"
echo "package check: $deb and $zip are good"
