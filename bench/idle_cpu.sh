#!/usr/bin/env bash
# Idle cost of the application next to the floor of its architecture.
#
# Starts build/corvolin (a fresh temporary HOME and XDG_DATA_HOME, so only the
# pill is shown), signed in against the account-service test peer with meeting
# detection on and nothing recording its PulseAudio server's microphone
# (bench/idle_signin.mjs), and build/bench/corvolin_idle_floor (GTK 3 + WebKitGTK with the
# same three windows and nothing else), each under an Xvfb of its own, lets
# both settle, idles them side by side for IDLE_SECONDS (default 60) and prints
# the CPU time each used meanwhile and its memory, for the main process and
# for its WebKit processes, read from /proc. The goal: the application's main
# process uses at most 1.5 times the floor's CPU (compared by the run time of
# its threads, which schedstat gives in nanoseconds).
#
# Usage: bench/idle_cpu.sh [build-dir]      (IDLE_SECONDS, SETTLE_SECONDS)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
idle="${IDLE_SECONDS:-60}"
settle="${SETTLE_SECONDS:-10}"
app_bin="$build/corvolin"
floor_bin="$build/bench/corvolin_idle_floor"
for b in "$app_bin" "$floor_bin"; do
    [[ -x "$b" ]] || { echo "missing $b (build the corvolin and corvolin_idle_floor targets)" >&2; exit 2; }
done
command -v Xvfb >/dev/null || { echo "Xvfb is not installed" >&2; exit 2; }

tmp="$(mktemp -d "${TMPDIR:-/tmp}/corvolin-idle-XXXXXX")"
pids=()
signin_pid=""
cleanup() {
    # The signed-in desktop stops what it started when its input ends.
    if [[ -n "$signin_pid" ]]; then exec {SIGNIN[1]}>&- || true; wait "$signin_pid" 2>/dev/null || true; fi
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT

# A free display number: one whose lock file and socket do not exist.
free_display() {
    local n
    for n in $(seq 140 240); do
        if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then echo "$n"; return; fi
    done
    echo "no free X display" >&2; exit 2
}

start_xvfb() {  # $1: display number
    Xvfb ":$1" -screen 0 1440x900x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X$1 ]] && return; sleep 0.1; done
    echo "Xvfb :$1 did not start" >&2; exit 2
}

d1="$(free_display)"; start_xvfb "$d1"
d2="$(free_display)"; start_xvfb "$d2"

mkdir -p "$tmp/app/home" "$tmp/app/data" "$tmp/floor/home" "$tmp/floor/data"
# Nothing the program asks may leave the machine: the account service and the
# updater's manifest are dead loopback ports.
# The signed-in desktop: its session bus, PulseAudio server and account service.
coproc SIGNIN { exec node "$here/bench/idle_signin.mjs" "$tmp/signin" "$build" "$tmp/app/data/com.corvolin.app" 2>"$tmp/signin.log"; }
signin_pid=$SIGNIN_PID
signed_in=()
while read -r line <&"${SIGNIN[0]}"; do
    [[ "$line" == READY ]] && break
    signed_in+=("$line")
done
[[ "${line:-}" == READY ]] || { echo "the signed-in desktop did not start:"; cat "$tmp/signin.log"; exit 1; }
common=(NO_AT_BRIDGE=1 GDK_BACKEND=x11 WEBKIT_DISABLE_COMPOSITING_MODE="${WEBKIT_DISABLE_COMPOSITING_MODE:-}"
        CORVOLIN_SYNC_BASE=http://127.0.0.1:9 CORVOLIN_UPDATE_ENDPOINT=http://127.0.0.1:9/updater.json)
env "${common[@]}" "${signed_in[@]}" DISPLAY=":$d1" HOME="$tmp/app/home" XDG_DATA_HOME="$tmp/app/data" \
    XDG_CONFIG_HOME="$tmp/app/home/.config" XDG_CACHE_HOME="$tmp/app/home/.cache" \
    "$app_bin" >"$tmp/app.log" 2>&1 &
app_pid=$!; pids+=($app_pid)
env "${common[@]}" DISPLAY=":$d2" HOME="$tmp/floor/home" XDG_DATA_HOME="$tmp/floor/data" \
    XDG_CONFIG_HOME="$tmp/floor/home/.config" XDG_CACHE_HOME="$tmp/floor/home/.cache" \
    "$floor_bin" >"$tmp/floor.log" 2>&1 &
floor_pid=$!; pids+=($floor_pid)

sleep "$settle"
for p in $app_pid $floor_pid; do
    kill -0 "$p" 2>/dev/null || { echo "process $p ended early:"; cat "$tmp/app.log" "$tmp/floor.log"; exit 1; }
done

hz="$(getconf CLK_TCK)"
# utime + stime of one process, in clock ticks.
ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
# Every descendant of a process.
descendants() {
    local p c
    for c in $(cat /proc/"$1"/task/*/children 2>/dev/null); do echo "$c"; descendants "$c"; done
}
# The WebKit helper processes below a process: "pid name" lines.
web_procs() {
    local c name
    for c in $(descendants "$1"); do
        name="$(cat /proc/"$c"/comm 2>/dev/null || true)"
        [[ "$name" == WebKit* ]] && echo "$c $name"
    done
    return 0
}
kib() { awk -v k="$2" '$1 == k":" { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
pss() { awk '$1 == "Pss:" { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }

# Run time of each thread of a process in nanoseconds ("tid name ns" lines):
# finer than clock ticks, and says where a main process spends its time.
thread_ns() {
    local t
    for t in /proc/"$1"/task/*; do
        [[ -r "$t/schedstat" ]] || continue
        echo "${t##*/} $(tr ' ' '_' <"$t/comm" 2>/dev/null) $(awk '{ print $1 }' "$t/schedstat" 2>/dev/null)"
    done
}
declare -A before
declare -A thread_before
snapshot_before() {
    local root=$1 p tid name ns
    before[$root]=$(ticks "$root")
    while read -r p _; do [[ -n "$p" ]] && before[$p]=$(ticks "$p"); done < <(web_procs "$root")
    while read -r tid name ns; do thread_before[$tid]=$ns; done < <(thread_ns "$root")
}
# The same at the end of the idle time, read for both programs at once
# before anything is reported, so that both are measured over the same span.
declare -A after
declare -A threads_after
snapshot_after() {
    local root=$1 p
    after[$root]=$(ticks "$root")
    while read -r p _; do [[ -n "$p" ]] && after[$p]=$(ticks "$p"); done < <(web_procs "$root")
    threads_after[$root]="$(thread_ns "$root")"
}
# The busiest threads of a process over the idle time.
report_threads() {  # $1: label, $2: pid
    local tid name ns
    while read -r tid name ns; do
        [[ -n "$ns" ]] || continue
        echo "$(( (ns - ${thread_before[$tid]:-0}) / 1000 )) $tid $name"
    done <<<"${threads_after[$2]}" | sort -rn | head -6 | while read -r us tid name; do
        printf '%-6s   thread %-16s tid %-7s run %8.1f ms\n' "$1" "$name" "$tid" "$(awk -v u="$us" 'BEGIN { print u / 1000 }')"
    done
}
snapshot_before $app_pid
snapshot_before $floor_pid
start_ns=$(date +%s%N)
sleep "$idle"
end_ns=$(date +%s%N)
snapshot_after $app_pid
snapshot_after $floor_pid
elapsed=$(awk -v a="$start_ns" -v b="$end_ns" 'BEGIN { printf "%.2f", (b - a) / 1e9 }')

# Run time of a process's threads over the idle time, in microseconds: the
# sum of their schedstat run times (threads that ended meanwhile are left out).
run_us() {
    local tid name ns sum=0
    while read -r tid name ns; do
        if [[ -n "$ns" ]]; then sum=$((sum + ns - ${thread_before[$tid]:-0})); fi
    done <<<"${threads_after[$1]}"
    echo $((sum / 1000))
}
declare -A main_us
report() {  # $1: label, $2: pid
    local label=$1 root=$2 d p name us wt=0 wrss=0 wpss=0
    d=$((${after[$root]:-0} - ${before[$root]:-0}))
    us=$(run_us "$root")
    main_us[$label]=$us
    printf '%-6s main   pid %-7s cpu %7.2f s (%5.2f%%)  run %8.1f ms  rss %7d KiB  pss %7d KiB\n' "$label" "$root" \
        "$(awk -v d="$d" -v h="$hz" 'BEGIN { print d / h }')" \
        "$(awk -v d="$d" -v h="$hz" -v e="$elapsed" 'BEGIN { print 100 * d / h / e }')" \
        "$(awk -v u="$us" 'BEGIN { print u / 1000 }')" "$(kib "$root" VmRSS)" "$(pss "$root")"
    while read -r p name; do
        [[ -n "$p" ]] || continue
        d=$((${after[$p]:-0} - ${before[$p]:-0}))
        wt=$((wt + d)); wrss=$((wrss + $(kib "$p" VmRSS))); wpss=$((wpss + $(pss "$p")))
        printf '%-6s   %-18s pid %-7s cpu %7.2f s  rss %7d KiB  pss %7d KiB\n' "$label" "$name" "$p" \
            "$(awk -v d="$d" -v h="$hz" 'BEGIN { print d / h }')" "$(kib "$p" VmRSS)" "$(pss "$p")"
    done < <(web_procs "$root")
    printf '%-6s web    total cpu %7.2f s  rss %7d KiB  pss %7d KiB\n' "$label" \
        "$(awk -v d="$wt" -v h="$hz" 'BEGIN { print d / h }')" "$wrss" "$wpss"
}

echo "idle ${elapsed} s after ${settle} s to settle (clock ticks of ${hz} Hz)"
report app $app_pid
report_threads app $app_pid
report floor $floor_pid
report_threads floor $floor_pid
# The ratio from the threads' run times: clock ticks are too coarse for an
# idle process.
awk -v a="${main_us[app]}" -v f="${main_us[floor]}" 'BEGIN {
    if (f == 0) { printf "main-process CPU ratio app/floor: floor used no measurable CPU (app %d us)\n", a; exit }
    r = a / f
    printf "main-process CPU ratio app/floor: %.2f (goal <= 1.5): %s\n", r, (r <= 1.5 ? "met" : "NOT met")
}'
