#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite, then runs it once more in a
# build with AddressSanitizer and UndefinedBehaviorSanitizer, and the parallel
# tests under ThreadSanitizer. Extra arguments go
# to cmake in both builds (CI passes -DXWMV_WERROR=ON).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

BUILD_DIR="$root/build" "$root/scripts/setup.sh" "$@"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

BUILD_DIR="$root/build-sanitize" "$root/scripts/setup.sh" "$@" -DXWMV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-sanitize" --output-on-failure -j "$jobs"

# The parallel writing and reading once more under ThreadSanitizer. Only these
# tests: elsewhere FFmpeg's own frame threads, which the sanitizer cannot see
# into, would be reported.
cmake -S "$root" -B "$root/build-tsan" "$@" -DXWMV_TSAN=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$root/build-tsan" -j "$jobs" --target runtime_writer_tests runtime_reader_tests
TSAN_OPTIONS=halt_on_error=1 "$root/build-tsan/bin/runtime_writer_tests" \
  --gtest_filter='ParallelWriter.*:SegmentedEncoderTest.*:*SegmentFailureTest.*'
TSAN_OPTIONS=halt_on_error=1 "$root/build-tsan/bin/runtime_reader_tests" --gtest_filter='*ParallelDecode*'
