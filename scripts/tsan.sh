#!/usr/bin/env bash
# ThreadSanitizer over threaded runs: builds the core, the pool's tests, the
# lockstep comparator, the digest program, the C++ API's tests and the print
# layer's tests with -fsanitize=thread in build-tsan and runs the tests that
# lend the core a pool (every pass split among the threads at every size,
# KESTRIN_POOL_MIN_N=1, as those tests set it), the Solver's own pool, stop()
# from inside the objective and from another thread, concurrent runs and the
# per-thread print routing, and the Python package's tests (the interpreter
# preloading the runtime); any report fails the test that made it.
# Environment: BUILD_DIR (default build-tsan), JOBS (default nproc).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build-tsan}
JOBS=${JOBS:-$(nproc)}

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DKESTRIN_SANITIZE=thread \
  -DPython_EXECUTABLE=/usr/bin/python3
cmake --build "$BUILD_DIR" -j"$JOBS" --target kestrin kestrin_parallel_tests kestrin_ab_lockstep \
  kestrin_repro_digest kestrin_api_tests kestrin_host_tests
# The Python package's tests too, where the interpreter has NumPy and pybind11.
if cmake --build "$BUILD_DIR" --target help | grep -cx '\.\.\. _kestrin' >/dev/null; then
  cmake --build "$BUILD_DIR" -j"$JOBS" --target _kestrin kestrin_python_reference
fi

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:second_deadlock_stack=1}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$JOBS" \
  -R '^(Split\.|Pool\.|PoolAbi\.|ab_lockstep_threads$|repro_golden_threads_|ApiPool\.|ApiStop\.|ApiThreads\.|HostStream\.|HostSink\.|python_tests$)'
