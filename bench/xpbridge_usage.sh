#!/usr/bin/env bash
# CPU and memory of the xpbridge process at X-Plane's data rate: xpemu plays
# bench/scenarios/airborne.scn as X-Plane 12 (level flight at 3,000 ft from
# 60 s), xpbridge subscribes to it and serves the recorder, and
# duzorav-headless records the flight (its exchange every 180 ms is the
# bridge's other work). From 20 s on, one window is measured: utime + stime
# of xpbridge (and of xpemu, apart) from /proc/<pid>/stat, the bridge
# threads' CPU from the scheduler's nanoseconds, and VmRSS / VmHWM.
#
#   bench/xpbridge_usage.sh [BUILD_DIR]      # default build/bench (Release)
#   FR_CPU_SECONDS=60 ...                    # the measured window
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
xpemu="$build/tools/xpemu/xpemu"
bridge="$build/xpbridge/xpbridge"
headless="$build/tools/headless/duzorav-headless"
window="${FR_CPU_SECONDS:-60}"
hz=$(getconf CLK_TCK)

for p in "$xpemu" "$bridge" "$headless"; do
  [ -x "$p" ] || { echo "missing $p (cmake --build $build --target xpemu xpbridge duzorav-headless)" >&2; exit 2; }
done

tmp=$(mktemp -d /tmp/fr_xpcpu_XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp/run" "$tmp/reports"
chmod 700 "$tmp/run"

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# One line per thread: tid name CPU-nanoseconds voluntary-switches.
threads() {
  local t
  for t in /proc/"$1"/task/*; do
    echo "${t##*/} $(tr ' ' _ <"$t/comm") $(cut -d' ' -f1 "$t/schedstat") \
$(awk '/^voluntary_ctxt_switches/{print $2}' "$t/status")"
  done | sort
}
nanos() {
  local sum=0 t
  for t in /proc/"$1"/task/*; do sum=$((sum + $(cut -d' ' -f1 "$t/schedstat"))); done
  echo "$sum"
}

"$xpemu" --port 0 --xp 12 --scenario "$root/bench/scenarios/airborne.scn" 2>"$tmp/xpemu.err" &
emu=$!
pids+=("$emu")
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$tmp/xpemu.err")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "xpemu did not start" >&2; cat "$tmp/xpemu.err" >&2; exit 1; }
"$bridge" --xplane "127.0.0.1:$port" --runtime-dir "$tmp/run" 2>"$tmp/bridge.err" &
xpb=$!
pids+=("$xpb")
for _ in $(seq 100); do [ -S "$tmp/run/FS98MAIN" ] && break; sleep 0.05; done
"$headless" --report-dir "$tmp/reports" --metar-url http://127.0.0.1:9/ --runtime-dir "$tmp/run" \
  >"$tmp/headless.out" 2>&1 &
pids+=("$!")

sleep 20
b0=$(ticks "$xpb"); e0=$(ticks "$emu"); n0=$(nanos "$xpb")
threads "$xpb" >"$tmp/threads0"
sleep "$window"
b1=$(ticks "$xpb"); e1=$(ticks "$emu"); n1=$(nanos "$xpb")
threads "$xpb" >"$tmp/threads1"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v b=$((b1 - b0)) -v e=$((e1 - e0)) -v n=$((n1 - n0)) -v hz="$hz" -v w="$window" 'BEGIN {
  printf "xpbridge CPU over %d s: %.3f %% of one core (%d ticks), threads %.3f %% (scheduler ns)\n",
         w, 100 * b / hz / w, b, 100 * n / 1e9 / w
  printf "xpemu CPU over %d s: %.3f %% of one core\n", w, 100 * e / hz / w
}'
# Each thread's share and wake-ups (voluntary context switches) a second.
join "$tmp/threads0" "$tmp/threads1" | awk -v w="$window" '{
  printf "  thread %s %s: %.3f %%, %.1f wake-ups/s\n", $1, $2, 100 * ($6 - $3) / 1e9 / w, ($7 - $4) / w
}'
awk '/^VmRSS|^VmHWM/{printf "xpbridge %s %.1f MiB\n", $1, $2 / 1024}' "/proc/$xpb/status"
grep -c '^progress' "$tmp/headless.out" | sed 's/^/headless progress lines: /'
grep -q '^progress 0 2$' "$tmp/headless.out" && echo "recorder connected as X-Plane" || true
cat "$tmp/bridge.err"
