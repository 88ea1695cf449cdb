// Problems and drivers shared by the C++ API's tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "kestrin/kestrin.hpp"
#include "support/objectives.hpp"

namespace kestrin_api_test {

using kestrin::kInfinity;

// The tests' chained Rosenbrock (support/objectives.hpp).
inline double chained_rosenbrock(std::span<const double> x, std::span<double> g) {
  return kestrin::testing::chained_rosenbrock_sum(x.size(), x.data(), g.data());
}

// sum_i (i + 1) (x(i) - 1)^2 + 0.5 x(i) x(i+1): a coupled convex quadratic.
inline double coupled_quadratic(std::span<const double> x, std::span<double> g) {
  double f = 0.0;
  for (double& gi : g) gi = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double w = static_cast<double>(i + 1);
    const double d = x[i] - 1.0;
    f += w * d * d;
    g[i] += 2.0 * w * d;
    if (i + 1 < x.size()) {
      f += 0.5 * x[i] * x[i + 1];
      g[i] += 0.5 * x[i + 1];
      g[i + 1] += 0.5 * x[i];
    }
  }
  return f;
}

// A nonconvex sum with many local minima: sum_i sin(3 x(i)) + 0.1 x(i)^2 + 0.05 x(i) x(i+1).
inline double wavy(std::span<const double> x, std::span<double> g) {
  double f = 0.0;
  for (double& gi : g) gi = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    f += std::sin(3.0 * x[i]) + 0.1 * x[i] * x[i];
    g[i] += 3.0 * std::cos(3.0 * x[i]) + 0.2 * x[i];
    if (i + 1 < x.size()) {
      f += 0.05 * x[i] * x[i + 1];
      g[i] += 0.05 * x[i + 1];
      g[i + 1] += 0.05 * x[i];
    }
  }
  return f;
}

struct Problem {
  std::string name;
  std::vector<double> x0;
  kestrin::Bounds bounds;
  kestrin::Objective f;
  kestrin::Options options;
};

inline std::vector<double> alternating(std::size_t n, double odd, double even) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i % 2 == 0 ? odd : even;
  return v;
}

// Problems whose runs take different roads: boxed, unbounded, every bound
// type, memory 1, nonconvex, tolerances 0 (runs to a line-search failure or
// a cap).
inline std::vector<Problem> problems() {
  std::vector<Problem> list;
  {
    Problem p{"bounded_rosenbrock",
              std::vector<double>(25, 3.0),
              {alternating(25, -1.0, 0.5), alternating(25, 0.8, 2.0)},
              chained_rosenbrock,
              {}};
    list.push_back(p);
  }
  {
    Problem p{"rosenbrock_unbounded", alternating(10, -1.2, 1.0), {}, chained_rosenbrock, {}};
    p.options.memory = 3;
    list.push_back(p);
  }
  {
    // none, lower, upper, both, fixed, repeated.
    const double lo[] = {-kInfinity, 0.0, -kInfinity, -0.5, 0.25, -kInfinity, 2.0, -1.0};
    const double hi[] = {kInfinity, kInfinity, 0.5, 0.5, 0.25, kInfinity, kInfinity, 3.0};
    Problem p{"every_bound_type",
              std::vector<double>(8, 0.0),
              {std::vector<double>(lo, lo + 8), std::vector<double>(hi, hi + 8)},
              coupled_quadratic,
              {}};
    p.options.memory = 2;
    p.options.gradtol = 1e-10;
    list.push_back(p);
  }
  {
    Problem p{"wavy_memory1",
              alternating(12, 2.0, -1.5),
              kestrin::Bounds::uniform(12, -3.0, 3.0),
              wavy,
              {}};
    p.options.memory = 1;
    list.push_back(p);
  }
  {
    Problem p{"rosenbrock_exhaustive", alternating(6, -1.2, 1.0), {}, chained_rosenbrock, {}};
    p.options.factr = 0.0;
    p.options.gradtol = 0.0;
    p.options.max_iterations = 80;
    list.push_back(p);
  }
  {
    // The gradient has the wrong sign: no line search can succeed.
    Problem p{"wrong_gradient",
              alternating(4, -1.2, 1.0),
              {},
              [](std::span<const double> x, std::span<double> g) {
                const double f = chained_rosenbrock(x, g);
                for (double& gi : g) gi = -gi;
                return f;
              },
              {}};
    list.push_back(p);
  }
  {
    // Lower bounds only (the upper side empty), some active, the start
    // outside them; more variables than the start report shows.
    Problem p{"lower_bounds_only",
              alternating(14, -1.2, 1.0),
              {alternating(14, -1.0, -kInfinity), {}},
              chained_rosenbrock,
              {}};
    list.push_back(p);
  }
  {
    // Upper bounds only, the lower side given as all -inf.
    Problem p{"upper_bounds_only",
              std::vector<double>(9, 2.0),
              {std::vector<double>(9, -kInfinity), alternating(9, 0.5, kInfinity)},
              coupled_quadratic,
              {}};
    p.options.memory = 4;
    list.push_back(p);
  }
  return list;
}

// Drives a solver through `events` calls of next() (fewer if it ends),
// answering every evaluation with f.
inline int advance(kestrin::Solver& s, const kestrin::Objective& f, int events) {
  std::vector<double> g(s.size());
  int done = 0;
  while (done < events) {
    const kestrin::Event e = s.next();
    ++done;
    if (e == kestrin::Event::kDone) break;
    if (e == kestrin::Event::kEvaluate) {
      const double v = f(s.x(), g);
      s.tell(v, g);
    }
  }
  return done;
}

inline bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Every field of two results, bit for bit where they are reals.
inline void expect_same_result(const kestrin::Result& a, const kestrin::Result& b) {
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.message, b.message);
  EXPECT_TRUE(same_bits(a.x, b.x));
  EXPECT_TRUE(same_bits(a.f, b.f)) << a.f << " vs " << b.f;
  EXPECT_TRUE(same_bits(a.g, b.g));
  EXPECT_TRUE(same_bits(a.projected_gradient_norm, b.projected_gradient_norm));
  EXPECT_EQ(a.iterations, b.iterations);
  EXPECT_EQ(a.evaluations, b.evaluations);
  EXPECT_EQ(a.skipped_updates, b.skipped_updates);
  EXPECT_EQ(a.cauchy_segments, b.cauchy_segments);
  EXPECT_EQ(a.task, b.task);
  EXPECT_EQ(a.info, b.info);
}

}  // namespace kestrin_api_test
