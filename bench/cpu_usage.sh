#!/usr/bin/env bash
# CPU of the window program (duzorav, offscreen) connected to simemu, in two
# phases of one minute each:
#   1. waiting for the lift-off (bench/scenarios/ground_ready.scn: on the
#      ground, ready, for as long as the emulator runs);
#   2. recording (bench/scenarios/airborne.scn: lift-off at 8 s, level
#      flight; measured from 20 s on), then landing at 95 s: the report file
#      and the program's own exit 60 counted seconds later show that the
#      minute measured was a recording one.
# Each phase samples /proc/<pid>/stat (utime + stime) of duzorav and of
# simemu over the window and prints the average as a percentage of one core,
# with each duzorav thread's share and its wake-ups (voluntary context
# switches) per second, and duzorav's resident memory.
#
#   bench/cpu_usage.sh [BUILD_DIR]      # default build/bench (Release)
#   FR_CPU_SECONDS=60 FR_CPU_PHASES="wait record" FR_CPU_NO_LANDING=1 ...
#
# The program runs in a temporary working directory (its setting.ini and
# reports folder land there) with XDG_RUNTIME_DIR pointing to a private
# runtime folder, so no other emulator can answer it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
duzorav="$build/app/duzorav"
simemu="$build/tools/simemu/simemu"
window="${FR_CPU_SECONDS:-60}"
hz=$(getconf CLK_TCK)

for p in "$duzorav" "$simemu"; do
  [ -x "$p" ] || { echo "missing $p (build it first: bench/run_all.sh builds both)" >&2; exit 2; }
done

tmp=$(mktemp -d /tmp/fr_cpu_XXXXXX)
sim_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# utime + stime of a process in clock ticks.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# One line per thread: tid name CPU-nanoseconds voluntary-switches (the
# scheduler's own count of the time on a CPU, finer than the 10 ms ticks).
threads() {
  local pid=$1 t name ns vol
  for t in /proc/"$pid"/task/*; do
    name=$(tr ' ' _ <"$t/comm" 2>/dev/null) || continue
    ns=$(cut -d' ' -f1 "$t/schedstat" 2>/dev/null) || continue
    vol=$(awk '/^voluntary_ctxt_switches/{print $2}' "$t/status" 2>/dev/null) || continue
    echo "${t##*/} $name $ns $vol"
  done | sort
}

memory() { awk '/^VmRSS|^VmHWM/{printf "%s %.1f MiB  ", $1, $2 / 1024}' "/proc/$1/status"; }

start_phase() {
  local scenario=$1
  rm -rf "$tmp/run" "$tmp/work"
  mkdir -p "$tmp/run" "$tmp/work"
  chmod 700 "$tmp/run"
  export XDG_RUNTIME_DIR="$tmp/run"
  "$simemu" --scenario "$scenario" >"$tmp/simemu.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do
    [ -S "$tmp/run/fsuipc/UIPCMAIN" ] && break
    sleep 0.05
  done
  # The METAR requests at take-off and touch-down go to a closed local port
  # (libcurl honours https_proxy) and fail at once, as without a network:
  # nothing leaves the machine.
  (cd "$tmp/work" && QT_QPA_PLATFORM=offscreen https_proxy=http://127.0.0.1:9 \
    exec "$duzorav") >"$tmp/duzorav.log" 2>&1 &
  app_pid=$!
}

measure() {
  local label=$1 app0 sim0 t0 app1 sim1 t1
  threads "$app_pid" >"$tmp/threads0"
  app0=$(ticks "$app_pid")
  sim0=$(ticks "$sim_pid")
  t0=$(date +%s.%N)
  sleep "$window"
  threads "$app_pid" >"$tmp/threads1"
  app1=$(ticks "$app_pid")
  sim1=$(ticks "$sim_pid")
  t1=$(date +%s.%N)
  local elapsed
  elapsed=$(echo "$t1 - $t0" | bc -l)
  printf '%s, %.1f s:\n' "$label" "$elapsed"
  printf '  duzorav  %6.3f %% of one core (%d ticks of 1/%d s)\n' \
    "$(echo "($app1 - $app0) * 100 / $hz / $elapsed" | bc -l)" $((app1 - app0)) "$hz"
  printf '  simemu   %6.3f %% of one core (%d ticks)\n' \
    "$(echo "($sim1 - $sim0) * 100 / $hz / $elapsed" | bc -l)" $((sim1 - sim0))
  # Per thread: CPU share and wake-ups per second.
  join "$tmp/threads0" "$tmp/threads1" | awk -v pid="$app_pid" -v s="$elapsed" '
    { printf "    thread %-8s %-16s %6.3f %% CPU  %6.2f wake-ups/s%s\n", $1, $2, ($6 - $3) / 1e7 / s,
             ($7 - $4) / s, $1 == pid ? "  (window thread)" : "" }'
  printf '  duzorav memory: %s\n' "$(memory "$app_pid")"
  # The program must still be connected: its socket to the emulator open.
  if ! ls -l "/proc/$app_pid/fd" 2>/dev/null | grep -q socket; then
    echo "  WARNING: duzorav holds no socket: not connected to simemu"
  fi
}

end_phase() {
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
}

echo "duzorav: $duzorav"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"

phases="${FR_CPU_PHASES:-wait record}"

# Phase 1: waiting for the lift-off.
if [[ " $phases " == *" wait "* ]]; then
start_phase "$root/bench/scenarios/ground_ready.scn"
sleep 5
measure "Waiting for the lift-off (connected, on the ground)"
end_phase
fi

# Phase 2: recording.
if [[ " $phases " == *" record "* ]]; then
start_phase "$root/bench/scenarios/airborne.scn"
sleep 20
measure "Recording (level flight, track every 2 s)"
if [ "${FR_CPU_NO_LANDING:-0}" != "1" ]; then
  # The scenario lands at 95 s; the report follows 60 counted seconds after
  # the touch-down and the program ends itself 60 counted seconds later.
  for _ in $(seq 240); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 1
  done
  if kill -0 "$app_pid" 2>/dev/null; then
    echo "  after the landing: the program did NOT end by itself"
  else
    wait "$app_pid" && rc=0 || rc=$?
    app_pid=""
    echo "  after the landing: the program ended by itself (exit $rc);" \
      "reports: $(ls "$tmp/work/reports" 2>/dev/null | tr '\n' ' ')"
  fi
fi
end_phase
fi
