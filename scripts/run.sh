#!/usr/bin/env bash
# Builds quorvel, runs it once in the current directory, and tells where the report went and
# what the result word means.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/scripts/packages.sh"
[ "${QUORVEL_SKIP_INSTALL:-}" = 1 ] || quorvel_install $QUORVEL_RUN_PACKAGES
(cd "$here" && cmake --preset release && cmake --build --preset release -j "$(nproc)" --target quorvel)

before="$(ls -1 quorvel_*.txt 2>/dev/null || true)"
set +e
"$here/build/release/quorvel"
status=$?
set -e
report="$(ls -1t quorvel_*.txt 2>/dev/null | head -n 1 || true)"
echo
if [ -z "$report" ]; then
    echo "No report was written (the current directory may not be writable)."
    exit "$status"
fi
echo "Report: $PWD/$report"
echo "Settings: $here/build/release/quorvel.ini"
word="$(tr -d '\r' < "$report" | sed -n 's/^return value: //p' | tail -n 1)"
echo "Result word: $word (exit status $status)"
w=$((word))
describe() { [ $((w & $1)) -ne 0 ] && echo "  $2"; return 0; }
describe 0x1 "OpenGL 4.5 supported on NVIDIA"
describe 0x2 "OpenGL 4.5 supported on AMD"
describe 0x4 "OpenGL 4.5 supported on Intel"
describe 0x10 "OpenGL driver date too old: a driver update could help"
describe 0x20 "switchable graphics (an Intel adapter and an NVIDIA or AMD OpenGL context)"
describe 0x100 "Vulkan supported on an NVIDIA device"
describe 0x200 "Vulkan supported on an AMD device"
describe 0x400 "Vulkan supported on an Intel device"
describe 0x1000 "no Vulkan device supported, but a driver update could help"
describe 0x2000 "Vulkan devices were found"
describe 0x10000 "remote session"
describe 0x100000 "the OpenGL probe crashed or gave no answer: do not offer OpenGL"
describe 0x200000 "the Vulkan probe crashed or gave no answer: do not offer Vulkan"
# Information only: the decision rests on the bits above, never on these marks.
describe 0x01000000 "memory-class mark NVIDIA (information, not a warning)"
describe 0x02000000 "memory-class mark AMD (information, not a warning)"
describe 0x04000000 "memory-class mark Intel (information, not a warning)"
if [ $((w & 0x707)) -ne 0 ]; then echo "Verdict: a supported graphics card was detected."; else echo "Verdict: no supported graphics card was detected."; fi
