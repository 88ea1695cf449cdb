// Solving a benchmark problem with the core's reverse-communication entry
// routine (or the C++ API), timing the caller's evaluations apart from the
// optimizer's own work; and the machine's limits the timings are read
// against.
#pragma once

#include <cstdint>

#include "bench/problems.hpp"

namespace kestrin::bench {

struct RunOptions {
  int m = 5;
  double factr = 1e7;
  double gradtol = 1e-5;
  int max_iterations = 10000;
};

// Plain data, so that a forked child can hand it to its parent through a pipe.
struct RunStats {
  int task = 0;  // last task code (0 when the run was stopped by the cap)
  int info = 0;  // information code
  int iterations = 0;
  int evaluations = 0;
  int skipped = 0;      // correction pairs refused by the curvature test
  int segments = 0;     // Cauchy segments explored
  bool capped = false;  // stopped at max_iterations
  double f = 0.0;
  double pgnorm = 0.0;          // final projected-gradient infinity norm
  double total_s = 0.0;         // wall time of the whole run
  double fg_s = 0.0;            // wall time inside the evaluations of f and g
  double required_bytes = 0.0;  // workspace, saved state and the problem's own vectors
};

// The documented workspace of the core for n variables and memory m, in bytes:
// work (2mn + 11m^2 + 5n + 8m doubles), iwork (3n ints), saved state.
double workspace_bytes(int n, int m);

// Bytes of the problem's own vectors as a caller of the core holds them:
// x0, x, g, l, u (doubles) and nbd (ints), plus what the objective keeps.
double problem_bytes(const Problem& p);

// Runs the core's entry routine kestrin_ to the end (or to the cap).
RunStats solve_with_core(const Problem& p, const RunOptions& o);

// Runs the one-call form of the C++ API, when the bench is built with it.
bool cpp_api_available();
RunStats solve_with_cpp_api(const Problem& p, const RunOptions& o);

// The machine's limits for a problem of n variables and memory m.
struct MachineLimits {
  double triad_s = 0.0;          // a(i) = b(i) + s c(i) over arrays holding 2mn doubles in all
  double triad_gbps = 0.0;       // bytes of the three arrays / triad_s
  double dot_ns_per_elem = 0.0;  // strictly sequential dot product
};
MachineLimits measure_limits(int n, int m, int repetitions);

}  // namespace kestrin::bench
