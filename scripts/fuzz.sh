#!/usr/bin/env bash
# Builds the libFuzzer target (clang, -DKESTRIN_FUZZ=ON) in build-fuzz and
# fuzzes whole runs of kestrin_ for a bounded time over a copy of the seed
# corpus fuzz/corpus. Fails on any finding (crash, sanitizer report, failed
# check, timeout, leak, out-of-memory) and prints libFuzzer's final figures:
# executions per second, total executions, coverage (cov: edges of the core,
# ft: features).
#
# Usage: scripts/fuzz.sh [seconds]        (default 90)
# Environment:
#   JOBS          build parallelism (default nproc)
#   FUZZ_WORKERS  fuzzing processes run side by side (default 1)
#   FUZZ_OUT      where findings and the grown corpus are kept (default
#                 build-fuzz/fuzz-out); a finding is FUZZ_OUT/artifacts/crash-*,
#                 replayed with build-fuzz/fuzz/kestrin_fuzz FILE
#   MERGE=1       afterwards, merge the new inputs that add coverage into
#                 fuzz/corpus (to grow the seed corpus by hand)
#   COVERAGE=1    afterwards, build a clang source-coverage replay and print
#                 the line coverage of the core reached by the final corpus
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_TO_RUN=${1:-90}
JOBS=${JOBS:-$(nproc)}
WORKERS=${FUZZ_WORKERS:-1}
BUILD_DIR=build-fuzz
OUT=$(realpath -m "${FUZZ_OUT:-$BUILD_DIR/fuzz-out}")

command -v clang++ >/dev/null || { echo "clang++ not found (apt-get install clang)" >&2; exit 2; }
runtime=$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a)
if [ ! -f "$runtime" ]; then
  echo "libFuzzer runtime missing ($runtime); on Debian: apt-get install libclang-rt-14-dev" >&2
  exit 2
fi

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DKESTRIN_FUZZ=ON \
  -DKESTRIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"$JOBS" --target kestrin_fuzz >/dev/null
FUZZER=$PWD/$BUILD_DIR/fuzz/kestrin_fuzz

rm -rf "$OUT"
mkdir -p "$OUT/corpus" "$OUT/artifacts" "$OUT/logs"
cp fuzz/corpus/* "$OUT/corpus/" 2>/dev/null || true
seeds=$(find "$OUT/corpus" -type f | wc -l)
echo "fuzzing for ${SECONDS_TO_RUN}s with $WORKERS worker(s) from $seeds seed inputs"

flags=(-max_total_time="$SECONDS_TO_RUN" -timeout=10 -rss_limit_mb=2048 -max_len=4096
       -print_final_stats=1 -artifact_prefix="$OUT/artifacts/")
status=0
if [ "$WORKERS" -gt 1 ]; then
  (cd "$OUT/logs" && "$FUZZER" "${flags[@]}" -jobs="$WORKERS" -workers="$WORKERS" \
     "$OUT/corpus" >"$OUT/logs/main.log" 2>&1) || status=$?
else
  "$FUZZER" "${flags[@]}" "$OUT/corpus" >"$OUT/logs/fuzz-0.log" 2>&1 || status=$?
fi

# libFuzzer's final figures, per process.
total_execs=0
total_rate=0
for log in "$OUT"/logs/fuzz-*.log; do
  [ -f "$log" ] || continue
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
  cov=$(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.*ft: ([0-9]+).*/\1/p' <<<"$last")
  execs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$log" | tail -1)
  rate=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+)/\1/p' "$log" | tail -1)
  echo "$(basename "$log" .log): exec/s ${rate:-?}, total execs ${execs:-?}, cov: ${cov:-?}, ft: ${ft:-?}"
  total_execs=$((total_execs + ${execs:-0}))
  total_rate=$((total_rate + ${rate:-0}))
done
echo "total: exec/s $total_rate, execs $total_execs, corpus $(find "$OUT/corpus" -type f | wc -l) inputs"

findings=$(find "$OUT/artifacts" -type f | wc -l)
if [ "$status" -ne 0 ] || [ "$findings" -gt 0 ]; then
  echo "FUZZING FOUND A PROBLEM (exit status $status, $findings artifact(s) in $OUT/artifacts):"
  for log in "$OUT"/logs/*.log; do
    grep -E 'ERROR|runtime error|check failed|SUMMARY|Test unit written' "$log" | head -20 || true
  done
  exit 1
fi

if [ "${MERGE:-0}" = 1 ]; then
  before=$(find fuzz/corpus -type f | wc -l)
  "$FUZZER" -merge=1 -max_len=4096 fuzz/corpus "$OUT/corpus" >"$OUT/logs/merge.log" 2>&1
  echo "merged into fuzz/corpus: $before -> $(find fuzz/corpus -type f | wc -l) inputs"
fi

if [ "${COVERAGE:-0}" = 1 ]; then
  command -v llvm-profdata >/dev/null && command -v llvm-cov >/dev/null || {
    echo "COVERAGE=1 needs llvm-profdata and llvm-cov (package llvm)" >&2; exit 2; }
  cov_dir=$BUILD_DIR-coverage
  CC=clang CXX=clang++ cmake -S . -B "$cov_dir" -DCMAKE_BUILD_TYPE=Release -DKESTRIN_BUILD_TESTS=OFF \
    "-DCMAKE_CXX_FLAGS=-fprofile-instr-generate -fcoverage-mapping" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate" \
    "-DCMAKE_SHARED_LINKER_FLAGS=-fprofile-instr-generate" >/dev/null
  cmake --build "$cov_dir" -j"$JOBS" --target kestrin_fuzz_replay >/dev/null
  rm -f "$cov_dir"/*.profraw
  LLVM_PROFILE_FILE="$PWD/$cov_dir/replay-%p.profraw" "$cov_dir/fuzz/kestrin_fuzz_replay" \
    "$OUT/corpus" >/dev/null
  llvm-profdata merge -o "$cov_dir/replay.profdata" "$cov_dir"/*.profraw
  lib=$(find "$cov_dir" -maxdepth 1 -name 'libkestrin.so.*.*' | head -1)
  echo "line coverage of the core reached by the corpus:"
  llvm-cov report "$lib" -instr-profile="$cov_dir/replay.profdata" \
    driver lmatrix cauchy subspace linesearch report kernels | tail -n +1
fi
echo "no findings"
