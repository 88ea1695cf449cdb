#!/usr/bin/env bash
# Builds kestrin in Release and runs the whole benchmark suite: the
# microbenchmarks of the hot routines and the end-to-end problems with the
# machine's limits. Results go to $OUT (default $BUILD_DIR/bench-results/):
#   microbench.json / microbench.txt   Google Benchmark output
#   bench.md                           one markdown table per problem group (a row per solver run)
#   bench.csv                          one row per run
# Environment: BUILD_DIR (default build-bench), OUT, JOBS,
#   MICRO_ARGS (extra flags for kestrin-microbench, e.g. --benchmark_filter=cauchy_),
#   BENCH_ARGS (extra flags for kestrin-bench, e.g. "--only rosenbrock").
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build-bench}
OUT=${OUT:-$BUILD_DIR/bench-results}
JOBS=${JOBS:-$(nproc)}

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DKESTRIN_BUILD_BENCH=ON
cmake --build "$BUILD_DIR" -j"$JOBS" --target kestrin-bench
mkdir -p "$OUT"

# The extra flags, split into words (never glob-expanded).
read -r -a micro_args <<<"${MICRO_ARGS:-}"
read -r -a bench_args <<<"${BENCH_ARGS:-}"

if cmake --build "$BUILD_DIR" -j"$JOBS" --target kestrin-microbench 2>/dev/null; then
  "$BUILD_DIR/bench/kestrin-microbench" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$OUT/microbench.json" --benchmark_out_format=json "${micro_args[@]}" \
    | tee "$OUT/microbench.txt"
else
  echo "kestrin-microbench not built (Google Benchmark missing: apt-get install libbenchmark-dev)" >&2
fi

"$BUILD_DIR/bench/kestrin-bench" --csv "$OUT/bench.csv" --markdown "$OUT/bench.md" "${bench_args[@]}"
cat "$OUT/bench.md"
