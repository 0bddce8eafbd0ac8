#!/usr/bin/env bash
# Builds (if needed) and runs the benchmarks; see bench/bench.py --help.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ -x "$root/build/bin/xwmv" ] || "$root/scripts/setup.sh"
# The WMA 9 Pro case needs numpy: take the system's Python when the one on the
# path lacks it.
py=python3
if ! python3 -c 'import numpy' 2>/dev/null && /usr/bin/python3 -c 'import numpy' 2>/dev/null; then
  py=/usr/bin/python3
fi
exec "$py" "$root/bench/bench.py" "$@"
