#!/usr/bin/env bash
# Times `rptdecode --logbook` over a folder of made-up reports and measures
# its peak memory: the first run writes the logbook and every flight's page,
# the second finds the pages up to date and writes the logbook only.
#
#   bash bench/logbook.sh [COUNT]       # default 1000 reports
#
# Builds logbook_reports and rptdecode in build/bench (Release, no sanitizers).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build=build/bench
count="${1:-1000}"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFR_BUILD_BENCH=ON \
  -DFR_FETCH_FONTS=OFF >/dev/null
cmake --build "$build" -j "${FR_JOBS:-2}" --target logbook_reports rptdecode >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/reports" "$work/book"
"$build/bench/logbook_reports" "$work/reports" "$count"

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "reports: $count, $(du -sk "$work/reports" | cut -f1) KiB"
run() {
  /usr/bin/time -f '%e s wall, %M KiB peak resident' \
    "$build/flightview/rptdecode" --logbook "$work/book/logbook.html" "$work/reports" 2>&1 >/dev/null |
    tail -1
}
echo "first run (logbook and every flight page): $(run)"
echo "logbook page: $(stat -c %s "$work/book/logbook.html") bytes; flight pages: $(du -sk "$work/book" | cut -f1) KiB in all"
echo "second run (pages up to date): $(run)"
