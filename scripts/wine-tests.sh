#!/usr/bin/env bash
# Cross-builds the Windows programs and their tests (mingw-w64) and runs them
# under Wine inside a private Xvfb display:
#   1. the test executables with the emulator served in-process over real
#      window messages and file mappings;
#   2. simemu.exe as a separate Wine process and two client processes at once
#      against it;
#   3. the report writer's seams (CNG cipher, Win32 atomic write under a
#      non-ASCII folder), and reports crossing platforms: one written under
#      Wine read with the stock openssl and gzip, one made with them read by
#      rptdecode.exe; the report reader's pages, exports, logbook and --open
#      (flightview_tests.exe); the flight journal's store (report_journal_tests.exe);
#   4. the WinHTTP fetch (weather_http_tests.exe) against loopback HTTP(S)
#      servers running as a Linux process;
#   5. simemu.exe playing a scenario, watched by a client; the recorder's
#      suites; the X-Plane bridge (xpbridge_tests.exe); the circuit flights
#      of the Windows recorder, through simemu.exe and through xpbridge.exe
#      from X-Plane 12 and 11 (scripts/wine-flight.sh).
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
# The report key and IV (docs/report-format.md).
report_key=fa8e3bd06382cc8d80ccf33d5c9df5d7cb2df52be2e8609aa73f83d9259a43ca
report_iv=7c9fc29321d065aa1e8ff5f5055e0562

say() { echo "wine-tests: $*"; }

for tool in x86_64-w64-mingw32-g++ wine wineboot wineserver winepath Xvfb timeout openssl gzip; do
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
# The X-Plane bridge through Winsock and the hidden module window, with the
# recorder's own link reading it; alone in the session (it checks that the
# bridge refuses to serve beside another module).
xpbridge_tests="$build/tests/xpbridge/xpbridge_tests.exe"
if [ -f "$xpbridge_tests" ]; then
  run_test xpbridge 180 "$xpbridge_tests"
else
  say "not built: $xpbridge_tests"; failed+=("xpbridge")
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

# --- 5. The report writer -------------------------------------------------
seams="$build/tests/report_seams/report_seams_tests.exe"
rptdecode="$build/flightview/rptdecode.exe"
if [ -f "$seams" ] && [ -f "$rptdecode" ]; then
  say "report writer: CNG cipher, Win32 atomic write, reports across platforms"
  key=$report_key
  iv=$report_iv
  export_dir="$(cd "$logs" && pwd)/report-export"
  mkdir -p "$export_dir"
  FR_REPORT_EXPORT_DIR="$(winepath -w "$export_dir")"
  export FR_REPORT_EXPORT_DIR
  run_test report_seams 120 "$seams"
  unset FR_REPORT_EXPORT_DIR
  if [ -f "$build/tests/report/report_json_tests.exe" ]; then
    run_test report_json 120 "$build/tests/report/report_json_tests.exe"
  fi
  # The report reader's pages, exports, logbook and --open (with a browser
  # that only records the page) on Windows paths and file times.
  if [ -f "$build/tests/flightview/flightview_tests.exe" ]; then
    run_test flightview 180 "$build/tests/flightview/flightview_tests.exe"
  fi

  # Written under Wine into the pilot's folder, read with the stock tools.
  rpt="$export_dir/Élodie/Documents/Vols ✈/20240105090703.rpt"
  if [ -f "$rpt" ] && [ -f "$export_dir/expected.json" ] &&
    openssl enc -d -aes-256-cbc -K "$key" -iv "$iv" -in "$rpt" 2>"$logs/openssl.log" |
    gzip -d >"$logs/report-from-windows.json" &&
    cmp -s "$logs/report-from-windows.json" "$export_dir/expected.json"; then
    say "  report written under Wine: openssl enc -d | gzip -d gives its JSON"
    passed=$((passed + 1))
  else
    say "  report written under Wine: not found or not readable by openssl and gzip"
    ls -R "$export_dir" 2>&1 | head -n 20 | sed "s/^/  /" || true
    failed+=("report_to_linux")
  fi

  # Made with the stock tools on Linux, read by rptdecode.exe; a foreign key
  # is told apart (exit 5).
  json='{"start_rec":{"Acft":"Robin DR400 – Météo ✈","Duzorav":"V1.3"},"tracks":[{"TS":1704446100,"Lat":49.0097}]}'
  printf '%s' "$json" | gzip -n | openssl enc -aes-256-cbc -K "$key" -iv "$iv" -out "$logs/from-linux.rpt"
  printf '%s' "$json" | gzip -n |
    openssl enc -aes-256-cbc -K "0${key:1}" -iv "$iv" -out "$logs/foreign-key.rpt"
  status=0
  decoded=$(timeout -k 5 60 wine "$rptdecode" "$(winepath -w "$logs/from-linux.rpt")" 2>"$logs/rptdecode.log" | tr -d '\r') || status=$?
  foreign=0
  timeout -k 5 60 wine "$rptdecode" "$(winepath -w "$logs/foreign-key.rpt")" >/dev/null 2>>"$logs/rptdecode.log" || foreign=$?
  if [ "$status" -eq 0 ] && [ "$decoded" = "$json" ] && [ "$foreign" -eq 5 ]; then
    say "  report made with openssl and gzip: rptdecode.exe prints its JSON; foreign key exit 5"
    passed=$((passed + 1))
  else
    say "  rptdecode.exe: exit $status, foreign key exit $foreign, printed: ${decoded:0:200}"
    cat "$logs/rptdecode.log" >&2 || true
    failed+=("report_from_linux")
  fi

  # A report under a folder and a name outside ASCII: rptdecode.exe takes
  # its arguments from the wide command line and opens and writes through
  # the W calls. (C.UTF-8: Wine turns this script's UTF-8 argument bytes
  # into UTF-16 with the Unix locale's encoding.)
  unicode_dir="$logs/Vols ✈"
  mkdir -p "$unicode_dir"
  cp "$logs/from-linux.rpt" "$unicode_dir/Élodie.rpt"
  status=0
  decoded=$(LC_ALL=C.UTF-8 timeout -k 5 60 wine "$rptdecode" \
    "$(LC_ALL=C.UTF-8 winepath -w "$unicode_dir/Élodie.rpt")" 2>>"$logs/rptdecode.log" | tr -d '\r') || status=$?
  page=0
  LC_ALL=C.UTF-8 timeout -k 5 60 wine "$rptdecode" --html \
    "$(LC_ALL=C.UTF-8 winepath -w "$unicode_dir/Élodie.html")" \
    "$(LC_ALL=C.UTF-8 winepath -w "$unicode_dir/Élodie.rpt")" 2>>"$logs/rptdecode.log" || page=$?
  if [ "$status" -eq 0 ] && [ "$decoded" = "$json" ] && [ "$page" -eq 0 ] &&
    [ -s "$unicode_dir/Élodie.html" ]; then
    say "  rptdecode.exe reads and writes under a non-ASCII path"
    passed=$((passed + 1))
  else
    say "  rptdecode.exe under a non-ASCII path: exit $status, --html exit $page"
    cat "$logs/rptdecode.log" >&2 || true
    failed+=("rptdecode_unicode_path")
  fi
else
  say "report writer not built ($seams, $rptdecode)"
  failed+=("report_build")
fi

# --- 5b. The flight journal ------------------------------------------------
# The journal store through CNG's HMAC and random bytes and the W file calls:
# the documented vector, cuts, changed bytes, the hidden folder, housekeeping,
# all under a non-ASCII folder.
journal_tests="$build/tests/report/report_journal_tests.exe"
if [ -f "$journal_tests" ]; then
  say "flight journal: CNG HMAC, durable appends, hidden folder under a non-ASCII path"
  run_test report_journal 120 "$journal_tests"
else
  say "not built: $journal_tests"
  failed+=("report_journal")
fi

# --- 6. WinHTTP fetch against loopback servers in a Linux process ----------
# weather_http_tests.exe fetches through WinHTTP from loopback_http_server, a
# native Linux program built here from testsupport/http (plain HTTP, HTTPS
# with a certificate the test adds to the prefix's user "Root" store, HTTPS
# with a certificate no one trusts, and a refused port). Own native build
# directory: FR_WINE_HOST_BUILD (default build/wine-host).
run_weather_http() {
  local exe="$build/tests/weather/weather_http_tests.exe"
  local host_build=${FR_WINE_HOST_BUILD:-build/wine-host}
  local server="$host_build/testsupport/http/loopback_http_server"
  if [ ! -f "$exe" ]; then
    say "not built: $exe"; failed+=("weather_http"); return
  fi
  if [ ! -f "$host_build/CMakeCache.txt" ]; then
    cmake -S . -B "$host_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DFR_BUILD_APP=OFF -DFR_BUILD_BENCH=OFF >"$logs/wine-host-configure.log" 2>&1 || {
      say "configuring $host_build failed"; tail -n 20 "$logs/wine-host-configure.log" >&2
      failed+=("weather_http"); return; }
  fi
  if ! cmake --build "$host_build" -j "$jobs" --target loopback_http_server \
      >"$logs/wine-host-build.log" 2>&1; then
    say "building loopback_http_server failed"; tail -n 20 "$logs/wine-host-build.log" >&2
    failed+=("weather_http"); return
  fi

  local dir pid ready=0
  dir=$(mktemp -d)
  # timeout: the server never outlives this run, even if the script is killed.
  timeout 600 "$server" "$dir/ca.pem" >"$dir/servers" 2>"$logs/loopback_http_server.log" &
  pid=$!
  for _ in $(seq 100); do
    if grep -qx ready "$dir/servers" 2>/dev/null; then ready=1; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ "$ready" != 1 ]; then
    say "loopback_http_server did not start"; cat "$logs/loopback_http_server.log" >&2 || true
    failed+=("weather_http")
  else
    FR_HTTP_PLAIN=$(awk '$1 == "plain" { print $2 }' "$dir/servers") \
    FR_HTTP_TLS=$(awk '$1 == "tls" { print $2 }' "$dir/servers") \
    FR_HTTP_UNTRUSTED=$(awk '$1 == "untrusted" { print $2 }' "$dir/servers") \
    FR_HTTP_REFUSED=$(awk '$1 == "refused" { print $2 }' "$dir/servers") \
    FR_HTTP_CA_FILE=$(winepath -w "$dir/ca.pem") \
      run_test weather_http 180 "$exe"
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$dir"
}
say "WinHTTP fetch against loopback servers"
run_weather_http

# The window under real key and mouse events (xdotool through the X server,
# as a pilot's keyboard reaches Wine): app_win32_keys.exe shows the window
# with the program's message loop and prints the focused control and each
# button press. Esc in the status box and in the folder box leaves the window
# open; Tab and Shift+Tab go round every control in the tab order; Enter and
# Space press the focused button; Alt+F4 closes. A few seconds.
app_keys_stage() {
  local keys="$build/tests/app/app_win32_keys.exe"
  if ! command -v xdotool >/dev/null 2>&1; then
    say "xdotool missing: the keyboard checks cannot run"; failed+=("app_keys"); return
  fi
  [ -f "$keys" ] || { say "not built: $keys"; failed+=("app_keys"); return; }
  local out="$logs/keys.out" pid problems=() started=$SECONDS
  wine "$keys" >"$out" 2>"$logs/keys.err" &
  pid=$!
  for _ in $(seq 300); do
    grep -q '^ready' "$out" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  local x y
  read -r _ x y < <(grep -m1 '^ready' "$out" | tr -d '\r') || true
  if [ -z "${x:-}" ]; then
    say "app_win32_keys.exe did not start"; failed+=("app_keys"); kill "$pid" 2>/dev/null; return
  fi
  # last_is LINE: waits up to 10 s for the helper's last line to be LINE.
  last_is() {
    for _ in $(seq 200); do
      [ "$(tail -n1 "$out" | tr -d '\r')" = "$1" ] && return 0
      sleep 0.05
    done
    problems+=("expected '$1', last line '$(tail -n1 "$out" | tr -d '\r')'")
    return 1
  }
  press() { xdotool key --clearmodifiers "$1"; }
  xdotool mousemove "$x" "$y" click 1
  last_is "focus duzoravStatus" || true
  press Escape
  sleep 0.5
  kill -0 "$pid" 2>/dev/null || problems+=("Esc in the status box closed the window")
  local order=(about francais openOutputFolder outputFolderSel setOuputFolder duzoravStatus)
  for name in "${order[@]}"; do
    press Tab
    last_is "focus $name" || true
  done
  for name in setOuputFolder outputFolderSel openOutputFolder francais about; do
    press shift+Tab
    last_is "focus $name" || true
  done
  press Return
  last_is "about" || true
  press shift+Tab && last_is "focus duzoravStatus" || true
  press shift+Tab && last_is "focus setOuputFolder" || true
  press space
  last_is "choose" || true
  press shift+Tab && last_is "focus outputFolderSel" || true
  press Escape
  sleep 0.3
  kill -0 "$pid" 2>/dev/null || problems+=("Esc in the folder box closed the window")
  press alt+F4
  local status=0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    problems+=("Alt+F4 did not close the window"); kill "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || status=$?
  [ "$status" -eq 0 ] || problems+=("exit status $status")
  if [ ${#problems[@]} -eq 0 ]; then
    say "  keyboard: Esc, Tab, Shift+Tab, Enter, Space and Alt+F4 as a pilot expects ($((SECONDS - started)) s)"
    passed=$((passed + 1))
  else
    printf '  app_keys: %s\n' "${problems[@]}"
    sed 's/^/  app_keys output: /' "$out"
    failed+=("app_keys")
  fi
}

# A second start as a pilot meets it: duzorav.exe started twice from the
# shell, each its own process, with another program's window (Wine's
# notepad) in front of the first. The second must say in a message box, in
# the pilot's language, that the recorder runs (the box is in front and
# takes the keyboard; Enter closes it, as a pilot would) and end with
# status 0 without a window of its own; the first must
# still run, its window the only one of the program, and be the foreground
# window again (brought to the front, not merely left there; asked of Wine
# by app_win32_foreground.exe, since the X focus may go down with the
# destroyed message box). A few seconds.
app_second_start_step() {
  local program="$build/app/duzorav.exe" started=$SECONDS problems=()
  local foreground="$build/tests/app/app_win32_foreground.exe"
  for exe in "$program" "$foreground"; do
    [ -f "$exe" ] || { say "not built: $exe"; failed+=("second_start"); return; }
  done
  program=$(realpath "$program")  # started from its working folder
  local dir="$logs/second-start" first="" second="" notes="" window="" other="" box=""
  rm -rf "$dir"
  mkdir -p "$dir"
  printf '[SETTING]\r\nLanguage=english\r\n' >"$dir/setting.ini"
  # windows_named NAME: the X windows whose title is NAME exactly.
  windows_named() { xdotool search --name "^$1\$" 2>/dev/null || true; }
  (cd "$dir" && exec wine "$program") >"$logs/second-start-1.log" 2>&1 &
  first=$!
  for _ in $(seq 100); do
    window=$(windows_named 'Ventora Duzorav' | head -n1)
    [ -n "$window" ] && break
    sleep 0.1
  done
  if [ -z "$window" ]; then
    problems+=("the first duzorav.exe showed no window")
  else
    wine notepad >/dev/null 2>&1 &
    notes=$!
    for _ in $(seq 100); do
      other=$(xdotool search --name 'Notepad' 2>/dev/null | head -n1) || true
      [ -n "$other" ] && [ "$(xdotool getwindowfocus 2>/dev/null)" = "$other" ] && break
      sleep 0.1
    done
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$other" ] ||
      problems+=("notepad did not take the focus from the first window")
    (cd "$dir" && exec wine "$program") >"$logs/second-start-2.log" 2>&1 &
    second=$!
    for _ in $(seq 100); do
      box=$(windows_named 'Ventora Duzorav' | grep -vx "$window" | head -n1) || true
      [ -n "$box" ] && [ "$(xdotool getwindowfocus 2>/dev/null)" = "$box" ] && break
      sleep 0.1
    done
    if [ -z "$box" ]; then
      problems+=("the second start showed no message box")
    else
      # The box in front, in the pilot's language (setting.ini: English).
      local shown
      shown=$(wine "$foreground" 2>/dev/null | tr -d '\r')
      [ "$(head -n1 <<<"$shown")" = "#32770 Ventora Duzorav" ] &&
        grep -qx 'text: Ventora Duzorav is already running: its window records the flight.' \
          <<<"$shown" || problems+=("the message box in front is not the expected one: $shown")
      xdotool key Return
    fi
    local status=0
    for _ in $(seq 50); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$second" 2>/dev/null; then
      problems+=("the second start did not end"); kill "$second" 2>/dev/null || true
    fi
    wait "$second" 2>/dev/null || status=$?
    [ "$status" -eq 0 ] || problems+=("the second start ended with status $status")
    kill -0 "$first" 2>/dev/null || problems+=("the first recorder ended")
    local left
    left=$(windows_named 'Ventora Duzorav' | tr '\n' ' ')
    [ "$left" = "$window " ] || problems+=("windows of the program after the second start: '$left', not '$window '")
    # In front as Windows counts it: the desktop's foreground window.
    local front=""
    for _ in $(seq 10); do
      front=$(wine "$foreground" 2>/dev/null | tr -d '\r' | head -n1)
      [ "$front" = "VentoraDuzoravForm Ventora Duzorav" ] && break
      sleep 0.2
    done
    [ "$front" = "VentoraDuzoravForm Ventora Duzorav" ] ||
      problems+=("the first window is not in front (the foreground window is '$front')")
  fi
  for pid in $notes $first; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ ${#problems[@]} -eq 0 ]; then
    say "  second start: message box, Enter, ended; the first window in front ($((SECONDS - started)) s)"
    passed=$((passed + 1))
  else
    printf '  second_start: %s\n' "${problems[@]}"
    failed+=("second_start")
  fi
}

# prefix_pids PATTERN: the processes of this run's Wine prefix whose command
# line matches PATTERN (another user of the machine may run the same
# programs under a prefix of his own).
prefix_pids() {
  local pid
  for pid in $(pgrep -f "$1" 2>/dev/null); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" &&
      echo "$pid"
  done
  return 0
}

# A report opened as a pilot opens it, through the association the installer
# made: `start` hands it to the shell, which runs the installed
# `rptdecode.exe --open "%1"` (from a folder with a space in its name) on a
# report whose folder and name hold spaces and a comma; the flight's page
# must appear in the page cache (%LOCALAPPDATA%\VentoraDuzorav\pages).
# Wine's HKEY_CLASSES_ROOT is HKLM\Software\Classes alone (Windows merges the
# user's HKCU\Software\Classes over it; Wine bug 14771), so the user's two
# keys are copied there for the step, as they are, and removed after. A
# prefix made without mshtml has no .html type: it gets the one every
# Windows has, whose command under Wine is winebrowser, told here to run
# `true`, so that no browser starts on this display. Part of the installer
# stage (its `problems`), a few seconds.
open_report_step() {
  local folder="$logs/Mes vols" pages report json size added=() began=$SECONDS
  pages=$(winepath -u "$local_app\\VentoraDuzorav\\pages" 2>/dev/null)
  report="$folder/Vol du 5 janvier, LFPN.rpt"
  rm -rf "$folder" "$pages"
  mkdir -p "$folder"
  json='{"start_rec":{"Acft":"Robin DR400 Open Check","Duzorav":"V1.3"},"tracks":[{"TS":1704446100,"Lat":49.0097,"Lon":2.5479}]}'
  printf '%s' "$json" | gzip -n | openssl enc -aes-256-cbc -K "$report_key" -iv "$report_iv" -out "$report"
  size=$(stat -c %s "$report")
  local key
  for key in .rpt VentoraDuzorav.Report; do
    if ! wine reg query "HKLM\\Software\\Classes\\$key" >/dev/null 2>&1; then
      wine reg copy "HKCU\\Software\\Classes\\$key" "HKLM\\Software\\Classes\\$key" /s /f \
        >/dev/null 2>&1 && added+=("$key")
    fi
  done
  if ! wine reg query 'HKLM\Software\Classes\.html' >/dev/null 2>&1; then
    wine reg add 'HKLM\Software\Classes\.html' /ve /d htmlfile /f >/dev/null 2>&1 && added+=(.html)
  fi
  wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d true /f >/dev/null 2>&1 || true
  timeout -k 5 30 wine cmd /c start "" "$(winepath -w "$report")" >"$logs/open-report.log" 2>&1 ||
    problems+=("start \"\" REPORT.rpt failed: $(tr -d '\r' <"$logs/open-report.log" | head -n 2)")
  local page="" shown=""
  for _ in $(seq 300); do
    page=$(ls "$pages"/"Vol du 5 janvier, LFPN-$size-"*.html 2>/dev/null | head -n1) || true
    [ -n "$page" ] && break
    sleep 0.1
  done
  if [ -z "$page" ]; then
    problems+=("opened through its association, the report gave no page in $pages")
  elif ! grep -q 'Robin DR400 Open Check' "$page"; then
    problems+=("the page in the cache is not the flight's: $page")
  else
    shown=yes
  fi
  # The reader ends by itself once the page is handed on; one still there
  # after a few seconds waits on a message box (nothing could show the page).
  local left=""
  for _ in $(seq 50); do
    left=$(prefix_pids 'rptdecode\.exe|winebrowser\.exe')
    [ -z "$left" ] && break
    sleep 0.1
  done
  if [ -n "$left" ]; then
    problems+=("still running after the open: $(ps -o args= -p "${left//$'\n'/,}" | tr '\n' ';')")
    kill $left 2>/dev/null || true
  fi
  for key in "${added[@]}"; do
    wine reg delete "HKLM\\Software\\Classes\\$key" /f >/dev/null 2>&1 || true
  done
  wine reg delete 'HKCU\Software\Wine\WineBrowser' /v Browsers /f >/dev/null 2>&1 || true
  [ -n "$shown" ] && say "  a report opened through its association: its page is in the page cache ($((SECONDS - began)) s)"
  rm -rf "$folder" "$pages"
}

# The pilots' installer (scripts/package-win.sh, from this build's programs,
# stripped): a silent install per user, the program started through its
# Start-menu shortcut (it runs in the per-user data folder), and a silent
# uninstall that takes the program, its shortcut and its registry entries
# and leaves the reports. About 30 s with the package.
app_installer_stage() {
  local started=$SECONDS problems=()
  if ! FR_PACKAGE_BUILD="$build" FR_JOBS="$jobs" bash scripts/package-win.sh \
      >"$logs/package.log" 2>&1; then
    say "package-win.sh failed"; tail -n 20 "$logs/package.log" >&2; failed+=("installer"); return
  fi
  local setup
  setup=$(ls "$build"/duzorav-*-setup.exe | head -n1)
  local version=${setup##*/duzorav-}; version=${version%-setup.exe}
  local local_app start_menu inst data
  local_app=$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
  start_menu=$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')'\Microsoft\Windows\Start Menu\Programs'
  inst=$(winepath -u "$local_app\\Programs\\Ventora Duzorav" 2>/dev/null)
  data=$(winepath -u "$local_app\\Ventora Duzorav" 2>/dev/null)
  rm -rf "$inst" "$data"
  local uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VentoraDuzorav'
  local command_key='HKCU\Software\Classes\VentoraDuzorav.Report\shell\open\command'

  timeout -k 5 60 wine "$setup" /S >"$logs/setup.log" 2>&1 || problems+=("setup /S failed")
  for file in duzorav.exe rptdecode.exe xpbridge.exe uninstall.exe README.txt LISEZ-MOI.txt; do
    [ -f "$inst/$file" ] || problems+=("not installed: $file")
  done
  local bridge_link="$start_menu\\X-Plane bridge.lnk"
  [ -f "$(winepath -u "$bridge_link" 2>/dev/null)" ] || problems+=("no Start-menu entry X-Plane bridge")
  wine reg query "$uninstall_key" /v DisplayVersion 2>/dev/null | grep -q "$version" ||
    problems+=("no DisplayVersion $version in $uninstall_key")
  wine reg query "$uninstall_key" /v Publisher 2>/dev/null | grep -q "Ventora Duzorav team" ||
    problems+=("no Publisher in $uninstall_key")
  wine reg query "$command_key" 2>/dev/null | grep -q 'rptdecode.exe" --open "%1"' ||
    problems+=(".rpt is not opened with rptdecode.exe --open")
  wine reg query 'HKCU\Software\Classes\.rpt' 2>/dev/null | grep -q VentoraDuzorav.Report ||
    problems+=(".rpt is not registered for the user")
  open_report_step


  # Started through its shortcut, the program runs in the per-user data
  # folder: its default reports folder appears there.
  local link="$start_menu\\Ventora Duzorav.lnk"
  [ -f "$(winepath -u "$link" 2>/dev/null)" ] || problems+=("no Start-menu shortcut")
  wine start "$link" >/dev/null 2>&1 || problems+=("the shortcut does not start")
  local up=0
  for _ in $(seq 100); do
    if [ -d "$data/reports" ]; then up=1; break; fi
    sleep 0.1
  done
  [ "$up" = 1 ] || problems+=("started from its shortcut, the program made no $data/reports")
  wine taskkill /im duzorav.exe >/dev/null 2>&1 || true
  local running
  for _ in $(seq 50); do
    running=$(prefix_pids 'Ventora Duzorav.duzorav\.exe')
    [ -z "$running" ] && break
    sleep 0.1
  done
  if [ -n "$running" ]; then
    problems+=("the program did not close"); kill $running 2>/dev/null || true
  fi

  # A flight's report, then the uninstall: the report stays.
  mkdir -p "$data/reports"
  printf 'report' >"$data/reports/20240105090703.rpt"
  timeout -k 5 60 wine "$inst/uninstall.exe" /S >"$logs/uninstall.log" 2>&1 ||
    problems+=("uninstall.exe /S failed")
  for _ in $(seq 100); do [ -e "$inst" ] || break; sleep 0.1; done
  [ -e "$inst" ] && problems+=("$inst is still there after the uninstall")
  wine reg query "$uninstall_key" >/dev/null 2>&1 && problems+=("$uninstall_key left behind")
  wine reg query 'HKCU\Software\Classes\VentoraDuzorav.Report' >/dev/null 2>&1 &&
    problems+=("the report type is left behind")
  [ -f "$(winepath -u "$link" 2>/dev/null)" ] && problems+=("the shortcut is left behind")
  [ -f "$(winepath -u "$bridge_link" 2>/dev/null)" ] && problems+=("X-Plane bridge is left behind")
  [ -f "$data/reports/20240105090703.rpt" ] || problems+=("the uninstall removed the reports")
  rm -rf "$data"
  if [ ${#problems[@]} -eq 0 ]; then
    say "  installer: silent install, started from its shortcut, silent uninstall keeping the reports ($((SECONDS - started)) s)"
    passed=$((passed + 1))
  else
    printf '  installer: %s\n' "${problems[@]}"
    failed+=("installer")
  fi
}

# --- 7. The window program: duzorav.exe and its Win32 view ------------------
# app_win32_tests.exe: the settings file through the private-profile
# functions (a Unicode report folder in setting.ini and back), the window
# driven by the presenter and by posted progress messages (texts read back
# with GetWindowTextW), and duzorav.exe as its own process ended by the end
# of the session and by its close button. FR_WINE_SHOTS=DIR also saves
# pictures of the window in French and English (window-win-fr.png,
# window-win-en.png, and window-win-long-<fr|en>-<96|144>.png with the
# longest status text at 96 and 144 DPI) into DIR.
# bmp_to_png IN.bmp OUT.png [GEOMETRY]: a 24-bit screen picture as PNG, cut
# to xdotool's "--shell" geometry (X, Y, WIDTH, HEIGHT) when one is given.
bmp_to_png() {
  python3 - "$1" "$2" "${3:-}" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
offset = struct.unpack_from("<I", data, 10)[0]
width, height = struct.unpack_from("<ii", data, 18)
stride = (width * 3 + 3) & ~3
box = dict(line.split("=", 1) for line in sys.argv[3].split() if "=" in line)
left, top = int(box.get("X", 0)), int(box.get("Y", 0))
right = min(width, left + int(box.get("WIDTH", width)))
bottom = min(height, top + int(box.get("HEIGHT", height)))
rows = []
for y in range(top, bottom):  # bottom-up 24-bit BGR rows
    line = data[offset + (height - 1 - y) * stride:][left * 3:right * 3]
    rgb = bytearray(len(line))
    rgb[0::3], rgb[1::3], rgb[2::3] = line[2::3], line[1::3], line[0::3]
    rows.append(b"\0" + bytes(rgb))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
open(sys.argv[2], "wb").write(
    b"\x89PNG\r\n\x1a\n"
    + chunk(b"IHDR", struct.pack(">IIBBBBB", right - left, bottom - top, 8, 2, 0, 0, 0))
    + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
PY
}

# FR_WINE_SHOTS=DIR: pictures of the installer's pages (installer-1.png ...)
# into DIR: welcome, components, folder (each left with the Enter key) and
# the finish page after the install; the installer is then ended there and
# the install taken away.
installer_pictures() {
  local setup shots="$logs/installer-shots" win="" page
  local shots_exe="$build/tests/app/app_win32_screenshot.exe"
  setup=$(ls "$build"/duzorav-*-setup.exe 2>/dev/null | head -n1)
  [ -n "$setup" ] || return 0
  mkdir -p "$shots"
  wine "$setup" >/dev/null 2>&1 &
  local pid=$!
  for _ in $(seq 100); do
    win=$(xdotool search --name "^Ventora Duzorav .* Setup$" 2>/dev/null | head -n1)
    [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { say "installer pictures: no installer window"; kill "$pid"; return 0; }
  local geometry x y
  geometry=$(xdotool getwindowgeometry --shell "$win")
  x=$(sed -n 's/^X=//p' <<<"$geometry"); y=$(sed -n 's/^Y=//p' <<<"$geometry")
  xdotool mousemove $((x + 5)) $((y + 5))
  for page in 1 2 3 4; do
    sleep 1.5
    [ "$page" = 4 ] && sleep 2  # the install itself
    wine "$shots_exe" --screen "$(winepath -w "$shots/installer-$page.bmp")" >/dev/null 2>&1 || true
    [ "$page" = 4 ] || xdotool key Return
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  for page in 1 2 3 4; do
    [ -f "$shots/installer-$page.bmp" ] || continue
    bmp_to_png "$shots/installer-$page.bmp" "$FR_WINE_SHOTS/installer-$page.png" "$geometry"
  done
  local local_app
  local_app=$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
  wine "$local_app\\Programs\\Ventora Duzorav\\uninstall.exe" /S >/dev/null 2>&1 || true
  say "installer pictures in $FR_WINE_SHOTS"
}

app_window_stage() {
  local tests="$build/tests/app/app_win32_tests.exe"
  local shots="$build/tests/app/app_win32_screenshot.exe"
  if [ ! -f "$tests" ]; then
    say "window tests not built ($tests)"
    failed+=("app_win32")
    return
  fi
  say "the window program (Win32 view, settings, duzorav.exe)"
  # Without a window manager Wine waits 2 s for every managed window to be
  # withdrawn, and draws no caption; unmanaged windows it draws itself.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1 || true
  run_test app_win32 180 "$tests"
  app_keys_stage
  app_second_start_step
  app_installer_stage
  if [ -n "${FR_WINE_SHOTS:-}" ] && [ -f "$shots" ]; then
    mkdir -p "$FR_WINE_SHOTS"
    local bmp="$logs/shots"
    mkdir -p "$bmp"
    if timeout -k 5 60 wine "$shots" "$(winepath -w "$bmp")" >"$logs/shots.log" 2>&1; then
      for picture in "$bmp"/*.bmp; do
        local name=${picture##*/}
        bmp_to_png "$picture" "$FR_WINE_SHOTS/${name%.bmp}.png"
      done
      say "window pictures in $FR_WINE_SHOTS"
      installer_pictures
    else
      say "window pictures failed (see $logs/shots.log)"
      failed+=("app_win32_screenshot")
    fi
  fi
}
app_window_stage

# --- 8. simemu.exe playing a scenario, one client watching it -------------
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
# The recorder (the same platform-free source as on Linux) and the bundled
# scenarios flown through it, under virtual time: a few seconds.
for suite in recorder/recorder_snapshot_tests recorder/recorder_loop_tests \
  recorder/recorder_phases_tests recorder/recorder_landing_tests landing/landing_tests \
  tools/tools_scenario_test tools/tools_scenario_flight_test; do
  if [ -f "$build/tests/$suite.exe" ]; then
    run_test "$(basename "$suite")" 180 "$build/tests/$suite.exe"
  fi
done

# --- 9. The circuit flights of the Windows recorder (scripts/wine-flight.sh)
# Self-contained: each has its own METAR service and its own Linux reference
# flight; this script's display. Three flights side by side (they mostly
# wait): simemu.exe in this prefix, and X-Plane 12 and 11 through
# xpbridge.exe, each in a copy of the prefix, since one user session holds
# one recorder. Exit 77: no recorder program built.
say "the circuit flights of the Windows recorder: simemu.exe, X-Plane 12 and 11 through xpbridge.exe (about 4 minutes)"
# The Linux side of all three, built once here (side by side they would
# build in one folder at once).
flight_host=${FR_WINE_HOST_BUILD:-build/wine-host}
flight_host_ok=1
if [ ! -f "$flight_host/CMakeCache.txt" ]; then
  cmake -S . -B "$flight_host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFR_BUILD_APP=OFF -DFR_BUILD_BENCH=OFF >"$logs/flight-host.log" 2>&1 || flight_host_ok=0
fi
if [ "$flight_host_ok" = 1 ] && ! cmake --build "$flight_host" -j "$jobs" --target simemu \
    duzorav-headless metar-test-server xpemu xpbridge >>"$logs/flight-host.log" 2>&1; then
  flight_host_ok=0
fi
[ "$flight_host_ok" = 1 ] ||
  { say "building the flights' Linux side failed"; tail -n 20 "$logs/flight-host.log" >&2; }
flight_pids=()
flight_sims=(simemu xp12 xp11)
[ "$flight_host_ok" = 1 ] || { failed+=("flights"); flight_sims=(); }
for sim in "${flight_sims[@]}"; do
  prefix=$WINEPREFIX
  if [ "$sim" != simemu ]; then
    prefix="$root/$build/wineprefix-$sim"
    rm -rf "$prefix"
    cp -a "$WINEPREFIX" "$prefix"
  fi
  WINEPREFIX="$prefix" FR_FLIGHT_SIM=$sim FR_WINE_SESSION=1 FR_WINE_BUILD="$build" \
    FR_FLIGHT_HOST_BUILT=1 FR_JOBS="$jobs" bash scripts/wine-flight.sh >"$logs/flight-$sim.log" 2>&1 &
  flight_pids+=($!)
done
for i in "${!flight_sims[@]}"; do
  sim=${flight_sims[$i]}
  flight=0
  wait "${flight_pids[$i]}" || flight=$?
  sed 's/^/  /' "$logs/flight-$sim.log"
  if [ "$flight" -eq 0 ]; then
    passed=$((passed + 1))
  elif [ "$flight" -eq 77 ]; then
    say "circuit flight ($sim) skipped: no Windows recorder program is built"
  else
    failed+=("flight-$sim")
  fi
  if [ "$sim" != simemu ]; then
    WINEPREFIX="$root/$build/wineprefix-$sim" timeout 20 wineserver -k >/dev/null 2>&1 || true
    rm -rf "$root/$build/wineprefix-$sim"
  fi
done

# --- 10. Result -----------------------------------------------------------
if [ ${#failed[@]} -eq 0 ]; then
  say "PASSED: $passed test runs under Wine (logs in $logs)"
  exit 0
fi
say "FAILED: ${failed[*]} ($passed passed; logs in $logs)"
exit 1
