// Non-finite values from the objective: the default policy stops the run at
// the first one and keeps the last finite iterate; passing them to the core
// never ends in a convergence the run did not recover for. Both forms of a
// run (one call, stepwise) and save/resume follow the policy.
#include <gtest/gtest.h>

#include <limits>

#include "api_support.hpp"
#include "kestrin.h"

namespace kestrin_api_test {
namespace {

using kestrin::NonFinitePolicy;
using kestrin::Status;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::vector<double> kStart = alternating(6, -1.2, 1.0);
// Evaluation 5 is a trial point of the third line search.
constexpr int kTrial = 5;

// The chained Rosenbrock function with a non-finite value put into f
// (component -1) or g(component) at evaluation `from`, and with `always` at
// every evaluation after it too.
struct Injection {
  const char* name;
  int from;
  bool always;
  std::ptrdiff_t component;
  double value;
};

// Called by reference by the runs, so its count is the run's.
struct Injected {
  const Injection& c;
  int calls = 0;

  double operator()(std::span<const double> x, std::span<double> g) {
    double f = chained_rosenbrock(x, g);
    ++calls;
    if (calls == c.from || (c.always && calls > c.from)) {
      if (c.component < 0) {
        f = c.value;
      } else {
        g[static_cast<std::size_t>(c.component)] = c.value;
      }
    }
    return f;
  }
};

const Injection kInjections[] = {
    {"f inf once at the start", 1, false, -1, kInfinity},
    {"f nan once at the start", 1, false, -1, kNaN},
    {"g nan once at the start", 1, false, 2, kNaN},
    {"g -inf once at the start", 1, false, 5, -kInfinity},
    {"f inf always from the start", 1, true, -1, kInfinity},
    {"f nan always from the start", 1, true, -1, kNaN},
    {"g nan always from the start", 1, true, 2, kNaN},
    {"f inf once at a trial point", kTrial, false, -1, kInfinity},
    {"f nan once at a trial point", kTrial, false, -1, kNaN},
    {"g inf once at a trial point", kTrial, false, 0, kInfinity},
    {"g nan once at a trial point", kTrial, false, 3, kNaN},
    {"f inf always from a trial point", kTrial, true, -1, kInfinity},
    {"f nan always from a trial point", kTrial, true, -1, kNaN},
    {"g nan always from a trial point", kTrial, true, 3, kNaN},
};

kestrin::Options with_policy(NonFinitePolicy policy) {
  kestrin::Options o;
  o.non_finite = policy;
  o.max_evaluations = 300;
  return o;
}

bool all_finite(const std::vector<double>& v) {
  for (double e : v) {
    if (!std::isfinite(e)) return false;
  }
  return true;
}

// The stepwise form with a fresh copy of the objective, through tell().
kestrin::Result stepwise(const Injection& c, const kestrin::Options& o) {
  Injected f{c};
  kestrin::Solver s(kStart, o);
  advance(s, std::ref(f), 1 << 30);
  EXPECT_TRUE(s.done());
  return s.result();
}

void expect_event(const kestrin::Result& r, const Injection& c) {
  ASSERT_TRUE(r.non_finite.has_value());
  EXPECT_EQ(r.non_finite->evaluation, c.from);
  EXPECT_EQ(r.non_finite->component, c.component);
  EXPECT_TRUE(same_bits(r.non_finite->value, c.value));
  EXPECT_EQ(r.non_finite->at_start, c.from == 1);
}

TEST(ApiNonFinite, StopEndsAtTheValueWithTheLastFiniteIterate) {
  const kestrin::Options o = with_policy(NonFinitePolicy::kStop);
  for (const Injection& c : kInjections) {
    SCOPED_TRACE(c.name);
    Injected f{c};
    const kestrin::Result r = kestrin::minimize(f, kStart, o);
    EXPECT_EQ(r.status, Status::kNonFiniteValue) << r.message;
    EXPECT_FALSE(r.converged());
    EXPECT_EQ(f.calls, c.from);  // nothing evaluated after the value
    EXPECT_EQ(r.evaluations, c.from);
    expect_event(r, c);
    EXPECT_NE(r.message.find("evaluation " + std::to_string(c.from)), std::string::npos)
        << r.message;
    if (c.from == 1) {
      // No finite iterate yet: the start point and what came back there.
      std::vector<double> g(kStart.size());
      const double f0 = chained_rosenbrock(kStart, g);
      if (c.component >= 0) g[static_cast<std::size_t>(c.component)] = c.value;
      EXPECT_TRUE(same_bits(r.x, kStart));
      EXPECT_TRUE(same_bits(r.f, c.component < 0 ? c.value : f0));
      EXPECT_TRUE(same_bits(r.g, g));
      EXPECT_EQ(r.iterations, 0);
    } else {
      // The iterate a run capped just before that evaluation ends at.
      kestrin::Options capped = o;
      capped.max_evaluations = c.from - 1;
      const kestrin::Result clean = kestrin::minimize(chained_rosenbrock, kStart, capped);
      ASSERT_EQ(clean.status, Status::kEvaluationLimit);
      EXPECT_TRUE(same_bits(r.x, clean.x));
      EXPECT_TRUE(same_bits(r.f, clean.f));
      EXPECT_TRUE(same_bits(r.g, clean.g));
      EXPECT_EQ(r.iterations, clean.iterations);
      EXPECT_TRUE(std::isfinite(r.f) && all_finite(r.g));
    }
    expect_same_result(stepwise(c, o), r);
  }
}

// The optimizer's own endings with non-finite values: an infinite f ends its
// line search with a step that hardly moves, or follows a start where f was
// infinite, and the core calls that a convergence by reduction (or by the
// projected gradient). None of these is reported as converged.
TEST(ApiNonFinite, PassToCoreNeverConvergesWithoutRecovering) {
  const kestrin::Options o = with_policy(NonFinitePolicy::kPassToCore);
  for (const Injection& c : kInjections) {
    SCOPED_TRACE(c.name);
    Injected f{c};
    const kestrin::Result r = kestrin::minimize(f, kStart, o);
    expect_event(r, c);
    EXPECT_GE(r.evaluations, c.from);
    if (r.converged()) {
      EXPECT_FALSE(c.always);
      EXPECT_TRUE(std::isfinite(r.f) && all_finite(r.g));
      // A convergence after recovering is a real one: the minimizer at 1.
      EXPECT_LT(r.f, 1e-6);
    }
    if (c.always) {
      EXPECT_FALSE(r.converged()) << r.message;
    }
    if (c.component < 0 && c.value == kInfinity) {
      EXPECT_EQ(r.status, Status::kNonFiniteValue) << r.message;
      EXPECT_TRUE(r.task == KESTRIN_TASK_CONV_PROJGRAD || r.task == KESTRIN_TASK_CONV_REDUCTION)
          << r.task;  // the core's ending
      EXPECT_NE(r.message.find("not a convergence"), std::string::npos) << r.message;
    }
    expect_same_result(stepwise(c, o), r);
  }
}

// A NaN f once at a trial point: the line search backs off, later
// iterations are clean, and the run converges as if nothing had happened
// (the event stays on record and in the summary).
TEST(ApiNonFinite, PassToCoreRecoversFromOneNaN) {
  const Injection c{"f nan once", kTrial, false, -1, kNaN};
  Injected f{c};
  const kestrin::Result r = kestrin::minimize(f, kStart, with_policy(NonFinitePolicy::kPassToCore));
  EXPECT_TRUE(r.converged()) << r.message;
  expect_event(r, c);
  EXPECT_NE(r.summary().find("f = nan at evaluation 5"), std::string::npos) << r.summary();
}

TEST(ApiNonFinite, TellFollowsThePolicy) {
  kestrin::Solver s(kStart);
  std::vector<double> g(kStart.size());
  ASSERT_EQ(s.next(), kestrin::Event::kEvaluate);
  const double f = chained_rosenbrock(s.x(), g);
  g[4] = kNaN;
  s.tell(f, g);
  EXPECT_TRUE(s.done());
  EXPECT_EQ(s.status(), Status::kNonFiniteValue);
  EXPECT_EQ(s.next(), kestrin::Event::kDone);
  EXPECT_THROW(s.tell(f, g), std::logic_error);
  ASSERT_TRUE(s.result().non_finite.has_value());
  EXPECT_EQ(s.result().non_finite->component, 4);
}

// Saved after every event and resumed, a run keeps its policy, the value
// met and whether it has recovered, and ends as the uninterrupted run.
TEST(ApiNonFinite, SaveAndResumeKeepThePolicyAndTheEvent) {
  for (NonFinitePolicy policy : {NonFinitePolicy::kStop, NonFinitePolicy::kPassToCore}) {
    for (const Injection& c : kInjections) {
      SCOPED_TRACE(std::string(c.name) +
                   (policy == NonFinitePolicy::kStop ? " (stop)" : " (pass)"));
      const kestrin::Options o = with_policy(policy);
      const kestrin::Result whole = stepwise(c, o);
      Injected f{c};
      kestrin::Solver s(kStart, o);
      while (!s.done()) {
        advance(s, std::ref(f), 1);
        s = kestrin::Solver::resume(s.save());
      }
      const kestrin::Result r = s.result();
      expect_same_result(r, whole);
      EXPECT_EQ(r.non_finite.has_value(), whole.non_finite.has_value());
      EXPECT_EQ(s.options().non_finite, policy);
    }
  }
}

}  // namespace
}  // namespace kestrin_api_test
