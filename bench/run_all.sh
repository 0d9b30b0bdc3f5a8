#!/usr/bin/env bash
# Builds the Release bench build (build/bench: no sanitizers, the benchmarks,
# flight_memory, duzorav and simemu) and runs the earlier benchmarks together
# (exchange against the socket floor, tick cost, report writing against the
# standard-tools pipeline, the X-Plane bridge's work at X-Plane's data
# rate, the flight journal's cost per counted second), then flight_memory, and prints one table of the figures side by
# side. With FR_BENCH_CPU=1 it also runs bench/cpu_usage.sh (about five
# minutes of real time) and bench/xpbridge_usage.sh (80 s).
#
#   bash bench/run_all.sh
#
# Raw results stay in build/bench/results/ (Google Benchmark JSON and logs).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build=build/bench
jobs="${FR_JOBS:-2}"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFR_BUILD_BENCH=ON \
  -DFR_FETCH_FONTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target bench_exchange bench_tick bench_report flight_memory \
  duzorav simemu bench_xpbridge xpemu xpbridge duzorav-headless bench_journal

out="$build/results"
mkdir -p "$out"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)" | tee "$out/machine.txt"

run() {
  local name=$1
  shift
  echo "== $name $*"
  "$build/bench/$name" "$@" --benchmark_out="$out/$name.json" --benchmark_out_format=json \
    >"$out/$name.log" 2>&1
}
run bench_exchange --benchmark_min_time=0.2
run bench_tick --benchmark_repetitions=15 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.2
run bench_report --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
run bench_xpbridge --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.2
run bench_journal --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
echo "== flight_memory"
"$build/bench/flight_memory" | tee "$out/flight_memory.log"
echo "load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out/machine.txt"

echo
python3 "$root/bench/summarize.py" "$out"

if [ "${FR_BENCH_CPU:-0}" = "1" ]; then
  echo
  bash "$root/bench/cpu_usage.sh" "$root/$build" | tee "$out/cpu_usage.log"
  bash "$root/bench/xpbridge_usage.sh" "$root/$build" | tee "$out/xpbridge_usage.log"
fi
