#!/usr/bin/env bash
# Times the HTML page of the 24-hour report (43,200 track samples, 2,000
# events): `rptdecode --html` from the .rpt to the page, then the page in
# headless Chromium, where the page's script records, in data-fr-ready-ms,
# the milliseconds from the start of loading to the end of drawing (map,
# profiles and handlers in place: the page is interactive).
#
#   bash bench/html_page.sh [RUNS]       # default 5 runs of each
#
# Builds day_report and rptdecode in build/bench (Release, no sanitizers).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build=build/bench
runs="${1:-5}"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFR_BUILD_BENCH=ON \
  -DFR_FETCH_FONTS=OFF >/dev/null
cmake --build "$build" -j "${FR_JOBS:-2}" --target day_report rptdecode >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
report="$("$build/bench/day_report" "$work")"
page="$work/day.html"
browser="$(command -v chromium || command -v chromium-browser || command -v google-chrome)"

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "report: $(stat -c %s "$report") bytes"
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  "$build/flightview/rptdecode" --html "$page" "$report"
  echo $(( ($(date +%s%N) - start) / 1000000 ))
done >"$work/write.txt"
echo "page: $(stat -c %s "$page") bytes"
echo "rptdecode --html, ms (each run): $(tr '\n' ' ' <"$work/write.txt")"
echo "rptdecode --html, median ms: $(median <"$work/write.txt")"

for i in $(seq "$runs"); do
  "$browser" --headless --no-sandbox --disable-gpu --no-first-run --window-size=1200,1600 \
    --user-data-dir="$work/profile$i" --dump-dom "file://$page" 2>/dev/null >"$work/dom.html"
  grep -o 'data-fr-timing="[^"]*"' "$work/dom.html" >&2 || true
  grep -o 'data-fr-ready-ms="[0-9]*"' "$work/dom.html" | grep -o '[0-9]*' || echo 999999
done >"$work/ready.txt"
echo "Chromium, load to interactive, ms (each run): $(tr '\n' ' ' <"$work/ready.txt")"
echo "Chromium, load to interactive, median ms: $(median <"$work/ready.txt")"
echo "load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
