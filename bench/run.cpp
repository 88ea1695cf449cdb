#include "bench/run.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "kestrin.h"

#ifdef KESTRIN_BENCH_CPP_API
#include <kestrin/kestrin.hpp>
#endif

namespace kestrin::bench {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Evaluations whose f the record holds before it first grows.
constexpr std::size_t kTraceReserve = 20000;

bool has_lower(int nbd) {
  return nbd == kLower || nbd == kBoth;
}
bool has_upper(int nbd) {
  return nbd == kUpper || nbd == kBoth;
}

// The ending of a kestrin run, from its last task code.
void set_kestrin_ending(RunStats& s) {
  // The cap is tested first because run_kestrin stops there with the new-iterate task, which the
  // switch below would print as a bare number.
  if (s.capped) {
    std::snprintf(s.ending, sizeof s.ending, "iteration cap");
    return;
  }
  switch (s.task) {
    case KESTRIN_TASK_CONV_PROJGRAD:
      std::snprintf(s.ending, sizeof s.ending, "converged: proj g");
      break;
    case KESTRIN_TASK_CONV_REDUCTION:
      std::snprintf(s.ending, sizeof s.ending, "converged: reduction");
      break;
    case KESTRIN_TASK_SEARCH_FAILED:
      std::snprintf(s.ending, sizeof s.ending, "line search failed");
      break;
    default:
      std::snprintf(s.ending, sizeof s.ending, "task %d", s.task);
  }
}

// Out of line, so that the sum stays in a register: one dependent addition
// per element.
[[gnu::noinline]] double ordered_dot(int n, const double* x, const double* y) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum = sum + x[i] * y[i];
  return sum;
}

}  // namespace

double workspace_bytes(int n, int m) {
  // Converting to double first keeps 2mn from overflowing an int. For n = 1000000 and m = 5, work
  // is 15000315 doubles and the total is 132002948 bytes.
  const double nn = n, mm = m;
  const double work = 2.0 * mm * nn + 11.0 * mm * mm + 5.0 * nn + 8.0 * mm;
  return 8.0 * work + 4.0 * 3.0 * nn + 4.0 * (4 + 44 + 1) + 8.0 * 29;
}

double problem_bytes(const Problem& p) {
  return 8.0 * 5.0 * p.n + 4.0 * p.n + p.extra_bytes;
}

void set_ending(RunStats& s, const char* text) {
  // The fixed "%s" format keeps a percent sign in text literal, and the result is terminated
  // within 48 bytes, so at most 47 characters survive.
  std::snprintf(s.ending, sizeof s.ending, "%s", text);
}

// Only the address of p is kept, so the problem must outlive the trace.
Trace::Trace(const Problem& p) : p_(&p) {
  // Address space only: pages are touched as the record grows, so a short
  // run's peak memory hardly sees it.
  f_.reserve(kTraceReserve);
  own_.reserve(kTraceReserve);
}

double Trace::evaluate(const double* x, double* g) {
  const auto te = Clock::now();
  // Taken before the evaluation starts, so the current call is excluded. With 10 s elapsed, 1 s of
  // setup and 6 s in earlier evaluations, 3 s is recorded as the solver's.
  own_.push_back(std::chrono::duration<double>(te - started_).count() - setup_s_ - fg_s_);
  const double f = p_->evaluate(x, g);
  fg_s_ += seconds_since(te);
  f_.push_back(f);
  return f;
}

void Trace::start_clock() {
  started_ = Clock::now();
  // An adapter that never calls caller_setup_done() has all its preparation counted as the
  // solver's. The recorded values and fg_s_ are not cleared, so each run needs a fresh Trace.
  setup_s_ = 0.0;
}

void Trace::caller_setup_done() {
  // Must precede the first evaluation: time spent in an earlier one would be in both setup_s_ and
  // fg_s_, and evaluate() would subtract it twice.
  setup_s_ = seconds_since(started_);
}

double kestrin_required_bytes(const Problem& p, int m) {
  return workspace_bytes(p.n, m) + problem_bytes(p);
}

bool has_bounds(const Problem& p) {
  for (int b : p.nbd) {
    if (b != kFree) return true;
  }
  return false;
}

double projected_gradient_norm(const Problem& p, const std::vector<double>& x,
                               const std::vector<double>& g) {
  double norm = 0.0;
  for (int i = 0; i < p.n; ++i) {
    // With x = 0.4, g = -0.3 and an upper bound of 0.5, the step reaches 0.7, is clipped to 0.5
    // and contributes 0.1. A NaN step fails both clipping tests and so reaches the check below.
    const double v = x[i] - g[i];
    double pv = v;
    if (has_lower(p.nbd[i]) && v < p.lower[i]) pv = p.lower[i];
    if (has_upper(p.nbd[i]) && v > p.upper[i]) pv = p.upper[i];
    const double d = std::fabs(pv - x[i]);
    if (std::isnan(d)) return d;  // a NaN gradient is no small norm
    if (d > norm) norm = d;
  }
  return norm;
}

double bound_violation(const Problem& p, const std::vector<double>& x) {
  double worst = 0.0;
  for (int i = 0; i < p.n; ++i) {
    double d = 0.0;
    if (has_lower(p.nbd[i]) && x[i] < p.lower[i]) d = p.lower[i] - x[i];
    if (has_upper(p.nbd[i]) && x[i] > p.upper[i]) d = x[i] - p.upper[i];
    // A NaN coordinate fails both bound tests and would otherwise count as feasible.
    if (std::isnan(x[i])) return x[i];
    if (d > worst) worst = d;
  }
  return worst;
}

void projected_start(const Problem& p, std::vector<double>& x) {
  x.assign(p.x0.begin(), p.x0.end());
  for (int i = 0; i < p.n; ++i) {
    if (has_lower(p.nbd[i]) && x[i] < p.lower[i]) x[i] = p.lower[i];
    if (has_upper(p.nbd[i]) && x[i] > p.upper[i]) x[i] = p.upper[i];
  }
}

RunStats run_kestrin_pooled(const Problem& p, const RunOptions& o, Trace& trace, int threads) {
  const int n = p.n;
  const int m = o.m;
  std::vector<double> x = p.x0;
  std::vector<double> g(n, 0.0);
  std::vector<double> work(
      static_cast<std::size_t>(2.0 * m * n + 11.0 * m * m + 5.0 * n + 8.0 * m));
  std::vector<int> iwork(static_cast<std::size_t>(3) * n);
  int lstate[KESTRIN_LSTATE_LENGTH] = {};
  int istate[KESTRIN_ISTATE_LENGTH] = {};
  double dstate[KESTRIN_DSTATE_LENGTH] = {};
  int searchtask = 0;
  int task = KESTRIN_TASK_START;
  const int verbosity = -1;
  double f = 0.0;

  RunStats s;
  s.required_bytes = kestrin_required_bytes(p, m);
  // The pool is the caller's, created before the clock starts, as a caller
  // that runs many problems would keep one.
  kestrin_pool* pool = threads > 0 ? kestrin_pool_create(threads) : nullptr;
  trace.caller_setup_done();
  for (;;) {
    if (pool != nullptr) {
      kestrin_threaded_(pool, &n, &m, x.data(), p.lower.data(), p.upper.data(), p.nbd.data(), &f,
                        g.data(), &o.factr, &o.gradtol, work.data(), iwork.data(), &task,
                        &verbosity, &searchtask, lstate, istate, dstate);
    } else {
      kestrin_(&n, &m, x.data(), p.lower.data(), p.upper.data(), p.nbd.data(), &f, g.data(),
               &o.factr, &o.gradtol, work.data(), iwork.data(), &task, &verbosity, &searchtask,
               lstate, istate, dstate);
    }
    if (task == KESTRIN_TASK_EVAL_SEARCH || task == KESTRIN_TASK_EVAL_START) {
      f = trace.evaluate(x.data(), g.data());
    } else if (task == KESTRIN_TASK_NEW_ITERATE) {
      if (istate[KESTRIN_ISTATE_ITERATIONS - 1] >= o.max_iterations) {
        s.capped = true;
        break;
      }
    } else {
      break;
    }
  }
  s.task = task;
  s.info = istate[KESTRIN_ISTATE_INFO - 1];
  s.iterations = istate[KESTRIN_ISTATE_ITERATIONS - 1];
  s.evaluations = istate[KESTRIN_ISTATE_EVALUATIONS - 1];
  s.skipped = istate[KESTRIN_ISTATE_SKIPPED_UPDATES - 1];
  s.segments = istate[KESTRIN_ISTATE_CAUCHY_SEGMENTS - 1];
  s.f = f;
  s.pgnorm = dstate[KESTRIN_DSTATE_PROJGRAD_NORM - 1];
  set_kestrin_ending(s);
  trace.x = std::move(x);
  kestrin_pool_destroy(pool);
  return s;
}

RunStats run_kestrin(const Problem& p, const RunOptions& o, Trace& trace) {
  return run_kestrin_pooled(p, o, trace, 0);
}

#ifdef KESTRIN_BENCH_CPP_API
RunStats run_kestrin_cpp_api(const Problem& p, const RunOptions& o, Trace& trace) {
  kestrin::Options options;
  options.memory = o.m;
  options.factr = o.factr;
  options.gradtol = o.gradtol;
  options.max_iterations = o.max_iterations;
  options.max_evaluations = kestrin::kUnlimited;
  auto objective = [&trace](std::span<const double> x, std::span<double> g) {
    return trace.evaluate(x.data(), g.data());
  };
  const bool bounded = has_bounds(p);

  RunStats s;
  // The problem's own vectors, and the two bound vectors handed to the API.
  s.required_bytes = kestrin_required_bytes(p, o.m) + (bounded ? 16.0 * p.n : 0.0);
  kestrin::Result r;
  if (bounded) {
    kestrin::Bounds box{std::vector<double>(p.n, -kestrin::kInfinity),
                        std::vector<double>(p.n, kestrin::kInfinity)};
    for (int i = 0; i < p.n; ++i) {
      if (has_lower(p.nbd[i])) box.lower[i] = p.lower[i];
      if (has_upper(p.nbd[i])) box.upper[i] = p.upper[i];
    }
    r = kestrin::minimize(objective, p.x0, box, options);
  } else {
    r = kestrin::minimize(objective, p.x0, options);
  }
  s.task = r.task;
  s.info = r.info;
  s.iterations = r.iterations;
  s.evaluations = r.evaluations;
  s.skipped = r.skipped_updates;
  s.segments = r.cauchy_segments;
  s.capped = r.status == kestrin::Status::kIterationLimit;
  s.f = r.f;
  s.pgnorm = r.projected_gradient_norm;
  set_kestrin_ending(s);
  trace.x = std::move(r.x);
  return s;
}
#else
RunStats run_kestrin_cpp_api(const Problem&, const RunOptions&, Trace&) {
  RunStats s;
  set_ending(s, "not built");
  return s;
}
#endif

// Sorts its own copy, leaving the caller's order alone. For {4, 1, 3, 2}, h is 2 and the result is
// the mean of 2 and 3, 2.5. Values must not be NaN, which std::sort cannot order.
double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 == 1 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

MachineLimits measure_limits(int n, int m, int repetitions) {
  MachineLimits lim;
  // Triad over three arrays that together hold as many doubles as the
  // correction storage, 2mn: one pass moves the storage's worth of bytes.
  const std::size_t len = static_cast<std::size_t>((2.0 * m * n) / 3.0) + 1;
  std::vector<double> a(len, 0.0), b(len, 1.0), c(len, 2.0);
  const double scalar = 0.5;
  std::vector<double> times;
  for (int r = 0; r < repetitions; ++r) {
    const auto t0 = Clock::now();
    // __restrict promises that the arrays do not overlap, so the loop can be vectorized without
    // overlap checks.
    double* __restrict pa = a.data();
    const double* __restrict pb = b.data();
    const double* __restrict pc = c.data();
    for (std::size_t i = 0; i < len; ++i) pa[i] = pb[i] + scalar * pc[i];
    times.push_back(seconds_since(t0));
    // Keep the stores observable.
    b[r % len] = a[(r * 7) % len];
  }
  lim.triad_s = median(times);
  lim.triad_gbps = 3.0 * 8.0 * len / lim.triad_s / 1e9;

  // A dot product in one fixed order: every addition waits for the one
  // before, so this is the per-element floor of any single ordered sum.
  std::vector<double> x(n), y(n);
  for (int i = 0; i < n; ++i) {
    // Every factor stays between 0.988 and 1.016, so the sums are positive and involve no
    // denormals that could distort the timing.
    x[i] = 1.0 + 1e-3 * (i % 17);
    y[i] = 1.0 - 1e-3 * (i % 13);
  }
  times.clear();
  double total = 0.0;
  for (int r = 0; r < repetitions; ++r) {
    const auto t0 = Clock::now();
    total = total + ordered_dot(n, x.data(), y.data());
    times.push_back(seconds_since(t0));
  }
  if (total == 0.0) lim.dot_ns_per_elem = -1.0;  // never: keeps the sums observable
  // Seconds per pass become nanoseconds per element: 0.001 s over 1000000 elements gives 1.
  if (lim.dot_ns_per_elem == 0.0) lim.dot_ns_per_elem = median(times) / n * 1e9;
  return lim;
}

}  // namespace kestrin::bench
