#!/usr/bin/env bash
# CPU and memory of xpbridge.exe under Wine at X-Plane's data rate, beside
# the emulator: the native xpemu plays bench/scenarios/airborne.scn as
# X-Plane 12, xpbridge.exe (the Windows build, under Wine in its own Xvfb)
# subscribes to it and serves duzorav-headless.exe, which records the
# flight through the Windows link (its exchange every 180 ms is the bridge's
# other work). From 20 s on, one window is measured: utime + stime of the
# Wine process that runs xpbridge.exe (every Windows thread of it is a
# thread of that process) and of xpemu, from /proc/<pid>/stat; its memory
# from /proc/<pid>/smaps_rollup: private (Private_Clean + Private_Dirty:
# what the process alone holds, Wine's own code and heaps included) and
# resident.
#
#   bench/xpbridge_wine_usage.sh [MINGW_BUILD] [HOST_BUILD]
#       # defaults build/mingw (the Windows build) and build/wine-host
#   FR_CPU_SECONDS=60 ...                    # the measured window
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/mingw}"
host="${2:-$root/build/wine-host}"
xpemu="$host/tools/xpemu/xpemu"
bridge="$build/xpbridge/xpbridge.exe"
headless="$build/tools/headless/duzorav-headless.exe"
window="${FR_CPU_SECONDS:-60}"
hz=$(getconf CLK_TCK)

for p in "$xpemu" "$bridge" "$headless"; do
  [ -f "$p" ] || { echo "missing $p" >&2; exit 2; }
done

tmp=$(mktemp -d /tmp/fr_xpwine_XXXXXX)
export WINEPREFIX="$tmp/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
pids=()
xvfb=""
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  timeout 20 wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$tmp/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$tmp/display")"
timeout 300 wineboot -i >/dev/null 2>&1
timeout 60 wineserver -p 30 || true

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# The Linux process that runs a Windows program: the one whose command line
# starts with the program's path.
process_of() {
  local p
  for _ in $(seq 100); do
    p=$(pgrep -f "^$1" | head -n1 || true)
    [ -n "$p" ] && { echo "$p"; return; }
    sleep 0.1
  done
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
[ -n "$port" ] || { echo "xpemu did not start" >&2; exit 1; }
wine "$bridge" --xplane "127.0.0.1:$port" --listen-port 0 2>"$tmp/bridge.err" &
pids+=("$!")
for _ in $(seq 300); do grep -q "serving FS98MAIN" "$tmp/bridge.err" 2>/dev/null && break; sleep 0.1; done
xpb=$(process_of "$bridge")
[ -n "$xpb" ] || { echo "xpbridge.exe did not start" >&2; cat "$tmp/bridge.err" >&2; exit 1; }
mkdir -p "$tmp/reports"
wine "$headless" --report-dir "$(winepath -w "$tmp/reports")" --metar-url http://127.0.0.1:9/ \
  >"$tmp/headless.out" 2>&1 &
pids+=("$!")

sleep 20
b0=$(ticks "$xpb"); e0=$(ticks "$emu")
sleep "$window"
b1=$(ticks "$xpb"); e1=$(ticks "$emu")
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); $(wine --version)"
awk -v b=$((b1 - b0)) -v e=$((e1 - e0)) -v hz="$hz" -v w="$window" 'BEGIN {
  printf "xpbridge.exe CPU over %d s: %.3f %% of one core (%d ticks)\n", w, 100 * b / hz / w, b
  printf "xpemu CPU over %d s: %.3f %% of one core\n", w, 100 * e / hz / w
}'
awk '/^Private_(Clean|Dirty):/{p += $2} /^Rss:/{r = $2}
     END {printf "xpbridge.exe private %.1f MiB, resident %.1f MiB\n", p / 1024, r / 1024}' \
  "/proc/$xpb/smaps_rollup"
awk '/^VmHWM/{printf "xpbridge.exe VmHWM %.1f MiB\n", $2 / 1024}' "/proc/$xpb/status"
grep -c '^progress' "$tmp/headless.out" | sed 's/^/headless progress lines: /' || true
tr -d '\r' <"$tmp/bridge.err"
