#!/usr/bin/env bash
# Formats every C++ source that git tracks with clang-format and the style in
# .clang-format. Table files (*_tables.cpp) keep the layout their rows have.
#   scripts/format.sh           # rewrites the files in place
#   scripts/format.sh --check   # changes nothing; fails when a file would change
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
clang_format=${CLANG_FORMAT:-clang-format}
mode=(-i)
if [ "${1:-}" = "--check" ]; then
  mode=(--dry-run --Werror)
elif [ $# -gt 0 ]; then
  echo "usage: scripts/format.sh [--check]" >&2
  exit 2
fi
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' ':!:*_tables.cpp')
[ ${#files[@]} -gt 0 ] || exit 0
printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$clang_format" "${mode[@]}" --style=file
