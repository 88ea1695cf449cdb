// The C++ API changes nothing of the core's behaviour: a run through
// minimize() ends exactly as the same run driven through kestrin_ by hand.
#include <gtest/gtest.h>

#include "api_support.hpp"
#include "support/runner.hpp"

namespace kestrin_api_test {
namespace {

struct CoreRun {
  std::vector<double> x, g;
  double f = 0.0;
  int task = 0, niter = 0, nevals = 0, nskipped = 0, nsegtot = 0, info = 0;
  double subgnorm = 0.0;
};

CoreRun drive_core(const Problem& p) {
  const std::size_t n = p.x0.size();
  std::vector<double> l =
      p.bounds.lower.empty() ? std::vector<double>(n, -kInfinity) : p.bounds.lower;
  std::vector<double> u =
      p.bounds.upper.empty() ? std::vector<double>(n, kInfinity) : p.bounds.upper;
  const std::vector<int> nbd = kestrin::testing::bound_types(l, u);
  kestrin::testing::Session s(static_cast<int>(n), p.options.memory, p.x0, l, u, nbd);
  s.factr = p.options.factr;
  s.gradtol = p.options.gradtol;
  s.verbosity = -1;
  s.start();
  s.solve([&](const std::vector<double>& x, std::vector<double>& g) { return p.f(x, g); });
  return CoreRun{s.x,        s.g,          s.f,         s.task,       s.niter(),
                 s.nevals(), s.nskipped(), s.nsegtot(), s.infocode(), s.subgnorm()};
}

TEST(ApiCoreEquivalence, MinimizeEndsWhereTheHandDrivenCoreEnds) {
  for (Problem p : problems()) {
    SCOPED_TRACE(p.name);
    p.options.max_iterations = kestrin::kUnlimited;
    p.options.max_evaluations = kestrin::kUnlimited;
    const CoreRun core = drive_core(p);
    const kestrin::Result r = kestrin::minimize(p.f, p.x0, p.bounds, p.options);

    EXPECT_EQ(r.task, core.task);
    EXPECT_TRUE(same_bits(r.x, core.x));
    EXPECT_TRUE(same_bits(r.f, core.f));
    EXPECT_TRUE(same_bits(r.g, core.g));
    EXPECT_TRUE(same_bits(r.projected_gradient_norm, core.subgnorm));
    EXPECT_EQ(r.iterations, core.niter);
    // The API counts the values it handed over; the core counts the ones it
    // asked for and withdraws a request it abandons. They must agree.
    EXPECT_EQ(r.evaluations, core.nevals);
    EXPECT_EQ(r.skipped_updates, core.nskipped);
    EXPECT_EQ(r.cauchy_segments, core.nsegtot);
    EXPECT_EQ(r.info, core.info);
  }
}

// Whatever the ending, the result is an iterate: f and g are the values of
// the objective at x, never those of a trial point.
TEST(ApiCoreEquivalence, ResultValuesBelongToResultPoint) {
  for (const Problem& p : problems()) {
    for (int cap : {0, 1, 2, 3, 7, 20}) {
      SCOPED_TRACE(p.name + " max_evaluations " + std::to_string(cap + 1));
      kestrin::Options o = p.options;
      o.max_evaluations = cap + 1;
      const kestrin::Result r = kestrin::minimize(p.f, p.x0, p.bounds, o);
      ASSERT_EQ(r.x.size(), p.x0.size());
      std::vector<double> g(r.x.size());
      const double f = p.f(r.x, g);
      EXPECT_TRUE(same_bits(f, r.f));
      EXPECT_TRUE(same_bits(g, r.g));
      EXPECT_LE(r.evaluations, cap + 1);
    }
  }
}

}  // namespace
}  // namespace kestrin_api_test
