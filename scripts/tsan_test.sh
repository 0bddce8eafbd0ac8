#!/usr/bin/env bash
# Builds the converter under ThreadSanitizer into build-tsan and runs the tests
# of its parallel parts: the batch (up to eight jobs at once), the decoder
# thread, and the WMA Lossless encoder's trial threads. A race fails the test it shows in. Races inside FFmpeg's libraries,
# which are not instrumented, are suppressed by library name
# (tests/tsan_suppressions.txt). Extra arguments go to cmake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TSAN_BUILD_DIR:-$root/build-tsan}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S "$root" -B "$build" -DXWMV_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j "$jobs" --target xwmv_app xwmv wmvcore xwmv_app_test xwmv_app_unit_tests \
  runtime_writer_tests runtime_reader_tests wmalossless_tests
export TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/tsan_suppressions.txt ${TSAN_OPTIONS:-}"
ctest --test-dir "$build" --output-on-failure -j "$jobs" \
  -R '^(Batch|JobAdmission|PrefetchSource|Threads|ParallelWriter|SegmentedEncoderTest|Codecs/SegmentFailureTest|ParallelDecode[A-Za-z]*|Windows/ParallelDecode|WmaLosslessEncoder|Shapes/LosslessWriterCases)\.'
