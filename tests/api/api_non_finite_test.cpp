// Non-finite values from the objective: the default policy stops the run at
// the first one and keeps the last finite iterate; backing off shortens the
// line search's step into the region where the objective is defined; passing
// them to the core never ends in a convergence the run did not recover for.
// Both forms of a run (one call, stepwise) and save/resume follow the policy.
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

// sum w(i) (x(i) - 2 log x(i)), w = 1..5, minimum at x = 2: NaN (log of a
// negative number) or -inf (log 0) wherever some x(i) <= 0, where the first
// quasi-Newton steps from a start far to the right go. "nan" puts NaN in f
// and g there, "inf" +inf in f.
struct LogBarrier {
  bool nan = true;
  int non_finite = 0;

  double operator()(std::span<const double> x, std::span<double> g) {
    double f = 0.0;
    bool outside = false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double w = static_cast<double>(i + 1);
      outside = outside || !(x[i] > 0.0);
      f += w * (x[i] - 2.0 * std::log(x[i]));
      g[i] = w * (1.0 - 2.0 / x[i]);
    }
    if (!outside) return f;
    ++non_finite;
    if (nan) {
      for (double& e : g) e = kNaN;
      return kNaN;
    }
    return kInfinity;
  }
};

// Backing off reaches the minimizer inside the region, whether the objective
// says NaN or +inf outside it, in both forms of a run; handing a NaN to the
// line search unchanged fails it, and the message says so rather than
// blaming the gradient.
TEST(ApiNonFinite, BackOffShortensTheStepIntoTheRegionWhereFIsDefined) {
  struct Case {
    const char* name;
    double start;
    bool nan;
  };
  const Case cases[] = {
      {"NaN outside, start 10", 10.0, true},
      {"NaN outside, start 50", 50.0, true},
      {"+inf outside, start 10", 10.0, false},
      {"+inf outside, start 50", 50.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> x0(5, c.start);
    LogBarrier f{c.nan};
    const kestrin::Result r = kestrin::minimize(f, x0, with_policy(NonFinitePolicy::kBackOff));
    EXPECT_GT(f.non_finite, 0);  // the case does go outside
    EXPECT_TRUE(r.converged()) << r.message;
    for (double e : r.x) EXPECT_NEAR(e, 2.0, 1e-3);
    ASSERT_TRUE(r.non_finite.has_value());
    EXPECT_FALSE(r.non_finite->at_start);

    kestrin::Solver s(x0, with_policy(NonFinitePolicy::kBackOff));
    LogBarrier again{c.nan};
    advance(s, std::ref(again), 1 << 30);
    expect_same_result(s.result(), r);
  }
  LogBarrier f{true};
  const kestrin::Result passed =
      kestrin::minimize(f, std::vector<double>(5, 10.0), with_policy(NonFinitePolicy::kPassToCore));
  EXPECT_EQ(passed.status, Status::kLineSearchFailed);
  EXPECT_NE(passed.message.find("non-finite"), std::string::npos) << passed.message;
  EXPECT_EQ(passed.message.find("is the gradient right"), std::string::npos) << passed.message;
}

// Every injection: backing off stops at the start point as kStop does (no
// step to shorten), and elsewhere never calls a run converged that did not
// recover; its substitutes never reach the result.
TEST(ApiNonFinite, BackOffNeverConvergesWithoutRecovering) {
  const kestrin::Options o = with_policy(NonFinitePolicy::kBackOff);
  for (const Injection& c : kInjections) {
    SCOPED_TRACE(c.name);
    Injected f{c};
    const kestrin::Result r = kestrin::minimize(f, kStart, o);
    expect_event(r, c);
    if (c.from == 1) {
      EXPECT_EQ(r.status, Status::kNonFiniteValue) << r.message;
      EXPECT_EQ(f.calls, 1);
    }
    if (c.always) {
      EXPECT_FALSE(r.converged()) << r.message;
    }
    if (r.converged()) {
      EXPECT_LT(r.f, 1e-6);
    }
    if (r.status != Status::kNonFiniteValue || c.from > 1) {
      // The result is an iterate the objective gave finite values for.
      std::vector<double> g(kStart.size());
      if (!r.x.empty() && r.non_finite->evaluation > 1) {
        EXPECT_TRUE(std::isfinite(r.f) && all_finite(r.g)) << r.message;
        EXPECT_TRUE(same_bits(r.f, chained_rosenbrock(r.x, g)));
      }
    }
    expect_same_result(stepwise(c, o), r);
  }
}

// A line search that exhausts its evaluations on non-finite values says how
// many it spent and that they were not finite; one that fails on finite
// values keeps asking about the gradient.
TEST(ApiNonFinite, AFailedLineSearchSaysWhatItMet) {
  // sum (x(i) - 3)^2 from 0, NaN wherever some x(i) > 2: the minimizer of
  // what is defined lies on the edge of the region, so the line searches end
  // up running into it.
  const kestrin::Objective edge = [](std::span<const double> x, std::span<double> g) {
    double f = 0.0;
    bool outside = false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      f += (x[i] - 3.0) * (x[i] - 3.0);
      g[i] = 2.0 * (x[i] - 3.0);
      outside = outside || x[i] > 2.0;
    }
    return outside ? kNaN : f;
  };
  const std::vector<double> x0(4, 0.0);
  for (NonFinitePolicy policy : {NonFinitePolicy::kBackOff, NonFinitePolicy::kPassToCore}) {
    const kestrin::Result r = kestrin::minimize(edge, x0, with_policy(policy));
    SCOPED_TRACE(r.message);
    ASSERT_EQ(r.status, Status::kLineSearchFailed);
    EXPECT_NE(r.message.find("where the objective returned non-finite values"), std::string::npos);
    EXPECT_EQ(r.message.find("is the gradient right"), std::string::npos);
    EXPECT_TRUE(all_finite(r.x) && std::isfinite(r.f));
    // Backing off gets to the edge; passing the NaN on never leaves x = 0.5.
    for (double e : r.x) {
      EXPECT_NEAR(e, policy == NonFinitePolicy::kBackOff ? 2.0 : 0.5, 1e-6);
    }
  }
  // A wrong gradient: finite values only.
  const kestrin::Objective wrong = [](std::span<const double> x, std::span<double> g) {
    const double f = chained_rosenbrock(x, g);
    for (double& e : g) e = -e;
    return f;
  };
  const kestrin::Result r = kestrin::minimize(wrong, kStart);
  ASSERT_EQ(r.status, Status::kLineSearchFailed);
  EXPECT_NE(r.message.find("is the gradient right"), std::string::npos) << r.message;
  EXPECT_EQ(r.message.find("non-finite"), std::string::npos) << r.message;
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

// The gradient's check finds the first non-finite entry wherever it lies
// (the blocks of the check and the entries left after them), whatever kind
// it is, and takes the extreme finite values for finite.
TEST(ApiNonFinite, TheGradientCheckFindsTheFirstNonFiniteEntry) {
  const double kMax = std::numeric_limits<double>::max();
  const double kTiny = std::numeric_limits<double>::denorm_min();
  const double kSignalling = std::numeric_limits<double>::signaling_NaN();
  for (std::size_t n : {1, 2, 3, 4, 5, 7, 8, 9, 1000}) {
    const std::vector<double> start(n, 0.5);
    for (std::size_t p : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{4}, n - 1}) {
      if (p >= n) continue;
      for (double bad : {kInfinity, -kInfinity, kNaN, -kNaN, kSignalling}) {
        SCOPED_TRACE("n " + std::to_string(n) + ", entry " + std::to_string(p) + ", value " +
                     std::to_string(bad));
        kestrin::Solver s(start);
        ASSERT_EQ(s.next(), kestrin::Event::kEvaluate);
        std::vector<double> g(n, kMax);
        g[p] = bad;
        if (p + 1 < n) g[n - 1] = kNaN;  // a later one is not the one reported
        s.tell(1.0, g);
        EXPECT_EQ(s.status(), Status::kNonFiniteValue);
        ASSERT_TRUE(s.result().non_finite.has_value());
        EXPECT_EQ(s.result().non_finite->component, static_cast<std::ptrdiff_t>(p));
      }
    }
    for (double fine : {kMax, -kMax, kTiny, -kTiny, -0.0}) {
      kestrin::Solver s(start);
      ASSERT_EQ(s.next(), kestrin::Event::kEvaluate);
      s.tell(1.0, std::vector<double>(n, fine));
      EXPECT_FALSE(s.result().non_finite.has_value()) << "n " << n << ", value " << fine;
    }
  }
}

// Saved after every event and resumed, a run keeps its policy, the value
// met and whether it has recovered, and ends as the uninterrupted run.
TEST(ApiNonFinite, SaveAndResumeKeepThePolicyAndTheEvent) {
  for (NonFinitePolicy policy :
       {NonFinitePolicy::kStop, NonFinitePolicy::kPassToCore, NonFinitePolicy::kBackOff}) {
    for (const Injection& c : kInjections) {
      SCOPED_TRACE(std::string(c.name) + " (policy " + std::to_string(static_cast<int>(policy)) +
                   ")");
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
