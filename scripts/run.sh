#!/usr/bin/env bash
# Builds the program and starts it. Arguments are passed on to the program.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CORVOLIN_BUILD_DIR:-$here/build}"
"$here/scripts/build.sh" --target corvolin
exec "$build/corvolin" "$@"
