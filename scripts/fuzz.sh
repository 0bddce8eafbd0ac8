#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) into build-fuzz and runs
# each for SECONDS (default 60), seeded with small files ffmpeg makes and the
# small files of ../shared/testdata. The corpus grows in build-fuzz/corpus/,
# so a later, longer run goes on from where this one stopped:
#   scripts/fuzz.sh 3600                      # every target for an hour
#   scripts/fuzz.sh 600 fuzz_module_read      # one target
# A crash leaves its input in build-fuzz/findings/ and fails the script.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_runtime_reader fuzz_header_attributes fuzz_module_read)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=$(nproc 2>/dev/null || echo 2)

# Warnings are errors here too: Clang warns of things GCC lets pass.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DXWMV_FUZZ=ON -DXWMV_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}" wmvcore

seeds=$build/seeds
if [ ! -d "$seeds" ]; then
  mkdir -p "$seeds.tmp"
  media() { ffmpeg -nostdin -v error -y "$@"; }
  media -f lavfi -i testsrc=size=64x48:rate=25:duration=0.4 -f lavfi -i sine=duration=0.4:sample_rate=22050 \
       -c:v wmv2 -c:a wmav2 -metadata title=Title -metadata artist=Artist -metadata album=Album "$seeds.tmp/wmv2_wma2.wmv"
  media -f lavfi -i testsrc2=size=48x32:rate=15:duration=0.4 -f lavfi -i sine=duration=0.4:sample_rate=44100 \
       -ac 2 -c:v wmv1 -c:a wmav1 "$seeds.tmp/wmv1_wma1.wmv"
  media -f lavfi -i testsrc=size=32x32:rate=30:duration=0.3 -c:v msmpeg4 "$seeds.tmp/mp43.wmv"
  media -f lavfi -i sine=duration=0.3:sample_rate=8000 -c:a wmav2 -metadata genre=Test "$seeds.tmp/tone.wma"
  testdata=$root/../shared/testdata
  if [ -d "$testdata" ]; then
    find "$testdata" -maxdepth 1 -type f \( -iname '*.wmv' -o -iname '*.wma' -o -iname '*.asf' \) -size -200k \
      -exec cp {} "$seeds.tmp/" \;
  fi
  mv "$seeds.tmp" "$seeds"
fi

mkdir -p "$build/findings"
# The leak checker's own TLS interception crashes with the many TLS-using
# FFmpeg libraries loaded ("Tracer caught signal 11"): it stays off.
# verify_asan_link_order=0: the shared sanitizer runtime comes in through the
# executable, after the C++ library; that is the order we link on purpose.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1:verify_asan_link_order=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TMPDIR=${TMPDIR:-/tmp}
status=0
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  mkdir -p "$corpus"
  echo "fuzz: $target for ${seconds} s"
  if ! "$build/bin/$target" "$corpus" "$seeds" -max_total_time="$seconds" -max_len=262144 \
       -rss_limit_mb=2048 -timeout=30 -print_final_stats=1 -artifact_prefix="$build/findings/$target-" \
       > "$build/$target.log" 2>&1; then
    echo "fuzz: $target found a problem:"
    tail -n 60 "$build/$target.log"
    status=1
  else
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/$target.log" | sed "s/^/fuzz: $target: /"
  fi
done
exit $status
