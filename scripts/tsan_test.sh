#!/usr/bin/env bash
# Builds the converter under ThreadSanitizer into build-tsan and runs the tests
# of its parallel parts: those whose suites carry the CTest label tsan (the
# TSAN list of xwmv_add_test in the tests' CMakeLists.txt), among them the
# batch (up to eight jobs at once), the decoder thread, the segments on the
# worker pool and the WMA Lossless encoder's trial threads. A race fails the
# test it shows in. Races inside FFmpeg's libraries, which are not
# instrumented, are suppressed by library name (tests/tsan_suppressions.txt).
# The build is C++17, the oldest standard the code promises. Extra arguments
# go to cmake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TSAN_BUILD_DIR:-$root/build-tsan}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S "$root" -B "$build" -DXWMV_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_STANDARD=17 "$@" >/dev/null
cmake --build "$build" -j "$jobs" --target xwmv_tsan_tests
export TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/tsan_suppressions.txt ${TSAN_OPTIONS:-}"
ctest --test-dir "$build" --output-on-failure -j "$jobs" -L '^tsan$'
