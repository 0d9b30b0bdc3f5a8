#!/usr/bin/env bash
# Installs what the tests need, builds every module and test with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test;
# then the threaded tests under ThreadSanitizer (scripts/tsan.sh), unless
# FR_NO_TSAN=1; then every fuzzer for a bounded time (scripts/fuzz.sh),
# unless FR_NO_FUZZ=1; then the Windows build of the simulator link under Wine
# (scripts/wine-tests.sh), unless FR_NO_WINE=1.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFR_SANITIZE=ON -DFR_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
native=0
# The real-time cases (label e2e) spend their minutes waiting on real
# processes that poll every 180 ms: they run side by side in the background,
# all at once, while the other suites share the cores. Their output follows
# the other suites' summary.
e2e_log=$(mktemp /tmp/fr_e2e_XXXXXX.log)
ctest --test-dir "$build" --output-on-failure -L e2e -j "${FR_E2E_JOBS:-16}" >"$e2e_log" 2>&1 &
e2e_pid=$!
ctest --test-dir "$build" --output-on-failure -LE e2e -j "$(nproc)" || native=$?
e2e=0
wait "$e2e_pid" || e2e=$?
echo
echo "== Real-time end-to-end cases (label e2e), run side by side =="
cat "$e2e_log"
rm -f "$e2e_log"
[ "$native" -ne 0 ] || native=$e2e

tsan=0
if [ "${FR_NO_TSAN:-0}" != "1" ]; then
  echo
  echo "== Threaded tests under ThreadSanitizer (FR_NO_TSAN=1 skips) =="
  bash scripts/tsan.sh || tsan=$?
  [ "$tsan" -eq 0 ] || echo "ThreadSanitizer stage: FAILED (exit $tsan)"
fi

if [ "${FR_NO_FUZZ:-0}" != "1" ]; then
  echo
  echo "== Fuzzing, a bounded time per target (FR_NO_FUZZ=1 skips) =="
  fuzz=0
  bash scripts/fuzz.sh || fuzz=$?
  if [ "$fuzz" -ne 0 ]; then
    echo "Fuzzing stage: FAILED (exit $fuzz)"
    [ "$native" -ne 0 ] || native=$fuzz
  fi
fi

if [ "${FR_NO_WINE:-0}" = "1" ]; then
  [ "$native" -eq 0 ] || exit "$native"
  exit "$tsan"
fi

echo
echo "== Windows build under Wine (FR_NO_WINE=1 skips) =="
wine=0
bash scripts/wine-tests.sh || wine=$?
echo
if [ "$wine" -eq 0 ]; then
  echo "Windows tests under Wine: PASSED"
else
  echo "Windows tests under Wine: FAILED (exit $wine)"
fi
if [ "$native" -ne 0 ]; then
  echo "Native tests: FAILED (see the ctest summary above)"
  exit "$native"
fi
if [ "$tsan" -ne 0 ]; then
  echo "ThreadSanitizer stage: FAILED (see its output above)"
  exit "$tsan"
fi
exit "$wine"
