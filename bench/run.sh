#!/usr/bin/env bash
# Builds (if needed) and runs the benchmarks; see bench/bench.py --help.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ -x "$root/build/bin/xwmv" ] || "$root/scripts/setup.sh"
exec python3 "$root/bench/bench.py" "$@"
