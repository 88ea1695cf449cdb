#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, -DKESTRIN_FUZZ=ON) in build-fuzz and
# fuzzes each for its share of a bounded time, from a copy of its seed corpus:
#   kestrin     whole runs of kestrin_ with injected NaN/infinite/wrong
#               gradients and protocol misuse (fuzz/corpus)
#   driver, lmatrix, cauchy, subspace, linesearch, report, kernels
#               every exported routine of that subsystem called directly,
#               each array at its documented length against guard pages
#               (fuzz/corpus-<name>)
#   snapshot    genuine snapshots mutated, resealed and resumed through the
#               C++ API: refused, or a run inside its arrays and the box that
#               never ends in a false convergence (fuzz/corpus-snapshot)
# The whole runs get 7 shares of the time, the snapshots 4, each subsystem 2.
# Fails on any finding (crash, sanitizer report, failed check, timeout, leak,
# out-of-memory) and prints libFuzzer's final figures per target: executions
# per second, total executions, coverage (cov: edges of the core, ft:
# features) and the corpus before and after.
#
# Usage: scripts/fuzz.sh [seconds]        (default 90, all targets together)
# Environment:
#   JOBS          build parallelism (default nproc)
#   FUZZ_WORKERS  fuzzing processes run side by side on each target (default 1)
#   FUZZ_TARGETS  the targets to run (default all, as listed above)
#   FUZZ_OUT      where findings and the grown corpora are kept (default
#                 build-fuzz/fuzz-out); a finding is FUZZ_OUT/TARGET/artifacts/
#                 crash-*, replayed with build-fuzz/fuzz/kestrin_fuzz[_TARGET] FILE
#                 or build/fuzz/kestrin_fuzz_replay [--target TARGET] FILE
#   MERGE=1       afterwards, merge the new inputs that reach new edges into
#                 the seed corpora (to grow them by hand)
#   COVERAGE=1    afterwards, build a clang source-coverage replay and print
#                 the line coverage of the core reached by the final corpora
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_TO_RUN=${1:-90}
JOBS=${JOBS:-$(nproc)}
WORKERS=${FUZZ_WORKERS:-1}
SUBSYSTEMS=(driver lmatrix cauchy subspace linesearch report kernels)
read -r -a TARGETS <<<"${FUZZ_TARGETS:-kestrin snapshot ${SUBSYSTEMS[*]}}"
BUILD_DIR=build-fuzz
OUT=$(realpath -m "${FUZZ_OUT:-$BUILD_DIR/fuzz-out}")

command -v clang++ >/dev/null || { echo "clang++ not found (apt-get install clang)" >&2; exit 2; }
runtime=$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a)
if [ ! -f "$runtime" ]; then
  echo "libFuzzer runtime missing ($runtime); on Debian: apt-get install libclang-rt-14-dev" >&2
  exit 2
fi

binary() { if [ "$1" = kestrin ]; then echo kestrin_fuzz; else echo "kestrin_fuzz_$1"; fi; }
seeds_of() { if [ "$1" = kestrin ]; then echo fuzz/corpus; else echo "fuzz/corpus-$1"; fi; }
share_of() {
  case $1 in
    kestrin) echo 7 ;;
    snapshot) echo 4 ;;
    *) echo 2 ;;
  esac
}

build_targets=()
shares=0
for t in "${TARGETS[@]}"; do
  case " kestrin snapshot ${SUBSYSTEMS[*]} " in
    *" $t "*) ;;
    *) echo "unknown fuzz target $t" >&2; exit 2 ;;
  esac
  build_targets+=(--target "$(binary "$t")")
  shares=$((shares + $(share_of "$t")))
done

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DKESTRIN_FUZZ=ON \
  -DKESTRIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"$JOBS" "${build_targets[@]}" >/dev/null

rm -rf "$OUT"
status=0
total_execs=0
echo "fuzzing ${TARGETS[*]} for ${SECONDS_TO_RUN}s in all, $WORKERS worker(s) each"
for t in "${TARGETS[@]}"; do
  dir=$OUT/$t
  mkdir -p "$dir/corpus" "$dir/artifacts" "$dir/logs"
  cp "$(seeds_of "$t")"/* "$dir/corpus/" 2>/dev/null || true
  seeds=$(find "$dir/corpus" -type f | wc -l)
  secs=$((SECONDS_TO_RUN * $(share_of "$t") / shares))
  [ "$secs" -ge 1 ] || secs=1
  fuzzer=$PWD/$BUILD_DIR/fuzz/$(binary "$t")
  flags=(-max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=4096
         -print_final_stats=1 -artifact_prefix="$dir/artifacts/")
  st=0
  if [ "$WORKERS" -gt 1 ]; then
    (cd "$dir/logs" && "$fuzzer" "${flags[@]}" -jobs="$WORKERS" -workers="$WORKERS" \
       "$dir/corpus" >"$dir/logs/main.log" 2>&1) || st=$?
  else
    "$fuzzer" "${flags[@]}" "$dir/corpus" >"$dir/logs/fuzz-0.log" 2>&1 || st=$?
  fi
  [ "$st" -eq 0 ] || status=$st

  # libFuzzer's final figures, summed over the target's processes; coverage
  # is the best process's (they share the corpus).
  execs=0 rate=0 cov=0 ft=0
  for log in "$dir"/logs/fuzz-*.log; do
    [ -f "$log" ] || continue
    last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
    c=$(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$last")
    f=$(sed -nE 's/.*ft: ([0-9]+).*/\1/p' <<<"$last")
    e=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$log" | tail -1)
    r=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+)/\1/p' "$log" | tail -1)
    execs=$((execs + ${e:-0}))
    rate=$((rate + ${r:-0}))
    [ "${c:-0}" -le "$cov" ] || cov=$c
    [ "${f:-0}" -le "$ft" ] || ft=$f
  done
  total_execs=$((total_execs + execs))
  echo "$t: ${secs}s, exec/s $rate, execs $execs, cov: $cov, ft: $ft," \
    "corpus $seeds -> $(find "$dir/corpus" -type f | wc -l) inputs"
done
echo "total: execs $total_execs"

findings=$(find "$OUT" -path '*/artifacts/*' -type f | wc -l)
if [ "$status" -ne 0 ] || [ "$findings" -gt 0 ]; then
  echo "FUZZING FOUND A PROBLEM (exit status $status, $findings artifact(s) under $OUT/*/artifacts):"
  for log in "$OUT"/*/logs/*.log; do
    grep -E 'ERROR|runtime error|check failed|SUMMARY|Test unit written' "$log" | head -20 || true
  done
  exit 1
fi

if [ "${MERGE:-0}" = 1 ]; then
  for t in "${TARGETS[@]}"; do
    seeds=$(seeds_of "$t")
    mkdir -p "$seeds"
    before=$(find "$seeds" -type f | wc -l)
    # Only inputs that reach an edge the seeds do not (a greedy set cover over
    # edges, hit counts aside), so that the seed corpora stay small.
    "$PWD/$BUILD_DIR/fuzz/$(binary "$t")" -set_cover_merge=1 -use_counters=0 -use_value_profile=0 \
      -max_len=4096 "$seeds" "$OUT/$t/corpus" \
      >"$OUT/$t/logs/merge.log" 2>&1
    echo "merged into $seeds: $before -> $(find "$seeds" -type f | wc -l) inputs"
  done
fi

if [ "${COVERAGE:-0}" = 1 ]; then
  if ! { command -v llvm-profdata >/dev/null && command -v llvm-cov >/dev/null; }; then
    echo "COVERAGE=1 needs llvm-profdata and llvm-cov (package llvm)" >&2; exit 2
  fi
  cov_dir=$BUILD_DIR-coverage
  # The instrumentation goes to the core and the replay program only (not
  # through CMAKE_*_LINKER_FLAGS, which CMake's Fortran compiler check would
  # see: gfortran does not know clang's coverage flags). Configured afresh, so
  # that no flags cached by an earlier configuration linger.
  rm -rf "$cov_dir"
  CC=clang CXX=clang++ cmake -S . -B "$cov_dir" -DCMAKE_BUILD_TYPE=Release -DKESTRIN_BUILD_TESTS=OFF \
    -DKESTRIN_FUZZ_COVERAGE=ON >/dev/null
  cmake --build "$cov_dir" -j"$JOBS" --target kestrin_fuzz_replay >/dev/null
  rm -f "$cov_dir"/*.profraw
  for t in "${TARGETS[@]}"; do
    [ "$t" != snapshot ] || continue  # through the C++ API, not the module's replay
    target_flag=()
    [ "$t" = kestrin ] || target_flag=(--target "$t")
    LLVM_PROFILE_FILE="$PWD/$cov_dir/replay-%p.profraw" "$cov_dir/fuzz/kestrin_fuzz_replay" \
      "${target_flag[@]}" "$OUT/$t/corpus" >/dev/null
  done
  llvm-profdata merge -o "$cov_dir/replay.profdata" "$cov_dir"/*.profraw
  # The replay program runs the core of the module it links (kestrin.so,
  # which exports every routine), so the coverage mapping is the module's.
  echo "line coverage of the core reached by the corpora of ${TARGETS[*]}:"
  llvm-cov report "$cov_dir/kestrin.so" -instr-profile="$cov_dir/replay.profdata" \
    driver lmatrix cauchy subspace linesearch report kernels | tail -n +1
fi
echo "no findings"
