#!/usr/bin/env bash
# Runs the steps of .ci/run one by one and prints each step's wall time and
# the CPU time (user + sys) of everything it ran, then the ten slowest units
# of each build tree from ninja's log. A failing step stops the run with its
# status, as in .ci/run.
#
#   scripts/ci-times.sh [checkout]      (default: this checkout)
#
# For figures that compare, time a clean clone with no compiler cache, e.g.
#   git clone . /tmp/ci && env -u CMAKE_CXX_COMPILER_LAUNCHER \
#     -u CMAKE_C_COMPILER_LAUNCHER taskset -c 0,1 scripts/ci-times.sh /tmp/ci
# On a machine shared with other work the wall times grow with its load; the
# CPU times much less so, and on two cores they bound the wall time from below.
set -euo pipefail
root="$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)"
cd "$root"

# The steps are the lines of .ci/run that run a script, in order.
mapfile -t steps < <(grep -E '^([A-Z_]+=[^ ]* )*bash scripts/' .ci/run)
((${#steps[@]})) || {
  echo "ci-times: no steps found in $root/.ci/run" >&2
  exit 1
}

# user + sys of this shell's finished children, in seconds, into $cpu_now
# (`times` must run in this shell itself, not in a command substitution).
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
read_cpu() {
  times >"$times_file"
  cpu_now=$(awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%.1f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$times_file")
}

summary=()
total_wall=0
total_cpu=0
status=0
for step in "${steps[@]}"; do
  echo "==== ci-times: $step"
  read_cpu
  cpu0=$cpu_now
  wall0=$(date +%s.%N)
  bash -c "$step" || status=$?
  wall=$(awk -v a="$wall0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  read_cpu
  cpu=$(awk -v a="$cpu0" -v b="$cpu_now" 'BEGIN { printf "%.1f", b - a }')
  total_wall=$(awk -v a="$total_wall" -v b="$wall" 'BEGIN { printf "%.1f", a + b }')
  total_cpu=$(awk -v a="$total_cpu" -v b="$cpu" 'BEGIN { printf "%.1f", a + b }')
  summary+=("$(printf '%-32s wall %8.1f s  cpu %8.1f s' "$step" "$wall" "$cpu")")
  ((status == 0)) || break
done

echo
echo "==== ci-times: steps (wall = elapsed, cpu = user + sys of all processes)"
printf '%s\n' "${summary[@]}"
printf '%-32s wall %8.1f s  cpu %8.1f s\n' "total" "$total_wall" "$total_cpu"

# Ninja's log: start and end (ms), mtime, output, command hash; a unit built
# again appears again, and its last line counts.
for log in "$root"/build*/.ninja_log; do
  [ -f "$log" ] || continue
  echo
  echo "==== ci-times: ten slowest units of $(basename "$(dirname "$log")") (wall s; total of all units)"
  awk -F'\t' '!/^#/ { t[$4] = ($2 - $1) / 1000 }
    END { for (o in t) { sum += t[o]; print t[o] "\t" o } ; print sum "\t(all units)" }' "$log" |
    sort -t$'\t' -k1,1 -g -r | head -11 | awk -F'\t' '{ printf "%8.1f  %s\n", $1, $2 }'
done
exit "$status"
