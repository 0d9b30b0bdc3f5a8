#!/usr/bin/env bash
# The program's main job, end to end: installs what is missing, builds the
# program, and records one flight. Where no simulator is running, the bundled
# simulator-module emulator plays the short circuit flight (about four
# minutes: take-off, circuit, landing, then the recorder's two 60-second
# countdowns). The window opens on the display when there is one, and on
# Qt's offscreen platform otherwise. When the program has closed itself, the
# script prints where the report is and a decoded summary of it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

FR_NO_WINE=1 bash scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFR_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target duzorav simemu rptdecode

# The program keeps its settings file and its "reports" folder in its
# working directory.
work="$build/demo"
mkdir -p "$work"
work=$(cd "$work" && pwd)

# A private runtime directory, so the demo never meets a real module.
runtime=$(mktemp -d /tmp/duzorav-demo.XXXXXX)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"

simemu_pid=""
cleanup() {
  if [ -n "$simemu_pid" ]; then kill "$simemu_pid" 2>/dev/null || true; wait "$simemu_pid" 2>/dev/null || true; fi
  rm -rf "$runtime"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  echo "run: no display; the window runs on Qt's offscreen platform"
fi

started=$(date +%s)
echo "run: starting the simulator emulator with the short circuit flight"
"$root/$build/tools/simemu/simemu" --scenario "$root/tools/simemu/scenarios/circuit.scn" &
simemu_pid=$!

# The demo flight is emulated, so by default its METAR requests go through a
# proxy on a closed loopback port: they fail at once and the report holds the
# failure sentence; nothing leaves the machine. FR_DEMO_METAR=1 lets the
# program ask the public METAR service as it does in real use.
if [ "${FR_DEMO_METAR:-0}" != "1" ]; then
  export https_proxy=http://127.0.0.1:9 no_proxy=
fi

echo "run: starting the recorder (it closes itself after the flight; about 4 minutes)"
# Under "set -e" a failing program would end the script before it is told.
status=0
(cd "$work" && "$root/$build/app/duzorav") || status=$?
echo "run: the recorder closed with exit status $status"

report=$(find "$work/reports" -maxdepth 1 -name '*.rpt' -newermt "@$started" 2>/dev/null | sort | tail -n 1)
if [ -z "$report" ]; then
  echo "run: no report was written" >&2
  exit 1
fi
echo "run: report written to $report"
echo "run: decoded summary:"
"$root/$build/flightview/rptdecode" --summary "$report"
