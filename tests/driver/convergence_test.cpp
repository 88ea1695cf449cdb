// Whole runs through the protocol: convergence on the Rosenbrock functions,
// endings, counters and the box invariant of every trial point.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "capture.hpp"
#include "driver/slots.hpp"
#include "kestrin_module.h"
#include "support/runner.hpp"

namespace kestrin::testing {
namespace {

double max_projected_gradient(const Session& r) {
  double norm = 0.0;
  int n = r.n;
  projgr_(&n, r.l.data(), r.u.data(), r.nbd.data(), r.x.data(), r.g.data(), &norm);
  return norm;
}

TEST(Convergence, RosenbrockWithoutBounds) {
  Session r(2, 5, {-1.2, 1.0}, {0, 0}, {0, 0}, {0, 0});
  r.start();
  const int end = r.solve(chained_rosenbrock);
  ASSERT_TRUE(end == 7 || end == 8) << end;
  EXPECT_NEAR(r.x[0], 1.0, 1e-4);
  EXPECT_NEAR(r.x[1], 1.0, 1e-4);
  EXPECT_EQ(r.box_violations, 0);
  EXPECT_EQ(r.nevals(), r.evaluations);
  // Without bounds the Cauchy search is skipped once pairs are stored.
  EXPECT_EQ(r.slot(KESTRIN_ISTATE_LATEST_SEGMENTS), 0);
  RecordProperty("iterations", r.niter());
  RecordProperty("evaluations", r.nevals());
}

// 25 variables, odd ones in [-1, 0.8], even ones in [0.5, 2], start 3.
Session bounded_rosenbrock_25() {
  const int n = 25;
  std::vector<double> l(n), u(n);
  for (int i = 0; i < n; ++i) {
    const bool odd = (i + 1) % 2 == 1;
    l[i] = odd ? -1.0 : 0.5;
    u[i] = odd ? 0.8 : 2.0;
  }
  Session r(n, 5, std::vector<double>(n, 3.0), l, u, std::vector<int>(n, 2));
  r.factr = 1e7;
  r.gradtol = 1e-5;
  return r;
}

TEST(Convergence, ChainedRosenbrockInABox) {
  Session r = bounded_rosenbrock_25();
  r.start();
  EXPECT_EQ(r.lstate[L_PROJECTED - 1], 1);  // the start point was projected
  const int end = r.solve(chained_rosenbrock);
  ASSERT_TRUE(end == 7 || end == 8) << end;
  EXPECT_EQ(r.infocode(), KESTRIN_INFO_OK);
  if (end == 7) {
    EXPECT_LE(max_projected_gradient(r), r.gradtol);
  }
  EXPECT_LE(max_projected_gradient(r), 1e-3);
  EXPECT_EQ(r.box_violations, 0);
  for (int i = 0; i < r.n; ++i) {
    EXPECT_GE(r.x[i], r.l[i]);
    EXPECT_LE(r.x[i], r.u[i]);
  }
  EXPECT_GT(r.nsegtot(), 0);
  RecordProperty("iterations", r.niter());
  RecordProperty("evaluations", r.nevals());
}

TEST(Convergence, RunsAreBitReproducible) {
  Session a = bounded_rosenbrock_25();
  Session b = bounded_rosenbrock_25();
  a.start();
  b.start();
  a.solve(chained_rosenbrock);
  b.solve(chained_rosenbrock);
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.istate, b.istate);
  EXPECT_EQ(a.dstate, b.dstate);
}

// The reported gradient points the wrong way: every line search from the
// start goes uphill in f, so the first one fails after 20 back-tracks.
double wrong_gradient(const std::vector<double>& x, std::vector<double>& g) {
  double f = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    f += x[i] * x[i];
    g[i] = -2.0 * x[i];
  }
  return f;
}

TEST(Convergence, LineSearchLimitWithoutPairsEndsWithTask5) {
  Session r(3, 5, {1.0, -2.0, 0.5}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0});
  r.verbosity = 0;
  r.start();
  const std::vector<double> x0 = r.x;
  capture::clear();
  EXPECT_EQ(r.solve(wrong_gradient), 5);
  EXPECT_EQ(r.infocode(), KESTRIN_INFO_SEARCH_LIMIT);
  EXPECT_EQ(r.slot(KESTRIN_ISTATE_SEARCH_EVALUATIONS), 20);  // nlsevals
  EXPECT_EQ(r.slot(I_IBACK), 19);                            // iback
  // The 21st request is withdrawn: it never reached the caller.
  EXPECT_EQ(r.nevals(), r.evaluations);
  EXPECT_EQ(r.niter(), 1);
  EXPECT_EQ(r.x, x0);
  std::vector<double> g0(3);
  EXPECT_EQ(r.f, wrong_gradient(x0, g0));
  EXPECT_EQ(r.g, g0);
  ASSERT_EQ(capture::items().size(), 4u);
  EXPECT_EQ(capture::items()[0].label,
            " Line search cannot locate an adequate point after 20 function");
}

// f = sum x^2 until the gradient turns wrong after `good` evaluations.
struct TurnsWrong {
  int good;
  int calls = 0;
  double operator()(const std::vector<double>& x, std::vector<double>& g) {
    ++calls;
    double f = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double w = 1.0 + static_cast<double>(i);
      f += w * x[i] * x[i];
      g[i] = (calls > good ? -2.0 : 2.0) * w * x[i];
    }
    return f;
  }
};

TEST(Convergence, FailedSearchWithPairsResetsTheMemoryAndGoesOn) {
  Session r(4, 3, {1.0, -2.0, 0.5, 3.0}, std::vector<double>(4, 0.0), std::vector<double>(4, 0.0),
            std::vector<int>(4, 0));
  r.verbosity = 1;
  r.gradtol = 0.0;
  r.factr = 0.0;
  r.start();
  TurnsWrong fg{6};
  capture::clear();
  const int end = r.solve([&](const auto& x, auto& g) { return fg(x, g); });
  bool saw_bad_direction = false;
  for (const auto& item : capture::items()) {
    if (item.label == " Bad direction in the line search;") saw_bad_direction = true;
  }
  EXPECT_TRUE(saw_bad_direction);
  // After the reset no pair is stored, so the next failure ends the run.
  EXPECT_EQ(end, 5);
  EXPECT_EQ(r.ncorr(), 0);
  EXPECT_GE(r.niter(), 2);
}

}  // namespace
}  // namespace kestrin::testing
