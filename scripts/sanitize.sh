#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan and runs the whole test suite there; any sanitizer report aborts
# the test that made it. ASAN_OPTIONS, when set, replaces the two passes below
# by one.
# Environment: BUILD_DIR (default build-asan), JOBS (default nproc).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build-asan}
JOBS=${JOBS:-$(nproc)}

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DKESTRIN_SANITIZE=address,undefined
cmake --build "$BUILD_DIR" -j"$JOBS"

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if [ -n "${ASAN_OPTIONS:-}" ]; then
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$JOBS"
  exit
fi
# The runtime's stand-in frames for use-after-return checks align locals to
# 32 bytes at most, and the AVX-512 forms keep 64-byte vectors on the stack,
# whose aligned loads then fault. So the whole suite runs at the AVX2 level
# with those checks (the tests that force the AVX-512 level, and the MPI
# tests, which set their own options, left out), and
# then the tests that run pools, threads or that level run at the processor's
# own level without them.
asan=detect_leaks=1:abort_on_error=1
KESTRIN_DISPATCH=avx2 ASAN_OPTIONS=$asan:detect_stack_use_after_return=1 \
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$JOBS" -E '(avx512|mpi_)'
ASAN_OPTIONS=$asan:detect_stack_use_after_return=0 \
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$JOBS" \
  -R '(avx512|threads|Pool|Split\.|CauchyPaths|mpi_|Mpi)'

