// kestrin-bench-small: the optimizer's fixed costs on small problems, where
// they are what a user sees. For every n, m and bound pattern asked for, it
// solves extended Rosenbrock (the bench's problem) over and over from x0,
// through the entry routine kestrin_ driven directly and through the C++
// API's one-call kestrin::minimize, alternating the two in blocks of about
// --block-ms each, and prints per configuration the medians over the blocks
// of the own time (outside f and g) per iteration and per call of kestrin_,
// the calls per iteration, and what the C++ API adds per evaluation over the
// core driven directly (both make the same evaluations, bit for bit).
//
//   kestrin-bench-small [--n 2,10,100,1000] [--m 3,5,10,17] [--bounds both|none|active]
//                       [--blocks 7] [--block-ms 20] [--csv FILE] [--core-only]
//                       [--objective rosenbrock|slope] [--api-only]
//
// --objective slope replaces extended Rosenbrock by an objective that costs
// nothing: f = 1 - 1e-9 k at the k-th evaluation of a solve, g = 1e-3 in
// every component, each solve stopped after 100 evaluations (factr and
// gradtol 0). bench/python_overhead.py makes the same runs through the
// Python package, so that the difference per evaluation is the package's.
//
// --api-only runs the C++ API's blocks alone (no figures for the core), so
// that a profiler sees one side only; --core-only is the other side.
//
// Pin it to one core (taskset -c K): the figures are a few hundred
// nanoseconds per call and the medians only hold on a quiet core.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "bench/problems.hpp"
#include "bench/run.hpp"
#include "kestrin.h"
#include "kestrin_host.h"

#ifdef KESTRIN_BENCH_CPP_API
#include <kestrin/kestrin.hpp>
#endif

namespace {

using namespace kestrin::bench;
using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void discard_print(void*, const char*, size_t, const int*, const double*, int) {}

// One block of solves: the sums over them.
struct Block {
  int solves = 0;
  long long iterations = 0;
  long long evaluations = 0;
  long long calls = 0;  // of kestrin_ (the core only)
  double total_s = 0.0;
  double fg_s = 0.0;
  double own_per_iteration() const { return (total_s - fg_s) / static_cast<double>(iterations); }
  double own_per_evaluation() const { return (total_s - fg_s) / static_cast<double>(evaluations); }
  double own_per_call() const { return (total_s - fg_s) / static_cast<double>(calls); }
};

// The caller's arrays for the core, allocated once for all the solves.
struct CoreArrays {
  std::vector<double> x, g, work;
  std::vector<int> iwork;
  CoreArrays(int n, int m)
      : x(n),
        g(n),
        work(static_cast<std::size_t>(2.0 * m * n + 11.0 * m * m + 5.0 * n + 8.0 * m)),
        iwork(static_cast<std::size_t>(3) * n) {}
};

// The objective that costs nothing (see --objective slope).
constexpr int kSlopeEvaluations = 100;
double slope(int k, std::span<double> g) {
  std::fill(g.begin(), g.end(), 1e-3);
  return 1.0 - 1e-9 * k;
}

// Solves p from x0 through kestrin_ until the block has lasted budget_s.
Block core_block(const Problem& p, int m, double budget_s, CoreArrays& a, bool use_slope) {
  Block b;
  const int n = p.n;
  const double factr = use_slope ? 0.0 : 1e7, gradtol = use_slope ? 0.0 : 1e-5;
  const int verbosity = -1;
  const auto t_block = Clock::now();
  // At least one solve, whatever the budget.
  for (bool first = true; first || seconds_between(t_block, Clock::now()) < budget_s;
       first = false) {
    std::copy(p.x0.begin(), p.x0.end(), a.x.begin());
    int lstate[KESTRIN_LSTATE_LENGTH] = {};
    int istate[KESTRIN_ISTATE_LENGTH] = {};
    double dstate[KESTRIN_DSTATE_LENGTH] = {};
    int searchtask = 0;
    int task = KESTRIN_TASK_START;
    double f = 0.0;
    int k = 0;
    const auto t0 = Clock::now();
    for (;;) {
      kestrin_(&n, &m, a.x.data(), p.lower.data(), p.upper.data(), p.nbd.data(), &f, a.g.data(),
               &factr, &gradtol, a.work.data(), a.iwork.data(), &task, &verbosity, &searchtask,
               lstate, istate, dstate);
      ++b.calls;
      if (task == KESTRIN_TASK_EVAL_SEARCH || task == KESTRIN_TASK_EVAL_START) {
        if (use_slope && k == kSlopeEvaluations) break;
        const auto te = Clock::now();
        ++k;
        f = use_slope ? slope(k, a.g) : p.evaluate(a.x.data(), a.g.data());
        b.fg_s += seconds_between(te, Clock::now());
        ++b.evaluations;
      } else if (task != KESTRIN_TASK_NEW_ITERATE) {
        break;
      }
    }
    b.total_s += seconds_between(t0, Clock::now());
    b.iterations += istate[KESTRIN_ISTATE_ITERATIONS - 1];
    ++b.solves;
  }
  return b;
}

#ifdef KESTRIN_BENCH_CPP_API
// The same solves through kestrin::minimize (its workspace and result are
// part of its cost: they are inside the timing).
Block api_block(const Problem& p, int m, double budget_s, const kestrin::Bounds& box,
                bool use_slope) {
  Block b;
  kestrin::Options options;
  options.memory = m;
  options.max_evaluations = use_slope ? kSlopeEvaluations : kestrin::kUnlimited;
  options.max_iterations = kestrin::kUnlimited;
  if (use_slope) {
    options.factr = 0.0;
    options.gradtol = 0.0;
  }
  double fg_s = 0.0;
  long long evaluations = 0;
  int k = 0;
  auto objective = [&](std::span<const double> x, std::span<double> g) {
    const auto te = Clock::now();
    ++k;
    const double f = use_slope ? slope(k, g) : p.evaluate(x.data(), g.data());
    fg_s += seconds_between(te, Clock::now());
    ++evaluations;
    return f;
  };
  const auto t_block = Clock::now();
  while (seconds_between(t_block, Clock::now()) < budget_s) {
    k = 0;
    const auto t0 = Clock::now();
    const kestrin::Result r = kestrin::minimize(objective, p.x0, box, options);
    b.total_s += seconds_between(t0, Clock::now());
    b.iterations += r.iterations;
    ++b.solves;
  }
  b.fg_s = fg_s;
  b.evaluations = evaluations;
  return b;
}
#endif

std::vector<int> parse_list(const char* text) {
  std::vector<int> out;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) out.push_back(std::atoi(item.c_str()));
  return out;
}

double median_of(std::vector<double> v) {
  return median(std::move(v));
}

void usage() {
  std::fprintf(stderr,
               "usage: kestrin-bench-small [--n LIST] [--m LIST] [--bounds both|none|active]"
               " [--blocks N] [--block-ms MS] [--csv FILE] [--core-only]"
               " [--objective rosenbrock|slope] [--api-only]\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> ns{2, 10, 100, 1000};
  std::vector<int> ms{3, 5, 10, 17};
  std::vector<bool> patterns{false, true};
  int blocks = 7;
  double block_s = 0.02;
  bool core_only = false;
  bool api_only = false;
  bool use_slope = false;
  std::string csv_path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--n" && has_value) {
      ns = parse_list(argv[++i]);
    } else if (a == "--m" && has_value) {
      ms = parse_list(argv[++i]);
    } else if (a == "--bounds" && has_value) {
      const std::string v = argv[++i];
      if (v == "both") {
        patterns = {false, true};
      } else if (v == "none") {
        patterns = {false};
      } else if (v == "active") {
        patterns = {true};
      } else {
        usage();
        return 2;
      }
    } else if (a == "--blocks" && has_value) {
      blocks = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--block-ms" && has_value) {
      block_s = std::max(1.0, std::atof(argv[++i])) * 1e-3;
    } else if (a == "--csv" && has_value) {
      csv_path = argv[++i];
    } else if (a == "--objective" && has_value) {
      const std::string v = argv[++i];
      if (v != "rosenbrock" && v != "slope") {
        usage();
        return 2;
      }
      use_slope = v == "slope";
    } else if (a == "--core-only") {
      core_only = true;
    } else if (a == "--api-only") {
      api_only = true;
    } else {
      usage();
      return 2;
    }
  }
  for (int v : ns) {
    if (v < 1) {
      std::fprintf(stderr, "kestrin-bench-small: every n must be at least 1\n");
      return 2;
    }
  }
  for (int v : ms) {
    if (v < 1) {
      std::fprintf(stderr, "kestrin-bench-small: every m must be at least 1\n");
      return 2;
    }
  }
#ifndef KESTRIN_BENCH_CPP_API
  core_only = true;
#endif
  // The few messages the core prints at every level go nowhere.
  kestrin_host_set_sink(discard_print, nullptr);

  std::ostringstream csv;
  csv << "n,m,bounds,iterations,evaluations,calls,core_own_us_per_iter,core_own_us_per_call,"
         "core_own_us_per_eval,api_own_us_per_iter,api_added_us_per_eval,blocks\n";
  std::printf(
      "| n | m | bounds | iter | evals | calls/iter | core own us/iter | core own us/call |"
      " C++ API own us/iter | C++ API adds us/eval |\n"
      "|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const bool bounded : patterns) {
    for (const int n : ns) {
      const Problem p = extended_rosenbrock(n, bounded);
#ifdef KESTRIN_BENCH_CPP_API
      kestrin::Bounds box;
      if (bounded) {
        box.lower.assign(n, -kestrin::kInfinity);
        box.upper.assign(n, kestrin::kInfinity);
        for (int i = 0; i < n; ++i) {
          if (p.nbd[i] == kLower || p.nbd[i] == kBoth) box.lower[i] = p.lower[i];
          if (p.nbd[i] == kUpper || p.nbd[i] == kBoth) box.upper[i] = p.upper[i];
        }
      }
#endif
      for (const int m : ms) {
        CoreArrays arrays(n, m);
        std::vector<double> core_iter, core_call, core_eval, api_iter, api_eval;
        Block last;
        for (int k = 0; k < blocks; ++k) {
          // With --api-only one short block still gives the counts per solve.
          last = core_block(p, m, api_only ? 0.0 : block_s, arrays, use_slope);
          core_iter.push_back(last.own_per_iteration());
          core_call.push_back(last.own_per_call());
          core_eval.push_back(last.own_per_evaluation());
#ifdef KESTRIN_BENCH_CPP_API
          if (!core_only) {
            const Block api = api_block(p, m, block_s, box, use_slope);
            api_iter.push_back(api.own_per_iteration());
            api_eval.push_back(api.own_per_evaluation());
          }
#endif
        }
        const double iters = static_cast<double>(last.iterations) / last.solves;
        const double evals = static_cast<double>(last.evaluations) / last.solves;
        const double calls = static_cast<double>(last.calls) / last.solves;
        // With --api-only the core ran one solve only: its figures are not given.
        const double none = std::numeric_limits<double>::quiet_NaN();
        const double ci = api_only ? none : median_of(core_iter) * 1e6;
        const double cc = api_only ? none : median_of(core_call) * 1e6;
        const double ce = api_only ? none : median_of(core_eval) * 1e6;
        const double ai = core_only ? 0.0 : median_of(api_iter) * 1e6;
        // Per evaluation, the API's own time less the core's, from their medians.
        const double added = core_only ? 0.0 : median_of(api_eval) * 1e6 - ce;
        char row[512];
        std::snprintf(row, sizeof row,
                      "| %d | %d | %s | %.0f | %.0f | %.2f | %.3f | %.3f | %s | %s |\n", n, m,
                      bounded ? "active" : "none", iters, evals, calls / iters, ci, cc,
                      core_only ? "-" : std::to_string(ai).substr(0, 6).c_str(),
                      core_only ? "-" : std::to_string(added).substr(0, 6).c_str());
        std::fputs(row, stdout);
        std::fflush(stdout);
        csv << n << "," << m << "," << (bounded ? "active" : "none") << "," << iters << "," << evals
            << "," << calls << "," << ci << "," << cc << "," << ce << ","
            << (core_only ? "" : std::to_string(ai)) << ","
            << (core_only ? "" : std::to_string(added)) << "," << blocks << "\n";
      }
    }
  }
  if (!csv_path.empty()) std::ofstream(csv_path) << csv.str();
  return 0;
}
