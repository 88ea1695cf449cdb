#include "bench/run.hpp"

#include <algorithm>
#include <chrono>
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

// Task codes and saved-state slots of the core's protocol (1-based slots).
constexpr int kTaskNewIterate = 1;
constexpr int kTaskStart = 2;
constexpr int kTaskEvalSearch = 20;
constexpr int kTaskEvalStart = 21;
constexpr int kSlotSkipped = 26;
constexpr int kSlotIterations = 30;
constexpr int kSlotSegments = 22;
constexpr int kSlotEvaluations = 34;
constexpr int kSlotInfo = 35;
constexpr int kSlotPgnorm = 13;  // dstate

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 == 1 ? v[h] : 0.5 * (v[h - 1] + v[h]);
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
  const double nn = n, mm = m;
  const double work = 2.0 * mm * nn + 11.0 * mm * mm + 5.0 * nn + 8.0 * mm;
  return 8.0 * work + 4.0 * 3.0 * nn + 4.0 * (4 + 44 + 1) + 8.0 * 29;
}

double problem_bytes(const Problem& p) {
  return 8.0 * 5.0 * p.n + 4.0 * p.n + p.extra_bytes;
}

RunStats solve_with_core(const Problem& p, const RunOptions& o) {
  const int n = p.n;
  const int m = o.m;
  std::vector<double> x = p.x0;
  std::vector<double> g(n, 0.0);
  std::vector<double> work(
      static_cast<std::size_t>(2.0 * m * n + 11.0 * m * m + 5.0 * n + 8.0 * m));
  std::vector<int> iwork(static_cast<std::size_t>(3) * n);
  int lstate[4] = {};
  int istate[44] = {};
  double dstate[29] = {};
  int searchtask = 0;
  int task = kTaskStart;
  const int verbosity = -1;
  double f = 0.0;

  RunStats s;
  s.required_bytes = workspace_bytes(n, m) + problem_bytes(p);
  const auto t0 = Clock::now();
  double fg = 0.0;
  for (;;) {
    kestrin_(&n, &m, x.data(), p.lower.data(), p.upper.data(), p.nbd.data(), &f, g.data(), &o.factr,
             &o.gradtol, work.data(), iwork.data(), &task, &verbosity, &searchtask, lstate, istate,
             dstate);
    if (task == kTaskEvalSearch || task == kTaskEvalStart) {
      const auto te = Clock::now();
      f = p.evaluate(x.data(), g.data());
      fg += seconds_since(te);
    } else if (task == kTaskNewIterate) {
      if (istate[kSlotIterations - 1] >= o.max_iterations) {
        s.capped = true;
        break;
      }
    } else {
      break;
    }
  }
  s.total_s = seconds_since(t0);
  s.fg_s = fg;
  s.task = task;
  s.info = istate[kSlotInfo - 1];
  s.iterations = istate[kSlotIterations - 1];
  s.evaluations = istate[kSlotEvaluations - 1];
  s.skipped = istate[kSlotSkipped - 1];
  s.segments = istate[kSlotSegments - 1];
  s.f = f;
  s.pgnorm = dstate[kSlotPgnorm - 1];
  return s;
}

#ifdef KESTRIN_BENCH_CPP_API
bool cpp_api_available() {
  return true;
}

RunStats solve_with_cpp_api(const Problem& p, const RunOptions& o) {
  kestrin::Options options;
  options.memory = o.m;
  options.factr = o.factr;
  options.gradtol = o.gradtol;
  options.max_iterations = o.max_iterations;
  options.max_evaluations = kestrin::kUnlimited;
  double fg = 0.0;
  auto objective = [&](std::span<const double> x, std::span<double> g) {
    const auto te = Clock::now();
    const double f = p.evaluate(x.data(), g.data());
    fg += seconds_since(te);
    return f;
  };
  bool bounded = false;
  for (int b : p.nbd) bounded = bounded || b != kFree;

  RunStats s;
  // The problem's own vectors, and the two bound vectors handed to the API.
  s.required_bytes = workspace_bytes(p.n, o.m) + problem_bytes(p) + (bounded ? 16.0 * p.n : 0.0);
  const auto t0 = Clock::now();
  kestrin::Result r;
  if (bounded) {
    kestrin::Bounds box{std::vector<double>(p.n, -kestrin::kInfinity),
                        std::vector<double>(p.n, kestrin::kInfinity)};
    for (int i = 0; i < p.n; ++i) {
      if (p.nbd[i] == kLower || p.nbd[i] == kBoth) box.lower[i] = p.lower[i];
      if (p.nbd[i] == kUpper || p.nbd[i] == kBoth) box.upper[i] = p.upper[i];
    }
    r = kestrin::minimize(objective, p.x0, box, options);
  } else {
    r = kestrin::minimize(objective, p.x0, options);
  }
  s.total_s = seconds_since(t0);
  s.fg_s = fg;
  s.task = r.task;
  s.info = r.info;
  s.iterations = r.iterations;
  s.evaluations = r.evaluations;
  s.skipped = r.skipped_updates;
  s.segments = r.cauchy_segments;
  s.capped = r.status == kestrin::Status::kIterationLimit;
  s.f = r.f;
  s.pgnorm = r.projected_gradient_norm;
  return s;
}
#else
bool cpp_api_available() {
  return false;
}
RunStats solve_with_cpp_api(const Problem&, const RunOptions&) {
  return RunStats{};
}
#endif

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
  if (lim.dot_ns_per_elem == 0.0) lim.dot_ns_per_elem = median(times) / n * 1e9;
  return lim;
}

}  // namespace kestrin::bench
