#!/usr/bin/env bash
# Builds the test program with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ (-DCORVOLIN_SANITIZE=ON: -Og with line tables, only the test
# program and what it runs, no benchmarks, no front-end build) and runs the
# unit, peer and gui tests there (the front end's tests and the MCP conformance
# run, whose client the normal tree builds, run there instead). A failing test or any sanitizer
# report, also one from a helper program a test started, fails the run.
# Extra arguments go to ctest.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CORVOLIN_ASAN_BUILD_DIR:-$here/build-asan}"
"$here/scripts/setup.sh"
cmake -S "$here" -B "$build" -G Ninja -DCORVOLIN_SANITIZE=ON -DCORVOLIN_TEST_PROGRAM=ON >/dev/null
cmake --build "$build" --target corvolin_tests

# Every AddressSanitizer and LeakSanitizer report also goes to a file of its
# own (asan.<pid>), so that one in a child process whose exit status a test
# does not look at still counts. UndefinedBehaviorSanitizer ignores log_path
# in this runtime: its reports end the process with status 1 and are looked
# for in the tests' output below.
logs="$build/sanitizer-reports"
rm -rf "$logs" && mkdir -p "$logs"
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1:log_path=$logs/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$here/scripts/ubsan.supp"
export LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0"
cd "$build"
status=0
xvfb-run -a -s "-screen 0 1440x900x24 -nolisten tcp" \
  ctest --output-on-failure --no-tests=error -L '^(unit|peer|gui)$' -E '^(unit\.frontend\..*|peer\.mcp_conformance)$' -j "${CORVOLIN_TEST_JOBS:-$(nproc)}" "$@" ||
  status=$?
if grep -q "runtime error: " Testing/Temporary/LastTest.log; then
  grep -B2 -A12 "runtime error: " Testing/Temporary/LastTest.log
  echo "test-sanitize: UndefinedBehaviorSanitizer reports above" >&2
  status=1
fi
if compgen -G "$logs/*" >/dev/null; then
  for f in "$logs"/*; do
    echo "==== sanitizer report: $(basename "$f")"
    cat "$f"
  done
  echo "test-sanitize: sanitizer reports above" >&2
  status=1
fi
exit "$status"
