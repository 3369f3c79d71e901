#!/usr/bin/env bash
# Installs what is missing, then configures and builds everything into build/.
# CORVOLIN_TEST_PROGRAM=OFF leaves out the GoogleTest program (.ci/run builds
# it in the sanitizer tree alone); CORVOLIN_BENCH=OFF the benchmarks (.ci/run
# runs none).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
build="${CORVOLIN_BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${CORVOLIN_BUILD_TYPE:-RelWithDebInfo}" \
  -DCORVOLIN_TEST_PROGRAM="${CORVOLIN_TEST_PROGRAM:-ON}" -DCORVOLIN_BENCH="${CORVOLIN_BENCH:-ON}" >/dev/null
cmake --build "$build" "$@"
