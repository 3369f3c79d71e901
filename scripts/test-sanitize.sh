#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and runs the unit and peer tests there. Any sanitizer report
# fails the run. Extra arguments go to ctest.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CORVOLIN_ASAN_BUILD_DIR:-$here/build-asan}"
"$here/scripts/setup.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVOLIN_SANITIZE=ON >/dev/null
cmake --build "$build"
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0"
cd "$build"
exec xvfb-run -a -s "-screen 0 1440x900x24 -nolisten tcp" \
  ctest --output-on-failure --no-tests=error -L '^(unit|peer)$' -j "$(nproc)" "$@"
