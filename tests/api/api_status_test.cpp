// How runs end: the core's endings, the caps, a stop by the callback or the
// caller, each with its status, message and a result that is an iterate.
#include <gtest/gtest.h>

#include "api_support.hpp"

namespace kestrin_api_test {
namespace {

using kestrin::Status;

const std::vector<double> kStart = alternating(6, -1.2, 1.0);

kestrin::Options options_with(int max_iterations, int max_evaluations, double gradtol = 1e-5) {
  kestrin::Options o;
  o.max_iterations = max_iterations;
  o.max_evaluations = max_evaluations;
  o.gradtol = gradtol;
  return o;
}

TEST(ApiStatus, EndingsOfTheCoreAndTheCaps) {
  struct Case {
    const char* name;
    kestrin::Objective f;
    kestrin::Options options;
    Status status;
    int task, info, iterations, evaluations;
  };
  const kestrin::Objective negated = [](std::span<const double> x, std::span<double> g) {
    const double f = chained_rosenbrock(x, g);
    for (double& gi : g) gi = -gi;
    return f;
  };
  const Case cases[] = {
      // gradtol above the start's projected gradient: no iteration at all.
      {"converged at the start", chained_rosenbrock, options_with(10, 10, 1e6),
       Status::kConvergedGradient, 7, 0, 0, 1},
      {"converged by reduction", chained_rosenbrock, options_with(1000, 1000),
       Status::kConvergedReduction, 8, 0, -1, -1},
      // 20 evaluations in the first line search, none accepted.
      {"line search failed", negated, options_with(1000, 1000), Status::kLineSearchFailed, 5, -9, 1,
       21},
      // The first trial point is never evaluated.
      {"max_iterations 0", chained_rosenbrock, options_with(0, 1000), Status::kIterationLimit, 20,
       0, 0, 1},
      {"max_iterations 5", chained_rosenbrock, options_with(5, 1000), Status::kIterationLimit, 1, 0,
       5, -1},
      {"max_evaluations 1", chained_rosenbrock, options_with(1000, 1), Status::kEvaluationLimit, 20,
       0, 0, 1},
      {"max_evaluations 9", chained_rosenbrock, options_with(1000, 9), Status::kEvaluationLimit, 20,
       0, -1, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const kestrin::Result r = kestrin::minimize(c.f, kStart, c.options);
    EXPECT_EQ(r.status, c.status) << r.message;
    EXPECT_EQ(r.task, c.task);
    EXPECT_EQ(r.info, c.info);
    if (c.iterations >= 0) {
      EXPECT_EQ(r.iterations, c.iterations);
    }
    if (c.evaluations >= 0) {
      EXPECT_EQ(r.evaluations, c.evaluations);
    }
    EXPECT_EQ(r.converged(),
              c.status == Status::kConvergedGradient || c.status == Status::kConvergedReduction);
    EXPECT_FALSE(r.message.empty());
    // The summary names the ending and the counters.
    const std::string summary = r.summary();
    EXPECT_NE(summary.find(std::string(kestrin::to_string(r.status))), std::string::npos);
    EXPECT_NE(summary.find(std::to_string(r.evaluations) + " evaluations"), std::string::npos);
    // The result is an iterate: f and g belong to x.
    std::vector<double> g(r.x.size());
    EXPECT_TRUE(same_bits(c.f(r.x, g), r.f));
    EXPECT_TRUE(same_bits(g, r.g));
  }
}

// A run capped at k iterations ends at the same iterate as a run stopped by
// its callback at iteration k, and both pass through the iterates of the
// uncapped run.
TEST(ApiStatus, CapsAndCallbackStopAgreeWithTheFullRun) {
  std::vector<kestrin::Result> seen;
  std::vector<std::vector<double>> iterates;
  kestrin::Options full = options_with(1000, 1000);
  full.on_iterate = [&](const kestrin::Iterate& it) {
    EXPECT_EQ(it.iteration, static_cast<int>(iterates.size()));
    iterates.emplace_back(it.x.begin(), it.x.end());
    return kestrin::Action::kContinue;
  };
  const kestrin::Result all = kestrin::minimize(chained_rosenbrock, kStart, full);
  ASSERT_GT(all.iterations, 6);
  ASSERT_EQ(iterates.size(), static_cast<std::size_t>(all.iterations) + 1);

  for (int k = 0; k <= 6; ++k) {
    SCOPED_TRACE(k);
    const kestrin::Result capped =
        kestrin::minimize(chained_rosenbrock, kStart, options_with(k, 1000));
    kestrin::Options stopping = options_with(1000, 1000);
    stopping.on_iterate = [k](const kestrin::Iterate& it) {
      return it.iteration == k ? kestrin::Action::kStop : kestrin::Action::kContinue;
    };
    const kestrin::Result stopped = kestrin::minimize(chained_rosenbrock, kStart, stopping);
    EXPECT_EQ(capped.status, Status::kIterationLimit);
    EXPECT_EQ(stopped.status, Status::kStopped);
    EXPECT_EQ(capped.iterations, k);
    EXPECT_EQ(stopped.iterations, k);
    EXPECT_TRUE(same_bits(capped.x, iterates[static_cast<std::size_t>(k)]));
    EXPECT_TRUE(same_bits(stopped.x, iterates[static_cast<std::size_t>(k)]));
    EXPECT_TRUE(same_bits(capped.f, stopped.f));
  }
}

// The callback sees every iterate once, in order, with the counters the
// result ends with; a stop at an iterate where the core has already
// converged keeps the convergence.
TEST(ApiStatus, CallbackSeesEachIterateOnce) {
  std::vector<int> iterations;
  int last_evaluations = 0;
  kestrin::Options o = options_with(1000, 1000);
  o.on_iterate = [&](const kestrin::Iterate& it) {
    iterations.push_back(it.iteration);
    EXPECT_GT(it.evaluations, last_evaluations);
    last_evaluations = it.evaluations;
    EXPECT_EQ(it.x.size(), kStart.size());
    EXPECT_GE(it.step_norm, 0.0);
    return kestrin::Action::kContinue;
  };
  const kestrin::Result r = kestrin::minimize(chained_rosenbrock, kStart, o);
  ASSERT_EQ(iterations.size(), static_cast<std::size_t>(r.iterations) + 1);
  for (std::size_t i = 0; i < iterations.size(); ++i) EXPECT_EQ(iterations[i], static_cast<int>(i));

  kestrin::Options at_start = options_with(10, 10, 1e6);
  at_start.on_iterate = [](const kestrin::Iterate&) { return kestrin::Action::kStop; };
  EXPECT_EQ(kestrin::minimize(chained_rosenbrock, kStart, at_start).status,
            Status::kConvergedGradient);
}

// The stepwise protocol refuses to be driven out of order.
TEST(ApiStatus, StepwiseMisuseThrowsAndChangesNothing) {
  kestrin::Solver s(kStart);
  std::vector<double> g(kStart.size());
  EXPECT_THROW(s.tell(1.0, g), std::logic_error);  // nothing asked yet
  ASSERT_EQ(s.next(), kestrin::Event::kEvaluate);
  EXPECT_THROW(s.next(), std::logic_error);  // values not given
  std::vector<double> short_g(kStart.size() - 1);
  EXPECT_THROW(s.tell(1.0, short_g), std::invalid_argument);
  // Still waiting for the same evaluation, and the run goes on normally.
  const kestrin::Result r = s.run(chained_rosenbrock);
  expect_same_result(r, kestrin::minimize(chained_rosenbrock, kStart));
  EXPECT_EQ(s.next(), kestrin::Event::kDone);
  s.stop();  // a finished run stays finished
  EXPECT_EQ(s.status(), Status::kConvergedReduction);
}

TEST(ApiStatus, StopBetweenEvaluationsKeepsTheLastIterate) {
  kestrin::Solver s(kStart);
  EXPECT_EQ(s.status(), Status::kRunning);
  EXPECT_EQ(s.result().status, Status::kRunning);
  advance(s, chained_rosenbrock, 12);
  ASSERT_FALSE(s.done());
  const kestrin::Iterate before = s.iterate();
  const std::vector<double> x(before.x.begin(), before.x.end());
  s.stop();
  const kestrin::Result r = s.result();
  EXPECT_EQ(r.status, Status::kStopped);
  EXPECT_EQ(r.iterations, before.iteration);
  EXPECT_TRUE(same_bits(r.x, x));
  EXPECT_TRUE(same_bits(r.f, before.f));
}

// Between one iterate and the next (trial points, caps, the end) the run
// shows the iterate it last delivered, whose f and g belong to its x.
TEST(ApiStatus, TheLastIterateHoldsBetweenIterates) {
  for (const Problem& p : problems()) {
    for (int cap : {kestrin::kUnlimited, 7}) {
      SCOPED_TRACE(p.name + " max_evaluations " + std::to_string(cap));
      kestrin::Options o = p.options;
      o.max_evaluations = cap;
      kestrin::Solver s(p.x0, p.bounds, o);
      std::vector<double> x, g, grad(p.x0.size());
      double f = 0.0;
      auto expect_last = [&](const char* where) {
        SCOPED_TRACE(where);
        const kestrin::Iterate& it = s.iterate();
        EXPECT_TRUE(same_bits(std::vector<double>(it.x.begin(), it.x.end()), x));
        EXPECT_TRUE(same_bits(std::vector<double>(it.g.begin(), it.g.end()), g));
        EXPECT_TRUE(same_bits(it.f, f));
      };
      for (;;) {
        const kestrin::Event e = s.next();
        if (e == kestrin::Event::kIterate) {
          const kestrin::Iterate& it = s.iterate();
          x.assign(it.x.begin(), it.x.end());
          g.assign(it.g.begin(), it.g.end());
          f = it.f;
          EXPECT_TRUE(same_bits(p.f(x, grad), f));
          EXPECT_TRUE(same_bits(grad, g));
          continue;
        }
        if (!x.empty()) expect_last("asked for values");
        if (e == kestrin::Event::kDone) break;
        const double v = p.f(s.x(), grad);
        s.tell(v, grad);
        if (!x.empty()) expect_last("told the values");
      }
      const kestrin::Result r = s.result();
      EXPECT_TRUE(same_bits(r.x, x));
      EXPECT_TRUE(same_bits(r.g, g));
    }
  }
}

}  // namespace
}  // namespace kestrin_api_test
