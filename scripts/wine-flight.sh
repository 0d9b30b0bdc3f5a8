#!/usr/bin/env bash
# The whole circuit flight recorded by the Windows program under Wine, and
# its report compared with the Linux program's report of the same flight.
#
#   1. Starts the loopback HTTPS METAR service (tests/e2e/metar-test-server,
#      a Linux process) and makes the Wine prefix trust its certificate
#      (trust-test-certificate.exe, the user's "Root" store): the program's
#      certificate checks stay on.
#   2. In an empty folder, the simulator side and the recorder program:
#      duzorav.exe when it is built, otherwise duzorav-headless.exe (the
#      recorder core without a window; the output says which one flew). The
#      program must close itself after the flight. The simulator side is
#      (FR_FLIGHT_SIM):
#        simemu  simemu.exe --scenario circuit.scn, the module itself;
#        xp12    X-Plane 12 as the emulator xpemu plays it (a native process
#                on loopback, sending its beacon) and xpbridge.exe finding it
#                by the beacon and serving the module;
#        xp11    X-Plane 11, xpbridge.exe pointed at it with --xplane; a
#                second xpbridge.exe started while the first serves must end
#                with its message and leave the first serving.
#   3. At the same time, the Linux reference: duzorav-headless with the native
#      simemu flying the same scenario, or the native xpbridge reading the
#      same xpemu (one X-Plane, two bridges, as X-Plane keeps subscriptions
#      per sender), against the same METAR service.
#   4. Exactly one report must appear in the folder's "reports"; it is
#      decoded with the stock openssl enc -d and gzip -d, its METAR texts must
#      be the service's, and scripts/compare-reports.py compares it with the
#      Linux report key by key (time stamps and METAR texts aside). Beside
#      it, and nothing else, its landing file, JSON with the same contacts
#      (count, rate source, bounces) as the Linux flight's.
#   5. X-Plane: xpbridge.exe stopped with Ctrl+C (X-Plane 11: SIGINT, which
#      Wine turns into the console's Ctrl+C signal) or by the end of the
#      Windows session (X-Plane 12: wineboot --end-session) must end its
#      subscriptions and exit 0, and the emulator must report nothing left
#      subscribed.
#
# Exit status: 0 passed, 1 failed, 77 skipped (no Windows recorder program
# is built yet). Run by scripts/wine-tests.sh (FR_WINE_SESSION=1: its Xvfb
# display and Wine prefix are used) or on its own, in which case it starts
# its own Xvfb and uses the prefix in the build directory.
#
# Environment:
#   FR_WINE_BUILD       the Windows build directory (default build/mingw)
#   FR_WINE_HOST_BUILD  the native build for the Linux side (default
#                       build/wine-host)
#   FR_FLIGHT_PROGRAM   duzorav or headless: which Windows program flies
#                       (default: duzorav.exe when built)
#   FR_FLIGHT_SIM       simemu, xp12 or xp11 (default simemu)
#   FR_FLIGHT_HOST_BUILT  1: the Linux side is built already (wine-tests.sh
#                       builds it once for flights run side by side)
#   FR_JOBS             parallel build jobs (default: number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=${FR_WINE_BUILD:-build/mingw}
host_build=${FR_WINE_HOST_BUILD:-build/wine-host}
jobs=${FR_JOBS:-$(nproc)}
scenario="$root/tools/simemu/scenarios/circuit.scn"
metar="LFLL 141200Z 19008KT 9999 BKN030 15/05 Q1018"
# The report key and IV (docs/report-format.md).
key=fa8e3bd06382cc8d80ccf33d5c9df5d7cb2df52be2e8609aa73f83d9259a43ca
iv=7c9fc29321d065aa1e8ff5f5055e0562
# The flight takes about 200 s (lift-off at 8 s, touch-down at 70 s, two
# 60-second countdowns after it); under Wine it gets twice that.
flight_limit=420

sim=${FR_FLIGHT_SIM:-simemu}
case "$sim" in
  simemu) ;;
  xp12 | xp11) xp_major=${sim#xp} ;;
  *) echo "wine-flight: FR_FLIGHT_SIM must be simemu, xp12 or xp11"; exit 1 ;;
esac
say() { echo "wine-flight ($sim): $*"; }
started=$(date +%s)

for tool in wine winepath wineserver Xvfb timeout openssl gzip python3 cmake; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    say "missing $tool"; exit 1
  fi
done

# --- Which Windows program flies ------------------------------------------
simemu_exe="$build/tools/simemu/simemu.exe"
trust_exe="$build/tests/e2e/trust-test-certificate.exe"
duzorav_exe="$build/app/duzorav.exe"
headless_exe="$build/tools/headless/duzorav-headless.exe"
xpbridge_exe="$build/xpbridge/xpbridge.exe"
program=${FR_FLIGHT_PROGRAM:-}
if [ -z "$program" ]; then
  if [ -f "$duzorav_exe" ]; then program=duzorav; else program=headless; fi
fi
case "$program" in
  duzorav) exe=$duzorav_exe ;;
  headless) exe=$headless_exe ;;
  *) say "FR_FLIGHT_PROGRAM must be duzorav or headless"; exit 1 ;;
esac
sim_exe=$simemu_exe
[ "$sim" = simemu ] || sim_exe=$xpbridge_exe
for f in "$sim_exe" "$trust_exe" "$exe"; do
  if [ ! -f "$f" ]; then
    say "SKIPPED: not built: $f (the Windows build has no recorder program yet)"
    exit 77
  fi
done
exe=$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")
if [ "$program" = headless ]; then
  say "flying duzorav-headless.exe: the recorder core without the window (duzorav.exe is not built)"
else
  say "flying duzorav.exe, the pilots' program"
fi

# --- The Linux side --------------------------------------------------------
# Built here unless the caller built it (FR_FLIGHT_HOST_BUILT=1): flights
# run side by side must not build in one folder at once.
if [ "${FR_FLIGHT_HOST_BUILT:-0}" != 1 ]; then
  host_log=$(mktemp /tmp/fr_flight_host_XXXXXX.log)
  if [ ! -f "$host_build/CMakeCache.txt" ]; then
    cmake -S . -B "$host_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DFR_BUILD_APP=OFF -DFR_BUILD_BENCH=OFF >"$host_log" 2>&1 ||
      { say "configuring $host_build failed"; tail -n 20 "$host_log"; exit 1; }
  fi
  host_targets=(duzorav-headless metar-test-server)
  if [ "$sim" = simemu ]; then host_targets+=(simemu); else host_targets+=(xpemu xpbridge); fi
  cmake --build "$host_build" -j "$jobs" --target "${host_targets[@]}" >"$host_log" 2>&1 ||
    { say "building the Linux side failed"; tail -n 20 "$host_log"; exit 1; }
  rm -f "$host_log"
fi

mkdir -p "$build"
work=$(mktemp -d "$(cd "$build" && pwd)/flight-$sim.XXXXXX")
logs="$work/logs"
mkdir -p "$logs" "$work/windows" "$work/linux/runtime"
chmod 700 "$work/linux/runtime"

pids=()
xvfb_pid=""
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$xvfb_pid" ]; then
    timeout 20 wineserver -k >/dev/null 2>&1 || true
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

# --- Display and Wine prefix (unless wine-tests.sh set them up) ------------
if [ "${FR_WINE_SESSION:-0}" != 1 ]; then
  export WINEPREFIX="$root/$build/wineprefix" WINEARCH=win64 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$logs/display" 2>"$logs/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 150); do [ -s "$logs/display" ] && break; sleep 0.1; done
  [ -s "$logs/display" ] || { say "Xvfb did not start"; exit 1; }
  export DISPLAY=":$(head -n1 "$logs/display")"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    timeout 300 wineboot -i >"$logs/wineboot.log" 2>&1 || { say "wineboot failed"; exit 1; }
  fi
  timeout 60 wineserver -p 30 || true
fi

failures=()
fail() { say "FAILED: $*"; failures+=("$1"); }

# --- 1. The METAR service, trusted by the prefix ---------------------------
# timeout: the service never outlives this run.
timeout 900 "$host_build/tests/e2e/metar-test-server" --body "$metar" \
  --cert-out "$work/ca.pem" >"$logs/metar-service.out" 2>&1 &
service_pid=$!
pids+=("$service_pid")
url=""
for _ in $(seq 100); do
  url=$(head -n1 "$logs/metar-service.out" 2>/dev/null || true)
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { say "the METAR service did not start"; exit 1; }
# Wine's WinHTTP checks the host name against the certificate's DNS names
# only (not its IP addresses): the Windows side asks for localhost.
win_url=${url/127.0.0.1/localhost}
if ! timeout -k 5 60 wine "$trust_exe" "$(winepath -w "$work/ca.pem")" >"$logs/trust.log" 2>&1; then
  say "the Wine prefix does not trust the test certificate"; cat "$logs/trust.log" >&2; exit 1
fi
say "METAR service $url ($win_url for Wine), its certificate trusted by the prefix"

# --- 2. The simulator side and the Windows flight --------------------------
# wait_for FILE TEXT SECONDS [PID]: true once FILE holds TEXT.
wait_for() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    if [ -n "${4:-}" ] && ! kill -0 "$4" 2>/dev/null; then break; fi
    sleep 0.1
  done
  grep -q "$2" "$1" 2>/dev/null
}

start_windows_program() {
  win_started=$(date +%s)
  (
    cd "$work/windows"
    if [ "$program" = headless ]; then
      exec timeout -k 5 "$flight_limit" wine "$exe" --report-dir reports --metar-url "$win_url"
    fi
    # Test-only: the METAR service's address for the window program (see
    # docs/windows.md); a pilot's program has no such setting.
    FR_TEST_METAR_URL="$win_url" exec timeout -k 5 "$flight_limit" wine "$exe"
  ) >"$logs/program-win.out" 2>"$logs/program-win.err" &
  program_win=$!
  pids+=("$program_win")
}

start_linux_reference() {
  timeout -k 5 "$flight_limit" "$host_build/tools/headless/duzorav-headless" \
    --report-dir "$work/linux/reports" --metar-url "$url" --ca-file "$work/ca.pem" \
    --runtime-dir "$work/linux/runtime" >"$logs/program-linux.out" 2>&1 &
  program_linux=$!
  pids+=("$program_linux")
}

if [ "$sim" = simemu ]; then
  timeout 900 wine "$simemu_exe" --scenario "$(winepath -w "$scenario")" --seconds 800 \
    >"$logs/simemu-win.log" 2>&1 &
  sim_win=$!
  pids+=("$sim_win")
  wait_for "$logs/simemu-win.log" serving 60 "$sim_win" ||
    { say "simemu.exe did not start"; cat "$logs/simemu-win.log" >&2; exit 1; }
  start_windows_program
  # The Linux reference, at the same time.
  "$host_build/tools/simemu/simemu" --scenario "$scenario" --dir "$work/linux/runtime" \
    >"$logs/simemu-linux.log" 2>&1 &
  pids+=("$!")
  for _ in $(seq 100); do [ -S "$work/linux/runtime/UIPCMAIN" ] && break; sleep 0.05; done
  start_linux_reference
else
  # Both bridges and both programs wait for X-Plane; the emulator starts
  # last, so that both see the whole flight from its first second on the
  # runway. One X-Plane on a loopback port chosen now.
  xp_port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  bridge_args=(--listen-port 0)
  if [ "$sim" = xp11 ]; then bridge_args+=(--xplane "127.0.0.1:$xp_port"); fi
  timeout 900 wine "$xpbridge_exe" "${bridge_args[@]}" >"$logs/xpbridge-win.out" \
    2>"$logs/xpbridge-win.log" &
  sim_win=$!
  pids+=("$sim_win")
  wait_for "$logs/xpbridge-win.log" "serving FS98MAIN" 60 "$sim_win" ||
    { say "xpbridge.exe did not start"; cat "$logs/xpbridge-win.log" >&2; exit 1; }
  say "xpbridge.exe serves the module ($(if [ "$sim" = xp12 ]; then echo "X-Plane found by its beacon"; else echo "--xplane 127.0.0.1:$xp_port"; fi))"
  if [ "$sim" = xp11 ]; then
    # A second bridge beside the first: it must end at once with its message.
    second=0
    timeout -k 5 60 wine "$xpbridge_exe" --listen-port 0 --xplane "127.0.0.1:$xp_port" \
      >/dev/null 2>"$logs/xpbridge-second.log" || second=$?
    if [ "$second" -eq 1 ] && grep -q "another simulator module already answers the recorder" \
      "$logs/xpbridge-second.log" && kill -0 "$sim_win" 2>/dev/null; then
      say "a second xpbridge.exe ended with its message; the first one serves on"
    else
      fail second_bridge
      say "  second xpbridge.exe: exit $second: $(head -c 300 "$logs/xpbridge-second.log")"
    fi
  fi
  start_windows_program
  "$host_build/xpbridge/xpbridge" --xplane "127.0.0.1:$xp_port" --listen-port 0 \
    --runtime-dir "$work/linux/runtime" >/dev/null 2>"$logs/xpbridge-linux.log" &
  bridge_linux=$!
  pids+=("$bridge_linux")
  for _ in $(seq 100); do [ -S "$work/linux/runtime/FS98MAIN" ] && break; sleep 0.05; done
  start_linux_reference
  # The window program is up (and reads "not ready") within a few seconds.
  sleep 4
  xp_args=(--port "$xp_port" --xp "$xp_major" --scenario "$scenario" --seconds 800)
  if [ "$sim" = xp12 ]; then xp_args+=(--beacon); fi
  timeout 900 "$host_build/tools/xpemu/xpemu" "${xp_args[@]}" >/dev/null 2>"$logs/xpemu.log" &
  xpemu_pid=$!
  pids+=("$xpemu_pid")
  if wait_for "$logs/xpbridge-win.log" "xpbridge: ready" 30 "$sim_win"; then
    say "xpbridge.exe reads X-Plane $xp_major: $(grep -m1 'xpbridge: ready' "$logs/xpbridge-win.log" | tr -d '\r')"
  else
    fail bridge_ready
  fi
fi

linux_status=0
wait "$program_linux" || linux_status=$?
win_status=0
wait "$program_win" || win_status=$?
win_seconds=$(($(date +%s) - win_started))
say "Windows program closed with exit status $win_status after ${win_seconds}s; Linux reference: $linux_status"
[ "$win_status" -eq 0 ] || fail program_exit
[ "$linux_status" -eq 0 ] || fail linux_reference

if [ "$sim" = simemu ]; then
  kill "$sim_win" 2>/dev/null || true
else
  # X-Plane 11: Ctrl+C to xpbridge.exe (SIGINT through timeout, which
  # passes it on; Wine makes it the console's CTRL_C_EVENT). X-Plane 12: the
  # end of the Windows session (wineboot --end-session sends every window
  # WM_QUERYENDSESSION and WM_ENDSESSION, then ends the processes). Then
  # SIGTERM to the native bridge, and the emulator tells what is left
  # subscribed.
  bridge_status=0
  if [ "$sim" = xp11 ]; then
    stop_how="Ctrl+C"
    kill -INT "$sim_win" 2>/dev/null || true
  else
    stop_how="the end of the Windows session"
    timeout -k 5 60 wineboot --end-session >"$logs/end-session.log" 2>&1 || true
  fi
  wait "$sim_win" || bridge_status=$?
  kill -TERM "$bridge_linux" 2>/dev/null || true
  wait "$bridge_linux" 2>/dev/null || true
  kill -TERM "$xpemu_pid" 2>/dev/null || true
  wait "$xpemu_pid" 2>/dev/null || true
  left=$(grep -o '[0-9]* subscriptions left' "$logs/xpemu.log" | cut -d' ' -f1)
  # After the session's end Windows may end the process at any moment: its
  # exit status says nothing then.
  [ "$sim" = xp11 ] || bridge_status=0
  if [ "$bridge_status" -eq 0 ] && grep -q "subscriptions ended, stopped" "$logs/xpbridge-win.log" &&
    [ "$left" = 0 ]; then
    say "$stop_how: xpbridge.exe ended its subscriptions and stopped; X-Plane has 0 subscriptions left"
  else
    fail bridge_stop
    say "  xpbridge.exe exit $bridge_status; emulator: $(tail -n1 "$logs/xpemu.log")"
    tail -n 5 "$logs/xpbridge-win.log" | sed 's/^/  /'
  fi
fi

# --- 4. The report ----------------------------------------------------------
# The landing files beside the reports (docs/landing.md) are set apart here
# and checked after the report.
reports=()
landing_files=()
linux_reports=()
linux_landing_files=()
while IFS= read -r entry; do
  case "$entry" in
    *.landing.json) landing_files+=("$entry") ;;
    *) reports+=("$entry") ;;
  esac
done < <(find "$work/windows/reports" -mindepth 1 -maxdepth 1 2>/dev/null | sort)
while IFS= read -r entry; do
  case "$entry" in
    *.landing.json) linux_landing_files+=("$entry") ;;
    *) linux_reports+=("$entry") ;;
  esac
done < <(find "$work/linux/reports" -mindepth 1 -maxdepth 1 2>/dev/null | sort)
if [ "${#reports[@]}" -ne 1 ] || ! [[ "$(basename "${reports[0]:-x}")" =~ ^[0-9]{14}\.rpt$ ]]; then
  fail report_count
  say "  .\\reports holds: ${reports[*]:-nothing}"
elif [ "${#linux_reports[@]}" -ne 1 ]; then
  fail linux_report
else
  say "one report: reports\\$(basename "${reports[0]}")"
  if openssl enc -d -aes-256-cbc -K "$key" -iv "$iv" -in "${reports[0]}" 2>"$logs/openssl.log" |
    gzip -d >"$work/windows.json" 2>"$logs/gzip.log" &&
    openssl enc -d -aes-256-cbc -K "$key" -iv "$iv" -in "${linux_reports[0]}" |
    gzip -d >"$work/linux.json"; then
    say "decoded with openssl enc -d and gzip -d"
    # The METAR came from the service through WinHTTP, certificate checked.
    texts=$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print("\n".join(b["Metar"][0]["RawText"] for b in (r["take_off"], r["landing"])))' "$work/windows.json")
    if [ "$texts" = "$(printf '%s\n%s' "$metar" "$metar")" ]; then
      say "take-off and landing METAR: the service's text"
    else
      fail metar
      say "  METAR texts in the report: $texts"
    fi
    if python3 "$root/scripts/compare-reports.py" --ignore-metar "$work/linux.json" \
      "$work/windows.json" >"$logs/compare.txt"; then
      say "$(tail -n1 "$logs/compare.txt") (details: $logs/compare.txt)"
    else
      fail compare
      grep DIFFERS "$logs/compare.txt" | sed 's/^/  /'
      tail -n1 "$logs/compare.txt"
    fi
  else
    fail decode
    cat "$logs/openssl.log" "$logs/gzip.log" >&2 || true
  fi
  # The landing file beside the report: the report's name with
  # ".landing.json", JSON of format 1 with the flight's contact(s), and the
  # same contacts (count, rate source, bounces) as the Linux flight's.
  expected_landing="${reports[0]%.rpt}.landing.json"
  if [ "${#landing_files[@]}" -ne 1 ] || [ "${landing_files[0]}" != "$expected_landing" ]; then
    fail landing_file
    say "  landing files in .\\reports: ${landing_files[*]:-none}"
  elif [ "${#linux_landing_files[@]}" -ne 1 ]; then
    fail linux_landing_file
  elif python3 - "${linux_landing_files[0]}" "${landing_files[0]}" >"$logs/landing.txt" 2>&1 <<'PY'
import json, sys
def contacts(path):
    with open(path, encoding="utf-8") as f:
        landing = json.load(f)
    assert landing["format"] == 1, "format %r" % landing["format"]
    assert landing["contacts"], "no contact"
    return [(c["source"], c["bounce"]) for c in landing["contacts"]], landing
linux, _ = contacts(sys.argv[1])
windows, landing = contacts(sys.argv[2])
assert windows == linux, "contacts differ: Linux %r, Windows %r" % (linux, windows)
print("%d contact(s), %s, %.1f ft/min, grade %s" % (
    len(windows), windows[0][0], landing["contacts"][0]["rate_fpm"], landing["grade"] or "-"))
PY
  then
    say "landing file beside the report: $(tail -n1 "$logs/landing.txt")"
  else
    fail landing
    sed 's/^/  /' "$logs/landing.txt"
  fi
fi
kill "$service_pid" 2>/dev/null || true
wait "$service_pid" 2>/dev/null || true
say "METAR requests served: $(grep -c '^request ' "$logs/metar-service.out" || true)"

elapsed=$(($(date +%s) - started))
if [ ${#failures[@]} -eq 0 ]; then
  say "PASSED in ${elapsed}s ($program; files in $work)"
  exit 0
fi
say "FAILED: ${failures[*]} after ${elapsed}s (files in $work)"
tail -n 20 "$logs/program-win.out" "$logs/program-win.err" "$logs"/xp*.log 2>/dev/null |
  sed 's/^/  /' || true
exit 1
