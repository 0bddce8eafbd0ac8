#!/usr/bin/env bash
# Sets up, builds and runs the main job: the converter lists what the module
# registers, then shows a round trip: a generated clip written as WMV through
# the module, inspected, and read back into Matroska. Results land in build/demo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
xwmv="$root/build/bin/xwmv"
demo="$root/build/demo"
mkdir -p "$demo"

"$xwmv" list
echo
ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=5 \
       -f lavfi -i sine=frequency=440:duration=5:sample_rate=44100 -ac 2 \
       -c:v mpeg4 -q:v 3 -c:a pcm_s16le "$demo/source.mkv"
"$xwmv" convert -y --meta title="xwmv demo" "$demo/source.mkv" "$demo/demo.wmv"
"$xwmv" info "$demo/demo.wmv"
"$xwmv" convert -y "$demo/demo.wmv" "$demo/roundtrip.mkv"
