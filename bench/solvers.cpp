// The table of solver adapters kestrin-bench runs, in the order of their
// rows. Another solver's adapter lives in a .cpp of its own, compiled only
// when that solver's library is found (bench/CMakeLists.txt), which then
// defines KESTRIN_BENCH_WITH_<NAME> for this file; README.md, "Adding a
// solver", has the steps. For example, an adapter in adapter_other.cpp:
//
//   #ifdef KESTRIN_BENCH_WITH_OTHER
//   RunStats run_other(const Problem& p, const RunOptions& o, Trace& trace);
//   #endif
//   ...
//   #ifdef KESTRIN_BENCH_WITH_OTHER
//       {"other", true, true, run_other},
//   #endif
#include <iterator>

#include "bench/run.hpp"

namespace kestrin::bench {

namespace {

// name, handles bounds, on every problem, run function
const Solver kSolvers[] = {
    {"kestrin", true, true, run_kestrin},
#ifdef KESTRIN_BENCH_CPP_API
    // The same core through the C++ API: only on the cases that ask for it.
    {"kestrin C++ API", true, false, run_kestrin_cpp_api},
#endif
};

}  // namespace

std::span<const Solver> solvers() {
  return {kSolvers, std::size(kSolvers)};
}

}  // namespace kestrin::bench
