#!/usr/bin/env bash
# Fails when a C++ file of the tree is not formatted as .clang-format says, naming each one.
#   tools/format-check.sh          checks every tracked .cpp and .h file
#   tools/format-check.sh FILE...  checks those files
# Format a file in place with: clang-format-14 -i FILE
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
FORMAT=${CLANG_FORMAT:-clang-format-14}
command -v "$FORMAT" >/dev/null || { echo "format-check: $FORMAT is not installed" >&2; exit 2; }

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
fi

unformatted=0
for f in "${files[@]}"; do
  if ! "$FORMAT" --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f"
    unformatted=$((unformatted + 1))
  fi
done
echo "format-check: ${#files[@]} files, $unformatted not formatted"
[ "$unformatted" -eq 0 ]
