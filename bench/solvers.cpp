// The table of solver adapters kestrin-bench runs, in the order of their
// rows. Another solver's adapter lives in a .cpp of its own, compiled only
// when that solver's library is found (bench/CMakeLists.txt), which then
// defines KESTRIN_BENCH_WITH_<NAME> for this file; without it the row stays,
// with no run function, and the tables say "not built". README.md, "Adding
// a solver", has the steps.
#include <iterator>

#include "bench/run.hpp"

namespace kestrin::bench {

#ifdef KESTRIN_BENCH_WITH_NLOPT
RunStats run_nlopt_lbfgs(const Problem& p, const RunOptions& o, Trace& trace);
RunStats run_nlopt_tnewton(const Problem& p, const RunOptions& o, Trace& trace);
#else
constexpr RunFunction run_nlopt_lbfgs = nullptr;
constexpr RunFunction run_nlopt_tnewton = nullptr;
#endif
#ifdef KESTRIN_BENCH_WITH_DLIB
RunStats run_dlib(const Problem& p, const RunOptions& o, Trace& trace);
#else
constexpr RunFunction run_dlib = nullptr;
#endif
#ifdef KESTRIN_BENCH_WITH_ALGLIB
RunStats run_alglib(const Problem& p, const RunOptions& o, Trace& trace);
#else
constexpr RunFunction run_alglib = nullptr;
#endif

namespace {

template <int threads>
RunStats run_kestrin_threads(const Problem& p, const RunOptions& o, Trace& trace) {
  return run_kestrin_pooled(p, o, trace, threads);
}

// name, handles bounds, on every problem, run function
const Solver kSolvers[] = {
    {"kestrin", true, true, run_kestrin},
    // The same core with a pool (kestrin_threaded_): chosen with --solver.
    // A pool of one thread runs the vector kernels of the pool's level
    // (KESTRIN_DISPATCH) without other threads.
    {"kestrin-t1", true, false, run_kestrin_threads<1>},
    {"kestrin-t2", true, false, run_kestrin_threads<2>},
    {"kestrin-t4", true, false, run_kestrin_threads<4>},
    {"kestrin-t8", true, false, run_kestrin_threads<8>},
#ifdef KESTRIN_BENCH_CPP_API
    // The same core through the C++ API: only on the cases that ask for it.
    {"kestrin C++ API", true, false, run_kestrin_cpp_api},
#endif
    // The peers: other methods, called as black boxes (adapter_*.cpp).
    {"dlib-lbfgs", true, true, run_dlib},
    {"alglib-minbc", true, true, run_alglib},
    {"nlopt-lbfgs", true, true, run_nlopt_lbfgs},
    {"nlopt-tnewton", true, true, run_nlopt_tnewton},
};

}  // namespace

std::span<const Solver> solvers() {
  return {kSolvers, std::size(kSolvers)};
}

}  // namespace kestrin::bench
