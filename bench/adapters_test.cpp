// Every adapter of the bench's table that is built solves small problems of
// known solution: a wrong mapping of the bounds or the settings, a final x
// not handed back, or evaluations that bypass the bench's record show here,
// not as a strange row in a long benchmark run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "bench/problems.hpp"
#include "bench/run.hpp"
#include "kestrin_host.h"

namespace kestrin::bench {
namespace {

// A separable quadratic with every bound type, cycling through free, lower
// only, both and upper only, whose centres lie below, inside and above the
// boxes: the solution is each centre clipped to its bounds.
//   f(x) = sum of 1/2 w_i (x_i - c_i)^2,  w_i = 1 + i mod 7.
Problem clipped_quadratic(int n, std::vector<double>& solution) {
  Problem p;
  p.name = "clipped-quadratic";
  p.detail = "every bound type";
  p.n = n;
  p.x0.assign(n, 0.5);
  p.lower.assign(n, 0.0);
  p.upper.assign(n, 1.0);
  p.nbd.resize(n);
  std::vector<double> centre(n), weight(n);
  solution.resize(n);
  for (int i = 0; i < n; ++i) {
    const int type = i % 4;
    p.nbd[i] = type == 0 ? kFree : type == 1 ? kLower : type == 2 ? kBoth : kUpper;
    weight[i] = 1.0 + i % 7;
    const double centres[] = {-2.0, 0.25, 3.0};
    centre[i] = centres[(i / 4) % 3];
    double s = centre[i];
    if (p.nbd[i] == kLower || p.nbd[i] == kBoth) s = std::max(s, p.lower[i]);
    if (p.nbd[i] == kUpper || p.nbd[i] == kBoth) s = std::min(s, p.upper[i]);
    solution[i] = s;
  }
  p.evaluate = [centre, weight](const double* x, double* g) {
    double f = 0.0;
    for (std::size_t i = 0; i < centre.size(); ++i) {
      const double d = x[i] - centre[i];
      f += 0.5 * weight[i] * d * d;
      g[i] = weight[i] * d;
    }
    return f;
  };
  return p;
}

// On max_i |x_i - solution_i|: what the default stopping tests leave, far
// below the distance from a wrong bound or a start point left unchanged.
constexpr double kXTolerance = 1e-3;

struct KnownCase {
  const char* name;
  std::function<Problem(std::vector<double>& solution)> make;
};

const KnownCase kCases[] = {
    {"rosenbrock",
     [](std::vector<double>& s) {
       s.assign(100, 1.0);
       return extended_rosenbrock(100, false);
     }},
    // Odd variables at their upper bound 0.5, even ones at 0.5^2.
    {"rosenbrock-bounded",
     [](std::vector<double>& s) {
       s.resize(100);
       for (int i = 0; i < 100; ++i) s[i] = i % 2 == 0 ? 0.5 : 0.25;
       return extended_rosenbrock(100, true);
     }},
    {"clipped-quadratic", [](std::vector<double>& s) { return clipped_quadratic(96, s); }},
};

void discard_print(void*, const char*, size_t, const int*, const double*, int) {}

TEST(BenchAdapters, EveryBuiltAdapterReachesTheKnownSolution) {
  kestrin_host_set_sink(discard_print, nullptr);  // the core's notes
  int built = 0;
  for (const Solver& solver : solvers()) {
    if (solver.run == nullptr) continue;
    ++built;
    for (const KnownCase& c : kCases) {
      SCOPED_TRACE(std::string(solver.name) + " on " + c.name);
      std::vector<double> solution;
      const Problem p = c.make(solution);
      RunOptions o;
      o.max_iterations = 2000;
      Trace trace(p);
      trace.start_clock();
      const RunStats s = solver.run(p, o, trace);
      ASSERT_EQ(trace.x.size(), static_cast<std::size_t>(p.n)) << "no final x";
      double error = 0.0;
      for (int i = 0; i < p.n; ++i) error = std::max(error, std::fabs(trace.x[i] - solution[i]));
      EXPECT_LE(error, kXTolerance) << "ending: " << s.ending;
      EXPECT_EQ(bound_violation(p, trace.x), 0.0);
      EXPECT_FALSE(s.capped);
      EXPECT_GT(trace.values().size(), 0u) << "no evaluation through the bench's record";
      EXPECT_EQ(trace.own_seconds().size(), trace.values().size());
      if (s.counts_iterations) {
        EXPECT_GT(s.iterations, 0);
      }
    }
  }
  EXPECT_GE(built, 1);
}

}  // namespace
}  // namespace kestrin::bench
