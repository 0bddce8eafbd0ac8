#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite, then runs it once more in a
# build with AddressSanitizer and UndefinedBehaviorSanitizer. Extra arguments go
# to cmake in both builds (CI passes -DXWMV_WERROR=ON).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

BUILD_DIR="$root/build" "$root/scripts/setup.sh" "$@"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

BUILD_DIR="$root/build-sanitize" "$root/scripts/setup.sh" "$@" -DXWMV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-sanitize" --output-on-failure -j "$jobs"
