#!/usr/bin/env bash
# Fails when a C++ file of ours differs from .clang-format (clang-format from
# Debian). `scripts/check-format.sh --fix` rewrites them instead.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
mapfile -t files < <(git ls-files -co --exclude-standard -- \
  'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'helpers/*.cpp' 'helpers/*.hpp' \
  'appconfig/tools/*.cpp' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run --Werror "${files[@]}" 2>/tmp/corvolin-format.$$; then
  grep -E '^[^ ].*: (error|warning):' /tmp/corvolin-format.$$ | cut -d: -f1 | sort -u | sed 's/^/not formatted: /'
  rm -f /tmp/corvolin-format.$$
  echo "run scripts/check-format.sh --fix" >&2
  exit 1
fi
rm -f /tmp/corvolin-format.$$
echo "formatting: ${#files[@]} files as .clang-format says"
