#!/usr/bin/env bash
# Times whole runs with hyperfine: the real program on this machine (its drivers decide most
# of the time), and the program on the NVIDIA + Intel fixture tree.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/scripts/packages.sh"
[ "${QUORVEL_SKIP_INSTALL:-}" = 1 ] || quorvel_install $QUORVEL_RUN_PACKAGES libgtest-dev hyperfine
build="$here/build/bench"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_WINE_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target quorvel quorvel_rooted
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
hyperfine -N --warmup 3 --runs 30 \
    "$build/quorvel -1" \
    "$build/tests/quorvel_rooted $here/adapters/tests/fixtures/linux_nvidia_intel -1"
