// Exceptions from the objective, the callback and the report stream reach
// the caller; the run they interrupt stays usable and leaks nothing.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <stdexcept>

#include "api_allocations.hpp"
#include "api_support.hpp"
#include "kestrin_host.h"

namespace kestrin_api_test {
namespace {

struct Boom : std::runtime_error {
  Boom() : std::runtime_error("boom") {}
};

// The objective of p, throwing at its `at`-th call (counting from 1).
kestrin::Objective throwing_at(const Problem& p, int at, int& calls) {
  return [&p, at, &calls](std::span<const double> x, std::span<double> g) {
    ++calls;
    // Scribble on g first: a half-written gradient must not reach the run.
    for (double& gi : g) gi = 1e300;
    if (calls == at) throw Boom();
    return p.f(x, g);
  };
}

TEST(ApiException, ObjectiveThrowPropagatesAndTheRunGoesOn) {
  for (const Problem& p : problems()) {
    SCOPED_TRACE(p.name);
    const kestrin::Result whole = kestrin::minimize(p.f, p.x0, p.bounds, p.options);
    for (int at = 1; at <= whole.evaluations; ++at) {
      SCOPED_TRACE(at);
      int calls = 0;
      const kestrin::Objective f = throwing_at(p, at, calls);
      EXPECT_THROW(kestrin::minimize(f, p.x0, p.bounds, p.options), Boom);

      calls = 0;
      kestrin::Solver s(p.x0, p.bounds, p.options);
      EXPECT_THROW(s.run(f), Boom);
      EXPECT_FALSE(s.done());
      // Again with the same objective (past its throw): the evaluation that
      // failed is asked for again and the run ends as if nothing happened.
      expect_same_result(s.run(f), whole);
      EXPECT_EQ(calls, whole.evaluations + 1);
    }
  }
}

TEST(ApiException, CallbackThrowPropagates) {
  const Problem p = problems()[0];
  const kestrin::Result whole = kestrin::minimize(p.f, p.x0, p.bounds, p.options);
  kestrin::Options o = p.options;
  o.on_iterate = [](const kestrin::Iterate& it) {
    if (it.iteration == 4) throw Boom();
    return kestrin::Action::kContinue;
  };
  kestrin::Solver s(p.x0, p.bounds, o);
  EXPECT_THROW(s.run(p.f), Boom);
  // The iterate was delivered; the run goes on after it.
  EXPECT_EQ(s.iterate().iteration, 4);
  expect_same_result(s.run(p.f), whole);
}

// A stream that fails at its k-th write, by throwing.
class FailingBuf : public std::streambuf {
 public:
  explicit FailingBuf(int fail_at) : fail_at_(fail_at) {}
  std::string text;
  int writes() const { return writes_; }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (++writes_ == fail_at_) throw Boom();
    text.append(s, static_cast<std::size_t>(n));
    return n;
  }
  int overflow(int c) override {
    if (c != EOF) text.push_back(static_cast<char>(c));
    return c;
  }

 private:
  int fail_at_;
  int writes_ = 0;
};

TEST(ApiException, ReportStreamThrowLeavesTheThreadsRoutingRestored) {
  const Problem p = problems()[0];
  kestrin::Options o = p.options;
  o.print_level = 99;
  std::ostringstream reference;
  o.report_stream = &reference;
  const kestrin::Result whole = kestrin::minimize(p.f, p.x0, p.bounds, o);

  // This thread's own stream, where items printed outside a run belong.
  std::FILE* own = std::tmpfile();
  ASSERT_NE(own, nullptr);
  kestrin_host_set_stream(own);
  for (int fail_at : {1, 2, 7, 40}) {
    SCOPED_TRACE(fail_at);
    FailingBuf buf(fail_at);
    std::ostream out(&buf);
    out.exceptions(std::ios::badbit);
    o.report_stream = &out;
    kestrin::Solver s(p.x0, p.bounds, o);
    EXPECT_THROW(s.run(p.f), Boom);
    out.clear();
    // The items of the call that failed are lost; the numbers are not.
    expect_same_result(s.run(p.f), whole);
    EXPECT_LT(buf.text.size(), reference.str().size());
  }
  const char label[] = "after the runs";
  const int nchar = -1, zero = 0, none = 0;
  intpr_(label, &nchar, &zero, &none, sizeof label - 1);
  kestrin_host_set_stream(nullptr);
  std::rewind(own);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, own), nullptr);
  EXPECT_STREQ(line, "after the runs\n");
  std::fclose(own);
}

// Stopped after the stream failed at any of its writes, wherever in the
// protocol that left the run (a trial point, an iterate the core has found
// but the run has not yet taken), the run ends at an iterate: f and g are the
// objective's values at x.
TEST(ApiException, StopAfterAReportStreamThrowEndsAtAnIterate) {
  const Problem p = problems()[0];
  kestrin::Options o = p.options;
  o.print_level = 99;
  FailingBuf counting(INT_MAX);
  std::ostream counted(&counting);
  o.report_stream = &counted;
  kestrin::minimize(p.f, p.x0, p.bounds, o);
  ASSERT_GT(counting.writes(), 10);
  for (int fail_at = 1; fail_at <= counting.writes(); ++fail_at) {
    SCOPED_TRACE(fail_at);
    FailingBuf buf(fail_at);
    std::ostream out(&buf);
    out.exceptions(std::ios::badbit);
    o.report_stream = &out;
    kestrin::Solver s(p.x0, p.bounds, o);
    EXPECT_THROW(s.run(p.f), Boom);
    const std::vector<double> last(s.iterate().x.begin(), s.iterate().x.end());
    s.stop();
    const kestrin::Result r = s.result();
    // Empty before the first evaluation.
    EXPECT_TRUE(same_bits(r.x, last));
    if (r.x.empty()) continue;
    std::vector<double> g(r.x.size());
    EXPECT_TRUE(same_bits(p.f(r.x, g), r.f));
    EXPECT_TRUE(same_bits(g, r.g));
  }
}

TEST(ApiException, InterruptedRunsLeakNothing) {
  const Problem p = problems()[0];
  auto interrupted = [&] {
    int calls = 0;
    const kestrin::Objective f = throwing_at(p, 5, calls);
    try {
      kestrin::minimize(f, p.x0, p.bounds, p.options);
    } catch (const Boom&) {
    }
    kestrin::Solver s(p.x0, p.bounds, p.options);
    try {
      s.run(f);
    } catch (const Boom&) {
    }
    const std::vector<std::byte> saved = s.save();
    kestrin::Solver moved = kestrin::Solver::resume(saved);
    s = std::move(moved);
  };
  interrupted();  // whatever the first run sets up once
  const long before = allocations::live_blocks();
  for (int i = 0; i < 5; ++i) interrupted();
  EXPECT_EQ(allocations::live_blocks(), before);
}

}  // namespace
}  // namespace kestrin_api_test
