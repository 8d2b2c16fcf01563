#!/usr/bin/env bash
# Builds and runs every test: the native suite, the Windows build under Wine, the native
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer, then the packages
# (scripts/package.sh).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/scripts/packages.sh"
[ "${QUORVEL_SKIP_INSTALL:-}" = 1 ] || quorvel_install $QUORVEL_TEST_PACKAGES
jobs="$(nproc)"
cd "$here"

cmake --preset test
cmake --build --preset test -j "$jobs"
ctest --preset test -j "$jobs"

# The Windows code cannot run under the sanitizers; its Wine run above covers it.
cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"

QUORVEL_SKIP_INSTALL=1 bash "$here/scripts/package.sh"
