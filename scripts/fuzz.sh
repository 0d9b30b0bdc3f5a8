#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/, clang, a separate build directory
# build/fuzz) and runs each for a bounded time on a copy of its seed corpus,
# so the repository is never modified. Any crash, leak, sanitizer report or
# broken invariant fails the target. One line per target, then
# "N passed, M failed"; the exit status is 0 only when every target passed.
#
#   scripts/fuzz.sh                 20 s per target (FR_FUZZ_SECONDS overrides)
#   scripts/fuzz.sh 600             ten minutes per target
#   scripts/fuzz.sh 60 fuzz_json    one target
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${FR_FUZZ_SECONDS:-20}}
shift || true
build=build/fuzz
work=$build/fuzz-run

if ! CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFR_BUILD_FUZZ=ON -DFR_BUILD_TESTS=OFF -DFR_BUILD_APP=OFF -DFR_BUILD_BENCH=OFF \
  -DFR_FETCH_MAP_ASSETS=OFF >"$build.configure.log" 2>&1; then
  cat "$build.configure.log"
  echo "fuzz: configure failed"
  exit 1
fi
rm -f "$build.configure.log"
if ! cmake --build "$build" --target fuzz -j "$(nproc)"; then
  echo "fuzz: build failed"
  exit 1
fi

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

# The fuzzers report through their own exit status; sanitizer options are
# libFuzzer's defaults (leaks detected, first error fatal).
unset ASAN_OPTIONS UBSAN_OPTIONS
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

passed=0
failed=0
for t in "${targets[@]}"; do
  exe=$build/fuzz/$t
  dir=$work/$t
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/artifacts" "$dir/tmp"
  if [ ! -x "$exe" ]; then
    echo "$t: FAILED (no such fuzzer)"
    failed=$((failed + 1))
    continue
  fi
  [ -d "fuzz/corpus/$t" ] && cp fuzz/corpus/"$t"/* "$dir/corpus/"
  seeds=$(ls "$dir/corpus" | wc -l)
  start=$(date +%s)
  TMPDIR=$(realpath "$dir/tmp") "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "$dir/corpus" >"$dir/log.txt" 2>&1
  rc=$?
  took=$(($(date +%s) - start))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log.txt" | tail -1)
  if [ "$rc" -eq 0 ]; then
    echo "$t: PASSED (${runs:-?} runs in ${took} s, corpus ${seeds} -> $(ls "$dir/corpus" | wc -l) inputs)"
    passed=$((passed + 1))
  else
    crash=$(ls "$dir/artifacts" 2>/dev/null | head -1)
    echo "$t: FAILED (exit $rc after ${runs:-?} runs; input: $dir/artifacts/${crash:-none}; log: $dir/log.txt)"
    grep -m3 -E "invariant broken|ERROR: |runtime error" "$dir/log.txt" | sed 's/^/    /'
    failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
