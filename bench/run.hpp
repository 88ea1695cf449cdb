// Solving a benchmark problem with a solver adapter: the adapter interface,
// the record the bench keeps of every run (f at every evaluation, the time
// inside the evaluations, the final x), the metrics the bench computes itself
// from that x, kestrin's two adapters, and the machine's limits the timings
// are read against.
//
// Adding a solver: write its adapter in a .cpp of its own (a RunFunction),
// compile that file only when the solver's library is found, and list the
// adapter in the table of solvers.cpp. README.md says how, step by step.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "bench/problems.hpp"

namespace kestrin::bench {

// Settings handed to every adapter. kestrin takes them as they are; an
// adapter for another solver maps them onto that solver's nearest settings
// and says how in its file.
struct RunOptions {
  int m = 5;              // correction pairs kept
  double factr = 1e7;     // stop when the relative reduction of f <= factr * 2^-52
  double gradtol = 1e-5;  // stop when the projected-gradient infinity norm <= gradtol
  int max_iterations = 10000;
};

inline constexpr double kNotReported = std::numeric_limits<double>::quiet_NaN();

// What an adapter reports of its run, in the solver's own terms. Plain data,
// so that a forked child can hand it to its parent through a pipe. The bench
// measures the times, counts the evaluations and computes the final f and
// projected-gradient norm itself (see Measured in kestrin_bench.cpp).
struct RunStats {
  char ending[48] = {};  // why the run ended, in a few words
  int task = 0;          // kestrin's last task code (0 for other solvers, or stopped by the cap)
  int info = 0;          // kestrin's information code
  int iterations = 0;
  bool counts_iterations = true;  // false: the solver has no iterations to count
  int evaluations = 0;            // the solver's own count
  int skipped = 0;                // correction pairs refused by the curvature test
  int segments = 0;               // Cauchy segments explored
  bool capped = false;            // stopped at max_iterations
  double f = kNotReported;        // the solver's own final f
  double pgnorm = kNotReported;   // the solver's own final projected-gradient norm
  // The memory the solver documents it needs plus the problem's own vectors;
  // an adapter for a solver that documents none uses kestrin_required_bytes.
  double required_bytes = 0.0;
};

// Copies text into the ending field (cut to fit).
void set_ending(RunStats& s, const char* text);

// The bench's record of a run, kept the same way for every solver. The
// adapter makes every evaluation of f and g through evaluate() and, before
// it returns, leaves the solver's final x (n values) in x.
class Trace {
 public:
  explicit Trace(const Problem& p);
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // f and g at x (n values each) by the problem's evaluation: the time is
  // counted as the caller's, and f and the solver's own time so far are
  // appended to the record.
  double evaluate(const double* x, double* g);

  const std::vector<double>& values() const { return f_; }  // in evaluation order
  // The solver's own time (outside f and g, after the caller's setup) from
  // the start of the run to each evaluation's request, in seconds.
  const std::vector<double>& own_seconds() const { return own_; }
  double fg_seconds() const { return fg_s_; }

  // Called by an adapter once it has done the caller's part: allocated the
  // arrays a caller owns (the C entry routine's workspace) or put the problem
  // into the solver's own vectors (a peer's bounds). The time before is the
  // caller's, not the solver's, and is left out of the run's total.
  void caller_setup_done();
  double setup_seconds() const { return setup_s_; }
  // For the bench: the clock of the adapter's call starts now.
  void start_clock();

  std::vector<double> x;  // the solver's final x, set by the adapter

 private:
  const Problem* p_;
  std::vector<double> f_;
  std::vector<double> own_;
  double fg_s_ = 0.0;
  double setup_s_ = 0.0;
  std::chrono::steady_clock::time_point started_{};
};

using RunFunction = RunStats (*)(const Problem& p, const RunOptions& o, Trace& trace);

// One entry of the table of solvers.
struct Solver {
  const char* name;     // row label and --solver NAME
  bool handles_bounds;  // false: not run on problems with any bound
  // false: run only on the cases that name it (or when chosen with --solver);
  // for a second route into the same solver, which would only repeat its rows.
  bool every_problem;
  RunFunction run;  // null: the solver's library was not found when the bench was configured
};

// The adapters built into this bench; "kestrin" is the first.
std::span<const Solver> solvers();

// kestrin's core through its reverse-communication entry routine kestrin_.
RunStats run_kestrin(const Problem& p, const RunOptions& o, Trace& trace);
// The same through kestrin_threaded_ with a pool of `threads` threads (0:
// kestrin_ itself).
RunStats run_kestrin_pooled(const Problem& p, const RunOptions& o, Trace& trace, int threads);
// kestrin's C++ API, the one-call form (listed only when the bench is built
// with it).
RunStats run_kestrin_cpp_api(const Problem& p, const RunOptions& o, Trace& trace);

// The documented workspace of the core for n variables and memory m, in bytes:
// work (2mn + 11m^2 + 5n + 8m doubles), iwork (3n ints), saved state.
double workspace_bytes(int n, int m);

// Bytes of the problem's own vectors as a caller of the core holds them:
// x0, x, g, l, u (doubles) and nbd (ints), plus what the objective keeps.
double problem_bytes(const Problem& p);

// kestrin's documented need for the problem with memory m: the two above.
double kestrin_required_bytes(const Problem& p, int m);

// Whether any variable of the problem has a bound.
bool has_bounds(const Problem& p);

// The metrics the bench computes from a final x and the gradient g there,
// the same for every solver. P projects onto [l_i, u_i], a side infinite
// where nbd says it has no bound.
//   max_i |P(x_i - g_i) - x_i|  (NaN when any term is NaN)
double projected_gradient_norm(const Problem& p, const std::vector<double>& x,
                               const std::vector<double>& g);
//   max_i of the distance of x_i outside [l_i, u_i] (0 when x is feasible)
double bound_violation(const Problem& p, const std::vector<double>& x);
// x0 projected onto the bounds (into x, resized to n).
void projected_start(const Problem& p, std::vector<double>& x);

// The machine's limits for a problem of n variables and memory m.
struct MachineLimits {
  double triad_s = 0.0;          // a(i) = b(i) + s c(i) over arrays holding 2mn doubles in all
  double triad_gbps = 0.0;       // bytes of the three arrays / triad_s
  double dot_ns_per_elem = 0.0;  // strictly sequential dot product
};
MachineLimits measure_limits(int n, int m, int repetitions);

// The median of v (the mean of the middle two for an even count; 0 when empty).
double median(std::vector<double> v);

}  // namespace kestrin::bench
