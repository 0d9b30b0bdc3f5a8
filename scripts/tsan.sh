#!/usr/bin/env bash
# ThreadSanitizer stage: builds only the test programs that run more than one
# thread or process (window and worker, the loop on its own thread, the
# emulator's server threads and two-process exchanges, the loopback METAR
# servers, the end-to-end runs with simemu and duzorav-headless, and the
# window program duzorav itself recording a whole flight from simemu) with
# -fsanitize=thread and runs them. Any report stops the program that made it
# (halt_on_error=1), which fails the stage.
#
#   bash scripts/tsan.sh            # build/tsan, all of it
#   FR_TSAN_NO_E2E=1 bash ...       # without the real-time flights
#
# The end-to-end runs and the window's flight play their scenarios in real
# time (up to 3.5 minutes); they start first, in the background, and the
# other programs run meanwhile. The whole stage took 4 min 48 s from an
# empty build folder on 2 quiet cores: 78 s of build, 3.5 min of runs.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/tsan
jobs="${FR_JOBS:-$(nproc)}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFR_TSAN=ON \
  -DFR_BUILD_BENCH=OFF -DFR_FETCH_FONTS=OFF -DFR_FETCH_MAP_ASSETS=OFF >/dev/null

targets=(app_tests recorder_loop_tests simlink_tests simlink_served_test weather_tests xpbridge_tests)
if [ "${FR_TSAN_NO_E2E:-0}" != "1" ]; then
  targets+=(e2e_test duzorav simemu)
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp"
export QT_QPA_PLATFORM=offscreen

logs=$(mktemp -d /tmp/fr_tsan_XXXXXX)
trap 'rm -rf "$logs"' EXIT
failed=()

# The end-to-end cases each wait on real processes; run them side by side.
e2e_pids=()
e2e_names=()
if [ "${FR_TSAN_NO_E2E:-0}" != "1" ]; then
  # Full names, suite included (a parameterised case is "Prefix/Suite.Case/Name");
  # its log file is named without the slashes.
  for name in $("$build/tests/e2e/e2e_test" --gtest_list_tests |
    awk '/^[^ ]/{suite=$1} /^  /{print suite $1}'); do
    "$build/tests/e2e/e2e_test" --gtest_filter="$name" >"$logs/e2e_${name//\//_}.log" 2>&1 &
    e2e_pids+=($!)
    e2e_names+=("e2e_test $name")
  done
  # The window program (offscreen) records circuit.scn from simemu: the
  # window thread applies the loop's reports and reads the shared counters
  # while the worker records, writes the report and asks the program to end.
  (
    dir="$logs/window"
    mkdir -p "$dir/run" "$dir/work"
    chmod 700 "$dir/run"
    export XDG_RUNTIME_DIR="$dir/run"
    "$build/tools/simemu/simemu" --scenario tools/simemu/scenarios/circuit.scn \
      --exit-after-end 2>"$dir/simemu.log" &
    sim=$!
    for _ in $(seq 200); do
      [ -S "$dir/run/fsuipc/UIPCMAIN" ] && break
      sleep 0.05
    done
    app=$(realpath "$build/app/duzorav")
    rc=0
    # Its METAR requests go to a closed local port (libcurl honours
    # https_proxy): nothing leaves the machine, the failure sentence is kept.
    (cd "$dir/work" && https_proxy=http://127.0.0.1:9 exec timeout 300 "$app") || rc=$?
    wait "$sim" || rc=$((rc == 0 ? 100 : rc))
    cat "$dir/simemu.log"
    ls "$dir/work/reports"
    # The program ends itself after the report with exit status 0; a report
    # file is there.
    [ "$rc" -eq 0 ] && ls "$dir/work/reports"/*.rpt >/dev/null
  ) >"$logs/window.log" 2>&1 &
  e2e_pids+=($!)
  e2e_names+=("duzorav recording circuit.scn")
fi

run() {
  local label=$1
  shift
  local log="$logs/$(echo "$label" | tr -c 'A-Za-z0-9_\n' _).log"
  local start=$SECONDS
  if "$@" >"$log" 2>&1; then
    echo "TSan clean: $label ($((SECONDS - start)) s, $(grep -c '^\[       OK \]' "$log") cases)"
  else
    echo "TSan FAILED: $label"
    cat "$log"
    failed+=("$label")
  fi
}

# The window, its worker and the recording loop in the worker.
run app_tests "$build/tests/app/app_tests"
# The loop on its own thread, cancelled and watched from another; the other
# cases of this program run on one thread under virtual time.
run "recorder_loop_tests LoopThread.*" "$build/tests/recorder/recorder_loop_tests" \
  --gtest_filter='LoopThread.*'
# The emulator's server threads, two client processes, the served link.
run simlink_tests "$build/tests/simlink/simlink_tests"
run simlink_served_test "$build/tests/simlink_served/simlink_served_test"
# The loopback HTTP(S) server thread against libcurl.
run weather_tests "$build/tests/weather/weather_tests"
# The X-Plane bridge: its UDP thread, its publishing loop and the served
# module, read by the recorder's link.
run xpbridge_tests "$build/tests/xpbridge/xpbridge_tests"

for i in "${!e2e_pids[@]}"; do
  if wait "${e2e_pids[$i]}"; then
    echo "TSan clean: ${e2e_names[$i]}"
  else
    echo "TSan FAILED: ${e2e_names[$i]}"
    case "${e2e_names[$i]}" in
      e2e_test*)
        name=${e2e_names[$i]#e2e_test }
        cat "$logs/e2e_${name//\//_}.log"
        ;;
      *) cat "$logs/window.log" ;;
    esac
    failed+=("${e2e_names[$i]}")
  fi
done

if [ "${#failed[@]}" -ne 0 ]; then
  echo "ThreadSanitizer: ${#failed[@]} program(s) failed: ${failed[*]}"
  exit 1
fi
echo "ThreadSanitizer: all clean"
