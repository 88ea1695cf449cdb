// Options::threads: a run with a pool gives the one-thread run's result bit
// for bit (large enough that the passes split), counts out of range are
// refused with a message, and a Solver switched to threads mid-run, or
// resumed from a snapshot (the count is not saved), goes on as before.
#include <gtest/gtest.h>

#include <stdexcept>

#include "api_support.hpp"

namespace kestrin_api_test {
namespace {

// Bounded chained Rosenbrock over enough variables that the passes split.
Problem large_bounded() {
  const std::size_t n = 60'000;
  Problem p{"large_bounded",
            alternating(n, 3.0, -2.0),
            kestrin::Bounds{alternating(n, -1.0, -kestrin::kInfinity), alternating(n, 0.8, 2.0)},
            chained_rosenbrock,
            {}};
  p.options.max_iterations = 40;
  return p;
}

TEST(ApiPool, ResultsAreTheSameBitsAtEveryThreadCount) {
  const Problem p = large_bounded();
  const kestrin::Result one = kestrin::minimize(p.f, p.x0, p.bounds, p.options);
  ASSERT_GT(one.iterations, 10);
  for (int threads : {2, 3, 8}) {
    kestrin::Options o = p.options;
    o.threads = threads;
    SCOPED_TRACE(threads);
    expect_same_result(kestrin::minimize(p.f, p.x0, p.bounds, o), one);
  }
}

TEST(ApiPool, ThreadCountsOutOfRangeAreRefused) {
  const Problem p = problems().front();
  for (int threads : {0, -3, 65}) {
    kestrin::Options o = p.options;
    o.threads = threads;
    const kestrin::Result r = kestrin::minimize(p.f, p.x0, p.bounds, o);
    EXPECT_EQ(r.status, kestrin::Status::kInvalidInput) << threads;
    EXPECT_NE(r.message.find("threads must be from 1 to 64"), std::string::npos) << r.message;
  }
  kestrin::Solver s(p.x0, p.bounds, p.options);
  EXPECT_THROW(s.set_threads(0), std::invalid_argument);
  EXPECT_THROW(s.set_threads(65), std::invalid_argument);
}

TEST(ApiPool, ThreadsSetMidRunAndAfterResumeChangeNoBit) {
  const Problem p = large_bounded();
  const kestrin::Result one = kestrin::minimize(p.f, p.x0, p.bounds, p.options);

  // Ask/tell on 4 threads up to the fifth iterate, then saved.
  kestrin::Solver s(p.x0, p.bounds, p.options);
  s.set_threads(4);
  EXPECT_EQ(s.options().threads, 4);
  std::vector<double> g(p.x0.size());
  for (int iterates = 0; iterates < 5;) {
    const kestrin::Event e = s.next();
    if (e == kestrin::Event::kEvaluate) {
      const double f = p.f(s.x(), g);
      s.tell(f, g);
    } else if (e == kestrin::Event::kIterate) {
      ++iterates;
    } else {
      FAIL() << "the run ended before its fifth iterate";
    }
  }
  kestrin::Solver resumed = kestrin::Solver::resume(s.save());
  EXPECT_EQ(resumed.options().threads, 1);
  resumed.set_threads(3);
  const kestrin::Result r = resumed.run(p.f);
  EXPECT_TRUE(same_bits(r.x, one.x));
  EXPECT_TRUE(same_bits(r.f, one.f));
  EXPECT_EQ(r.iterations, one.iterations);
  EXPECT_EQ(r.evaluations, one.evaluations);
}

}  // namespace
}  // namespace kestrin_api_test
