#!/usr/bin/env bash
# The Windows programs measured under Wine, in a private Xvfb display and
# the Wine prefix of the Windows build:
#   1. the exchange: win32_exchange.exe (the recorder's Win32 link against
#      the module served by Win32Server, beside a bare SendMessageTimeout
#      ping-pong between two threads), then the same across processes
#      (against simemu.exe, and a floor window in a process of its own);
#   2. private memory: duzorav.exe connected to simemu.exe (on the ground,
#      ready, waiting for the lift-off), against the smallest window program
#      built the same way (win32_minimal_window.exe), each read after
#      FR_MEMORY_SETTLE seconds (default 20) by win32_private_memory.exe
#      through GetProcessMemoryInfo, and as Linux sees the Wine process
#      (/proc/PID/status: VmRSS, RssAnon).
#
#   cmake -DFR_BUILD_BENCH=ON build/mingw     # the Windows build (scripts/wine-tests.sh)
#   cmake --build build/mingw -j2 --target duzorav simemu \
#     win32_exchange win32_minimal_window win32_private_memory
#   bash bench/win32/usage.sh [BUILD_DIR]     # default build/mingw
#
# It uses (and at its end stops) the build's Wine prefix: not while
# scripts/wine-tests.sh runs on the same build.
#
# Environment: FR_EXCHANGE_ARGS (default "--rounds 2000 --repetitions 15").
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build/mingw}" && pwd)"
settle=${FR_MEMORY_SETTLE:-20}
bench="$build/bench/win32"
duzorav="$build/app/duzorav.exe"
simemu="$build/tools/simemu/simemu.exe"
for p in "$bench/win32_exchange.exe" "$bench/win32_minimal_window.exe" \
  "$bench/win32_private_memory.exe" "$duzorav" "$simemu"; do
  [ -f "$p" ] || { echo "missing $p (see the build lines at the top)" >&2; exit 2; }
done

export WINEPREFIX="$build/wineprefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
tmp=$(mktemp -d /tmp/fr_win32_usage_XXXXXX)
xvfb_pid="" sim_pid="" app_pid="" min_pid="" floor_pid=""
cleanup() {
  for pid in $app_pid $min_pid $floor_pid $sim_pid; do kill "$pid" 2>/dev/null || true; done
  timeout 20 wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$tmp/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$tmp/display")"
[ -f "$WINEPREFIX/system.reg" ] || timeout 300 wineboot -i >/dev/null 2>&1
timeout 60 wineserver -p 30 || true

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); $(wine --version)"

echo "--- exchange (${FR_EXCHANGE_ARGS:=--rounds 2000 --repetitions 15})"
# shellcheck disable=SC2086
timeout 600 wine "$bench/win32_exchange.exe" $FR_EXCHANGE_ARGS | tr -d '\r'

# The same across processes: simemu.exe (ground_ready.scn: on the ground,
# ready, for as long as it runs; it also serves duzorav.exe below) and the
# floor's window in a process of its own.
wine "$simemu" --scenario "$(winepath -w "$root/bench/scenarios/ground_ready.scn")" \
  --seconds 3600 >"$tmp/simemu.log" 2>&1 &
sim_pid=$!
wine "$bench/win32_exchange.exe" --floor-window >"$tmp/floor.log" 2>&1 &
floor_pid=$!
for _ in $(seq 300); do
  grep -q serving "$tmp/simemu.log" 2>/dev/null && grep -q serving "$tmp/floor.log" 2>/dev/null &&
    break
  sleep 0.1
done
echo "--- exchange with simemu.exe, floor with another process"
# shellcheck disable=SC2086
timeout 600 wine "$bench/win32_exchange.exe" $FR_EXCHANGE_ARGS --external | tr -d '\r'
kill "$floor_pid" 2>/dev/null || true

# Linux's view of a Wine process started here (the PID `wine` gave).
linux_memory() {
  awk '/^VmRSS|^RssAnon|^VmHWM/{printf "%s %.1f MiB  ", $1, $2 / 1024}' "/proc/$1/status"
}

echo "--- private memory after ${settle} s"
mkdir -p "$tmp/work"
(cd "$tmp/work" && exec wine "$duzorav") >"$tmp/duzorav.log" 2>&1 &
app_pid=$!
wine "$bench/win32_minimal_window.exe" >/dev/null 2>&1 &
min_pid=$!
sleep "$settle"
wine "$bench/win32_private_memory.exe" --texts VentoraDuzoravForm FrMinimalWindow FS98MAIN --self |
  tr -d '\r'
echo "Linux, duzorav.exe:  $(linux_memory "$app_pid")"
echo "Linux, minimal:      $(linux_memory "$min_pid")"
echo "Linux, simemu.exe:   $(linux_memory "$sim_pid")"
