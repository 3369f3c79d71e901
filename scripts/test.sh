#!/usr/bin/env bash
# Builds everything and runs every test (unit, peer, gui, e2e). Tests that need
# a display get a virtual one; extra arguments go to ctest (e.g. -L unit).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CORVOLIN_BUILD_DIR:-$here/build}"
"$here/scripts/build.sh"
jobs="$(nproc)"
cd "$build"
exec xvfb-run -a -s "-screen 0 1440x900x24 -nolisten tcp" \
  ctest --output-on-failure --no-tests=error -j "$jobs" "$@"
