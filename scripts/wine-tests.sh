#!/usr/bin/env bash
# Cross-builds the simulator link, the emulator and their tests for Windows
# (mingw-w64) and runs them under Wine inside a private Xvfb display:
#   1. the test executables with the emulator served in-process over real
#      window messages and file mappings;
#   2. simemu.exe as a separate Wine process and two client processes at once
#      against it; simemu.exe playing a scenario, watched by a client;
#   3. the circuit flight of the Windows recorder (scripts/wine-flight.sh).
# Exit status 0 only when every executable passed.
#
# Environment:
#   FR_WINE_BUILD  build directory (default build/mingw; the Wine prefix
#                  lives inside it, in wineprefix/)
#   FR_WINE_SLOW   0 skips the nine-send time-out test (about 19 s)
#   FR_JOBS        parallel build jobs (default: number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=${FR_WINE_BUILD:-build/mingw}
slow=${FR_WINE_SLOW:-1}
jobs=${FR_JOBS:-$(nproc)}
sim_code=11

say() { echo "wine-tests: $*"; }

for tool in x86_64-w64-mingw32-g++ wine wineboot wineserver Xvfb timeout; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    say "missing $tool (install g++-mingw-w64-x86-64, wine, wine64, xvfb)"
    exit 1
  fi
done

# --- 1. Build -------------------------------------------------------------
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "$jobs"

simemu="$build/tools/simemu/simemu.exe"
served="$build/tests/simlink_served/simlink_served_test.exe"
timeout_test="$build/tests/simlink_served/simlink_served_timeout_test.exe"
neutral="$build/tests/simlink/simlink_tests.exe"
for exe in "$simemu" "$served" "$timeout_test"; do
  [ -f "$exe" ] || { say "not built: $exe"; exit 1; }
done

# --- 2. Display and Wine prefix ------------------------------------------
logs="$build/wine-logs"
rm -rf "$logs"
mkdir -p "$logs"

export WINEPREFIX="$root/$build/wineprefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installers: nothing here needs .NET or HTML.
export WINEDLLOVERRIDES="mscoree,mshtml="

xvfb_pid=""
simemu_pid=""
cleanup() {
  if [ -n "$simemu_pid" ]; then kill "$simemu_pid" 2>/dev/null || true; fi
  timeout 20 wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to fd 3.
Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$logs/display" 2>"$logs/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 150); do
  [ -s "$logs/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$logs/display" ]; then
  say "Xvfb did not start"; cat "$logs/xvfb.log" >&2 || true
  exit 1
fi
export DISPLAY=":$(head -n1 "$logs/display")"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  say "creating the Wine prefix in $WINEPREFIX"
  timeout 300 wineboot -i >"$logs/wineboot.log" 2>&1 || {
    say "wineboot failed"; tail -n 20 "$logs/wineboot.log" >&2; exit 1; }
fi
# One server for the whole run; every wine process below talks to it.
timeout 60 wineserver -p 30 || true

failed=()
passed=0

# run_test NAME TIMEOUT EXE [ARGS...]: runs one test executable under Wine,
# shows its gtest summary and records the outcome.
run_test() {
  local name=$1 limit=$2 exe=$3
  shift 3
  local log="$logs/$name.log" status=0
  timeout -k 5 "$limit" wine "$exe" --gtest_color=no "$@" >"$log" 2>&1 || status=$?
  grep -E '^\[  (PASSED|FAILED|SKIPPED) +\]|tests? from .* ran' "$log" | sed "s/^/  $name: /" || true
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
  else
    [ "$status" -eq 124 ] && say "$name timed out after ${limit}s"
    failed+=("$name")
    grep -E 'Failure|FAILED|error' "$log" | head -n 20 | sed "s/^/  $name: /" || true
  fi
}

# --- 3. In-process module over the Win32 transport -----------------------
say "in-process tests (DISPLAY=$DISPLAY)"
run_test simlink_served 180 "$served"
if [ -f "$neutral" ]; then
  run_test simlink_neutral 120 "$neutral"
fi
if [ "$slow" != "0" ]; then
  run_test simlink_timeout 120 "$timeout_test"
else
  say "skipping the time-out test (FR_WINE_SLOW=0)"
fi

# --- 4. simemu.exe in its own process, two clients at once ---------------
say "simemu.exe in a separate process, two client processes"
wine "$simemu" --sim-code "$sim_code" --seconds 300 >"$logs/simemu.log" 2>&1 &
simemu_pid=$!
ready=0
for _ in $(seq 600); do
  if grep -q "serving" "$logs/simemu.log" 2>/dev/null; then ready=1; break; fi
  kill -0 "$simemu_pid" 2>/dev/null || break
  sleep 0.1
done
if [ "$ready" != 1 ]; then
  say "simemu.exe did not start"; cat "$logs/simemu.log" >&2 || true
  failed+=("simemu")
else
  client_pids=()
  for slot in 0 1; do
    (
      export FR_SIMEMU_EXTERNAL=1 FR_CLIENT_SLOT=$slot FR_SIMEMU_SIM_CODE=$sim_code
      status=0
      timeout -k 5 120 wine "$served" --gtest_color=no \
        --gtest_filter='ExternalModuleTest.*' >"$logs/client$slot.log" 2>&1 || status=$?
      exit "$status"
    ) &
    client_pids+=($!)
  done
  for slot in 0 1; do
    status=0
    wait "${client_pids[$slot]}" || status=$?
    grep -E '^\[  (PASSED|FAILED|SKIPPED) +\]' "$logs/client$slot.log" | sed "s/^/  client$slot: /" || true
    if [ "$status" -eq 0 ] && grep -q '^\[  PASSED  \] 1 test' "$logs/client$slot.log"; then
      passed=$((passed + 1))
    else
      failed+=("client$slot")
      grep -E 'Failure|error|result' "$logs/client$slot.log" | head -n 20 | sed "s/^/  client$slot: /" || true
    fi
  done
fi
kill "$simemu_pid" 2>/dev/null || true
wait "$simemu_pid" 2>/dev/null || true
simemu_pid=""

# --- simemu.exe playing a scenario, one client watching it ----------------
say "simemu.exe playing circuit.scn (speed 20, looping), one client watching"
scn_win=$(winepath -w "$root/tools/simemu/scenarios/circuit.scn")
wine "$simemu" --scenario "$scn_win" --speed 20 --loop-forever --seconds 300 \
  >"$logs/simemu-scenario.log" 2>&1 &
simemu_pid=$!
ready=0
for _ in $(seq 600); do
  if grep -q "serving" "$logs/simemu-scenario.log" 2>/dev/null; then ready=1; break; fi
  kill -0 "$simemu_pid" 2>/dev/null || break
  sleep 0.1
done
if [ "$ready" != 1 ]; then
  say "simemu.exe --scenario did not start"; cat "$logs/simemu-scenario.log" >&2 || true
  failed+=("simemu_scenario")
else
  FR_SIMEMU_EXTERNAL=1 FR_SIMEMU_SCENARIO="$scn_win" FR_SIMEMU_SPEED=20 \
    run_test simemu_scenario 120 "$served" --gtest_filter='ExternalScenarioTest.*'
fi
kill "$simemu_pid" 2>/dev/null || true
wait "$simemu_pid" 2>/dev/null || true
simemu_pid=""
cli_test="$build/tests/tools/tools_simemu_cli_test.exe"
if [ -f "$cli_test" ]; then
  run_test simemu_cli 60 "$cli_test"
fi

# --- The circuit flight of the Windows recorder (scripts/wine-flight.sh) --
# Self-contained: its own METAR service, its own Linux reference flight;
# this script's display and Wine prefix. Exit 77: no recorder program built.
say "the circuit flight of the Windows recorder (about 4 minutes)"
flight=0
FR_WINE_SESSION=1 FR_WINE_BUILD="$build" FR_JOBS="$jobs" bash scripts/wine-flight.sh || flight=$?
if [ "$flight" -eq 0 ]; then
  passed=$((passed + 1))
elif [ "$flight" -eq 77 ]; then
  say "circuit flight skipped: no Windows recorder program is built"
else
  failed+=("flight")
fi

# --- 5. Result -----------------------------------------------------------
if [ ${#failed[@]} -eq 0 ]; then
  say "PASSED: $passed test runs under Wine (logs in $logs)"
  exit 0
fi
say "FAILED: ${failed[*]} ($passed passed; logs in $logs)"
exit 1
