#!/usr/bin/env bash
# Sets up, builds and runs the main job: the converter's listing of what the
# module registers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/build/bin/xwmv" list
