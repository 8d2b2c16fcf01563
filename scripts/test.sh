#!/usr/bin/env bash
# Builds and runs every test: the native suite, the Windows build under Wine, and the native
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/scripts/packages.sh"
[ "${QUORVEL_SKIP_INSTALL:-}" = 1 ] || quorvel_install $QUORVEL_TEST_PACKAGES
jobs="$(nproc)"

cmake -S "$here" -B "$here/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$here/build/test" -j "$jobs"
(cd "$here/build/test" && ctest -j "$jobs" --output-on-failure --timeout 3000)

# The Windows code cannot run under the sanitizers; its Wine run above covers it.
cmake -S "$here" -B "$here/build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON -DQUORVEL_WINE_TESTS=OFF
cmake --build "$here/build/sanitize" -j "$jobs"
(cd "$here/build/sanitize" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest -j "$jobs" --output-on-failure --timeout 3000)
