// kestrin-bench-large: one run at the scale where the core's 32-bit layout
// begins to matter, n = 5e7 with m = 5 by default, through the C++ API on a
// cheap separable objective, so that the optimizer's own work dominates.
// Reports the time per iteration, the own time per iteration over the triad
// across as many bytes as the correction storage (the same measurement as
// kestrin-bench's, taken right after the run) and the peak resident memory
// over the documented workspace plus the problem's own vectors.
//
//   kestrin-bench-large [--n 50000000] [--m 5] [--max-iterations 30] [--csv FILE]
//
// The run needs about 8(2m + 5)n bytes of workspace plus 60n for the
// problem's vectors: 9.6 GB at the defaults. It is a bench row, not a test.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/problems.hpp"
#include "bench/run.hpp"
#include "kestrin/kestrin.hpp"

namespace {

using namespace kestrin::bench;
using Clock = std::chrono::steady_clock;

// f = sum 1/2 d_i (x_i - c_i)^2 in the box [-1, 1]: curvatures d_i from 1 to
// 4, targets c_i of -1.5, 0 and 1.5, so that two variables in three end at a
// bound. Nothing but x0 and the bounds is stored.
Problem separable_box(int n) {
  Problem p;
  p.name = "separable";
  p.detail = "n=" + std::to_string(n) + ", 2/3 of the bounds active";
  p.n = n;
  p.x0.assign(n, 0.25);
  p.lower.assign(n, -1.0);
  p.upper.assign(n, 1.0);
  p.nbd.assign(n, kBoth);
  p.evaluate = [n](const double* x, double* g) {
    double f = 0.0;
    for (int i = 0; i < n; ++i) {
      const double d = 1.0 + 0.5 * (i % 7);
      const double c = 1.5 * (i % 3 - 1);
      const double r = x[i] - c;
      f += 0.5 * d * r * r;
      g[i] = d * r;
    }
    return f;
  };
  return p;
}

double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages_total = 0, pages_resident = 0;
  statm >> pages_total >> pages_resident;
  return static_cast<double>(pages_resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  long n = 50000000;
  RunOptions options;
  options.max_iterations = 30;
  std::string csv;
  for (int i = 1; i < argc; ++i) {
    const bool more = i + 1 < argc;
    if (std::strcmp(argv[i], "--n") == 0 && more) {
      n = std::strtol(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--m") == 0 && more) {
      options.m = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--max-iterations") == 0 && more) {
      options.max_iterations = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--csv") == 0 && more) {
      csv = argv[++i];
    } else {
      std::fprintf(
          stderr, "usage: kestrin-bench-large [--n N] [--m M] [--max-iterations K] [--csv FILE]\n");
      return 2;
    }
  }
  if (n < 1 || n > 2147483647L || options.m < 1) {
    std::fprintf(stderr, "kestrin-bench-large: n must be in 1..2^31-1 and m >= 1\n");
    return 2;
  }

  const double baseline = resident_bytes();
  RunStats stats;
  double total_s = 0.0, fg_s = 0.0;
  {
    const Problem p = separable_box(static_cast<int>(n));
    Trace trace(p);
    const auto t0 = Clock::now();
    trace.start_clock();
    stats = run_kestrin_cpp_api(p, options, trace);
    total_s = seconds_since(t0);
    fg_s = trace.fg_seconds();
  }
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  const double peak = static_cast<double>(usage.ru_maxrss) * 1024.0;
  // The run's set-up alone (the checks, the bound types, allocating and
  // clearing the workspace), by the stepwise form, after the peak was read.
  // The bounds move into the Bounds handed over and the problem's nbd goes
  // before the workspace is allocated: with the stepwise form's own copy of
  // the bounds this holds 4n bytes less than the run did, so the process's
  // peak resident set (what /usr/bin/time reports) stays the run's.
  double setup_s = 0.0;
  {
    Problem p = separable_box(static_cast<int>(n));
    const kestrin::Bounds box{std::move(p.lower), std::move(p.upper)};
    std::vector<int>().swap(p.nbd);
    kestrin::Options setup_options;
    setup_options.memory = options.m;
    const auto t0 = Clock::now();
    const kestrin::Solver setup(p.x0, box, setup_options);
    setup_s = seconds_since(t0);
  }
  // After the run and its arrays are gone, so that neither sees the other.
  const MachineLimits lim = measure_limits(static_cast<int>(n), options.m, 5);

  const int iterations = stats.iterations > 0 ? stats.iterations : 1;
  const double own_per_iter = (total_s - fg_s) / iterations;
  const double own_after_setup = (total_s - fg_s - setup_s) / iterations;
  const double memory_ratio = (peak - baseline) / stats.required_bytes;
  std::printf(
      "| n | m | ending | iterations | evaluations | s/iter | own s/iter | set-up s | own s/iter "
      "after set-up | triad ms | own / triad | after set-up / triad | peak MiB | required MiB | "
      "run / required |\n|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::printf(
      "| %ld | %d | %s | %d | %d | %.3f | %.3f | %.2f | %.3f | %.1f | %.2f | %.2f | %.0f | %.0f | "
      "%.3f |\n",
      n, options.m, stats.ending, stats.iterations, stats.evaluations, total_s / iterations,
      own_per_iter, setup_s, own_after_setup, lim.triad_s * 1e3, own_per_iter / lim.triad_s,
      own_after_setup / lim.triad_s, peak / 1048576.0, stats.required_bytes / 1048576.0,
      memory_ratio);
  std::printf(
      "\ns/iter: wall time of the run over its iterations; own: without the time in f and g. "
      "set-up: constructing the stepwise form on the same input alone (the checks, the bound "
      "types, allocating and clearing the workspace), measured after the run. triad: a(i) = b(i) "
      "+ s c(i) over 2mn doubles in all (median of 5, after the run). run / required: (peak "
      "resident - resident at start) over the documented workspace, saved state, the problem's "
      "x0, x, g, l, u, nbd and the two bound vectors handed to the API.\n");
  if (!csv.empty()) {
    std::ofstream out(csv);
    out << "n,m,ending,iterations,evaluations,total_s,fg_s,own_s_per_iter,setup_s,triad_s,"
           "triad_gbps,own_over_triad,peak_bytes,baseline_bytes,required_bytes,memory_ratio\n"
        << n << ',' << options.m << ',' << stats.ending << ',' << stats.iterations << ','
        << stats.evaluations << ',' << total_s << ',' << fg_s << ',' << own_per_iter << ','
        << setup_s << ',' << lim.triad_s << ',' << lim.triad_gbps << ','
        << own_per_iter / lim.triad_s << ',' << peak << ',' << baseline << ','
        << stats.required_bytes << ',' << memory_ratio << '\n';
  }
  return 0;
}
