// dcsrch_: the start checks, the tests at each evaluated step, the use of the
// safeguarded step (direct and on the auxiliary function), the bisection and
// the clamps, and whole searches driven through the protocol.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include "kestrin_module.h"

namespace {

// searchint / searchreal slots (1-based).
enum { BRACKETED = 1, PHASE = 2 };
enum {
  GDZERO = 1,
  GDSLOPE,
  GDBEST,
  GDOTHER,
  FZERO,
  FBEST,
  FOTHER,
  STEPBEST,
  STEPOTHER,
  STEPLOW,
  STEPHIGH,
  SPAN,
  SPANOLD
};

constexpr int kStart = KESTRIN_TASK_START, kEvaluate = KESTRIN_TASK_STEP_EVALUATE,
              kConverged = KESTRIN_TASK_STEP_CONVERGED;
constexpr double kSentinel = -12345.0;

struct Tolerances {
  double decrease = 0.001, curvature = 0.9, width = 0.1, minstep = 0.0, maxstep = 10.0;
};

struct Search {
  std::array<int, 2> ints{-7, -7};
  std::array<double, 13> reals{};
  int task = kStart;
  Tolerances tol;

  Search() { reals.fill(kSentinel); }
  int& i(int slot) { return ints[slot - 1]; }
  double& r(int slot) { return reals[slot - 1]; }

  // One call with f and gd at steplen; returns the new steplen.
  double call(double f, double gd, double steplen) {
    dcsrch_(&f, &gd, &steplen, &tol.decrease, &tol.curvature, &tol.width, &tol.minstep,
            &tol.maxstep, &task, ints.data(), reals.data());
    return steplen;
  }
};

// ---- start call -------------------------------------------------------------

struct StartCase {
  const char* name;
  double gd, steplen;
  Tolerances tol;
  int expected;
};

class DcsrchStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(DcsrchStart, ReportsTheLastFailingCheckAndWritesNothing) {
  const StartCase& c = GetParam();
  Search s;
  s.tol = c.tol;
  const double step = s.call(1.0, c.gd, c.steplen);
  EXPECT_EQ(s.task, c.expected);
  EXPECT_EQ(step, c.steplen);
  EXPECT_EQ(s.ints[0], -7);
  EXPECT_EQ(s.ints[1], -7);
  for (double v : s.reals) EXPECT_EQ(v, kSentinel);
}

Tolerances with(double decrease, double curvature, double width, double minstep, double maxstep) {
  return Tolerances{decrease, curvature, width, minstep, maxstep};
}

INSTANTIATE_TEST_SUITE_P(
    Checks, DcsrchStart,
    ::testing::Values(
        StartCase{"below_min", -1, 0.5, with(0.001, 0.9, 0.1, 1, 10),
                  KESTRIN_TASK_ERR_STEP_BELOW_MIN},
        StartCase{"above_max", -1, 11, with(0.001, 0.9, 0.1, 0, 10),
                  KESTRIN_TASK_ERR_STEP_ABOVE_MAX},
        StartCase{"ascent", 0.0, 1, with(0.001, 0.9, 0.1, 0, 10), KESTRIN_TASK_ERR_ASCENT},
        StartCase{"decrease_tol", -1, 1, with(-0.1, 0.9, 0.1, 0, 10),
                  KESTRIN_TASK_ERR_DECREASE_TOL},
        StartCase{"curvature_tol", -1, 1, with(0.001, -0.9, 0.1, 0, 10),
                  KESTRIN_TASK_ERR_CURVATURE_TOL},
        StartCase{"width_tol", -1, 1, with(0.001, 0.9, -0.1, 0, 10), KESTRIN_TASK_ERR_WIDTH_TOL},
        StartCase{"min_negative", -1, 1, with(0.001, 0.9, 0.1, -1, 10),
                  KESTRIN_TASK_ERR_MIN_STEP_NEGATIVE},
        StartCase{"limits", -1, 1, with(0.001, 0.9, 0.1, 2, 1), KESTRIN_TASK_ERR_STEP_LIMITS},
        // Later checks overwrite earlier ones.
        StartCase{"min_negative_and_limits", -1, 1, with(0.001, 0.9, 0.1, -1, -2),
                  KESTRIN_TASK_ERR_STEP_LIMITS},
        StartCase{"below_min_and_ascent", 1, 0.5, with(0.001, 0.9, 0.1, 1, 10),
                  KESTRIN_TASK_ERR_ASCENT},
        StartCase{"above_max_and_width", -1, 11, with(0.001, 0.9, -1, 0, 10),
                  KESTRIN_TASK_ERR_WIDTH_TOL},
        StartCase{"ascent_and_decrease", 2, 1, with(-1, 0.9, 0.1, 0, 10),
                  KESTRIN_TASK_ERR_DECREASE_TOL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DcsrchStartCall, InitialisesTheSearchAndKeepsTheFirstStep) {
  Search s;
  s.tol = with(0.25, 0.9, 0.1, 0.5, 8);
  const double step = s.call(3.0, -2.0, 1.5);
  EXPECT_EQ(s.task, kEvaluate);
  EXPECT_EQ(step, 1.5);
  EXPECT_EQ(s.i(BRACKETED), 0);
  EXPECT_EQ(s.i(PHASE), 1);
  EXPECT_EQ(s.r(GDZERO), -2.0);
  EXPECT_EQ(s.r(GDSLOPE), -0.5);
  EXPECT_EQ(s.r(FZERO), 3.0);
  EXPECT_EQ(s.r(FBEST), 3.0);
  EXPECT_EQ(s.r(FOTHER), 3.0);
  EXPECT_EQ(s.r(GDBEST), -2.0);
  EXPECT_EQ(s.r(GDOTHER), -2.0);
  EXPECT_EQ(s.r(STEPBEST), 0.0);
  EXPECT_EQ(s.r(STEPOTHER), 0.0);
  EXPECT_EQ(s.r(STEPLOW), 0.0);
  EXPECT_EQ(s.r(STEPHIGH), 7.5);
  EXPECT_EQ(s.r(SPAN), 7.5);
  EXPECT_EQ(s.r(SPANOLD), 15.0);
}

// ---- tests at an evaluated step ---------------------------------------------

// A bracketed search in phase 2 on f0 = 0, gd0 = -1, gdslope = -0.001, with
// the interval [steplow, stephigh] = [0.2, 1] around the trial steps below.
Search bracketed_search() {
  Search s;
  s.tol = with(0.001, 0.9, 0.1, 0, 10);
  s.i(BRACKETED) = 1;
  s.i(PHASE) = 2;
  s.r(GDZERO) = -1;
  s.r(GDSLOPE) = -0.001;
  s.r(FZERO) = 0;
  s.r(STEPBEST) = 0.2;
  s.r(FBEST) = -0.1;
  s.r(GDBEST) = -0.5;
  s.r(STEPOTHER) = 1;
  s.r(FOTHER) = 1;
  s.r(GDOTHER) = 3;
  s.r(STEPLOW) = 0.2;
  s.r(STEPHIGH) = 1;
  s.r(SPAN) = 0.8;
  s.r(SPANOLD) = 10;
  s.task = kEvaluate;
  return s;
}

struct TestCase {
  const char* name;
  std::function<void(Search&)> setup;
  double f, gd, steplen;
  int expected;
};

class DcsrchTests : public ::testing::TestWithParam<TestCase> {};

TEST_P(DcsrchTests, EndsWithTheLastHoldingTestAndKeepsTheStep) {
  const TestCase& c = GetParam();
  Search s = bracketed_search();
  c.setup(s);
  const auto before = s.reals;
  const double step = s.call(c.f, c.gd, c.steplen);
  EXPECT_EQ(s.task, c.expected);
  EXPECT_EQ(step, c.steplen);
  EXPECT_EQ(s.reals, before);  // saved back unchanged
}

void unbracketed(Search& s) {
  s.i(BRACKETED) = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DcsrchTests,
    ::testing::Values(
        // f = 0.5 > fline keeps every test but the bracket ones false.
        TestCase{"rounding_at_low_end", [](Search&) {}, 0.5, 1.0, 0.2, KESTRIN_TASK_WARN_ROUNDING},
        TestCase{"rounding_at_high_end", [](Search&) {}, 0.5, 1.0, 1.0, KESTRIN_TASK_WARN_ROUNDING},
        TestCase{"interval", [](Search& s) { s.r(STEPLOW) = 0.95; }, 0.5, 1.0, 0.97,
                 KESTRIN_TASK_WARN_INTERVAL},
        TestCase{"rounding_then_interval", [](Search& s) { s.r(STEPLOW) = 0.95; }, 0.5, 1.0, 0.95,
                 KESTRIN_TASK_WARN_INTERVAL},
        // Exactly at maxstep with sufficient decrease but still steep.
        TestCase{"at_max",
                 [](Search& s) {
                   unbracketed(s);
                   s.tol.maxstep = 0.5;
                 },
                 -1.0, -0.95, 0.5, KESTRIN_TASK_WARN_STEP_AT_MAX},
        // At maxstep, both conditions hold: converged overwrites the warning.
        TestCase{"converged_at_max",
                 [](Search& s) {
                   unbracketed(s);
                   s.tol.maxstep = 0.5;
                 },
                 -1.0, -0.5, 0.5, kConverged},
        TestCase{"at_min_no_decrease",
                 [](Search& s) {
                   unbracketed(s);
                   s.tol.minstep = 0.5;
                 },
                 0.5, -0.95, 0.5, KESTRIN_TASK_WARN_STEP_AT_MIN},
        TestCase{"at_min_rising",
                 [](Search& s) {
                   unbracketed(s);
                   s.tol.minstep = 0.5;
                 },
                 -1.0, 2.0, 0.5, KESTRIN_TASK_WARN_STEP_AT_MIN},
        TestCase{"converged", unbracketed, -1.0, 0.9, 0.5, kConverged},
        // An entry code of the convergence family that no test overwrote ends the call.
        TestCase{"entry_converged_kept",
                 [](Search& s) {
                   unbracketed(s);
                   s.task = KESTRIN_TASK_CONV_PROJGRAD;
                 },
                 0.5, 1.0, 0.5, KESTRIN_TASK_CONV_PROJGRAD},
        TestCase{"entry_warning_kept",
                 [](Search& s) {
                   unbracketed(s);
                   s.task = KESTRIN_TASK_WARN_STEP_AT_MAX;
                 },
                 0.5, 1.0, 0.5, KESTRIN_TASK_WARN_STEP_AT_MAX}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DcsrchContinue, ErrorEntryCodeIsTreatedLikeEvaluate) {
  Search s = bracketed_search();
  s.task = KESTRIN_TASK_ERR_STEP_ABOVE_MAX;
  s.call(0.5, 1.0, 0.5);
  EXPECT_EQ(s.task, kEvaluate);
}

TEST(DcsrchContinue, OnlyOneMeansBracketedOnRestore) {
  // At the low end of the saved range a bracket would end the search (23).
  for (const int flag : {1, 5, -1}) {
    SCOPED_TRACE(flag);
    Search s = bracketed_search();
    s.i(BRACKETED) = flag;
    s.call(0.5, 1.0, 0.2);
    EXPECT_EQ(s.task, flag == 1 ? KESTRIN_TASK_WARN_ROUNDING : kEvaluate);
  }
}

TEST(DcsrchContinue, EntersPhaseTwoOnDecreaseWithRisingSlope) {
  Search s = bracketed_search();
  s.i(PHASE) = 1;
  s.call(-0.2, 2.0, 0.5);  // f <= fline, gd >= 0, not converged
  EXPECT_EQ(s.task, kEvaluate);
  EXPECT_EQ(s.i(PHASE), 2);
}

// The step search hands the safeguarded step the interval as saved, and in
// phase 1 with a lower f but no sufficient decrease the auxiliary function
// psi(s) = f(s) - s * gdslope, converting back afterwards.
TEST(DcsrchContinue, UsesAuxiliaryFunctionOnlyInPhaseOneWithoutDecrease) {
  struct Case {
    int phase;
    double f;
    bool auxiliary;
  };
  // fline at step 1 is -0.3; fbest is 0.
  for (const Case c : {Case{1, -0.1, true}, Case{2, -0.1, false}, Case{1, 0.1, false}}) {
    SCOPED_TRACE(c.phase * 10 + (c.auxiliary ? 1 : 0));
    Search s;
    s.tol = with(0.3, 0.1, 0.1, 0, 100);
    s.call(0.0, -1.0, 1.0);
    s.i(PHASE) = c.phase;
    const double gd = -0.5, steplen = 1.0;
    const double slope = c.auxiliary ? s.r(GDSLOPE) : 0.0;

    double best = 0, fbest = 0 - 0 * slope, gbest = -1 - slope;
    double other = 0, fother = 0 - 0 * slope, gother = -1 - slope;
    double next = steplen, ftry = c.f - steplen * slope, gtry = gd - slope;
    int bracketed = 0;
    double lo = s.r(STEPLOW), hi = s.r(STEPHIGH);
    dcstep_(&best, &fbest, &gbest, &other, &fother, &gother, &next, &ftry, &gtry, &bracketed, &lo,
            &hi);

    const double step = s.call(c.f, gd, steplen);
    EXPECT_EQ(s.task, kEvaluate);
    EXPECT_EQ(s.r(STEPBEST), best);
    EXPECT_EQ(s.r(STEPOTHER), other);
    EXPECT_EQ(s.r(FBEST), fbest + best * slope);
    EXPECT_EQ(s.r(FOTHER), fother + other * slope);
    EXPECT_EQ(s.r(GDBEST), gbest + slope);
    EXPECT_EQ(s.r(GDOTHER), gother + slope);
    EXPECT_EQ(s.i(BRACKETED), bracketed);
    EXPECT_EQ(step, next);
    if (bracketed) {
      EXPECT_EQ(s.r(STEPLOW), std::fmin(best, other));
      EXPECT_EQ(s.r(STEPHIGH), std::fmax(best, other));
    } else {
      // No bracket yet: the next range extrapolates from the new step.
      EXPECT_EQ(s.r(STEPLOW), next + 1.1 * (next - best));
      EXPECT_EQ(s.r(STEPHIGH), next + 4.0 * (next - best));
    }
  }
}

TEST(DcsrchContinue, BisectsWhenTheBracketShrinksTooLittle) {
  // A higher f at 0.9 makes it the other end: width 0.7. With spanold 1 that
  // is at least 0.66 of it, so the midpoint; with spanold 2 it is not.
  for (const double spanold : {1.0, 2.0}) {
    SCOPED_TRACE(spanold);
    Search s = bracketed_search();
    s.r(SPANOLD) = spanold;
    const double span = s.r(SPAN);
    const double step = s.call(5.0, 10.0, 0.9);
    EXPECT_EQ(s.task, kEvaluate);
    EXPECT_EQ(s.r(STEPBEST), 0.2);
    EXPECT_EQ(s.r(STEPOTHER), 0.9);
    EXPECT_EQ(s.r(SPANOLD), span);
    EXPECT_EQ(s.r(SPAN), std::fabs(0.9 - 0.2));
    EXPECT_EQ(s.r(STEPLOW), 0.2);
    EXPECT_EQ(s.r(STEPHIGH), 0.9);
    const double midpoint = 0.2 + 0.5 * (0.9 - 0.2);
    if (spanold == 1.0) {
      EXPECT_EQ(step, midpoint);
    } else {
      EXPECT_NE(step, midpoint);
      EXPECT_GT(step, 0.2);
      EXPECT_LT(step, 0.9);
    }
  }
}

TEST(DcsrchContinue, NanStepFallsBackToMinstep) {
  // A NaN f inside the bracket gives a NaN cubic step (case 4); the clamp
  // turns it into minstep, which lies inside the new bracket [0.25, 1].
  Search s = bracketed_search();
  s.tol.minstep = 0.3;
  s.tol.maxstep = 2;
  s.r(FBEST) = -1;
  s.r(GDBEST) = -1;
  const double step = s.call(std::numeric_limits<double>::quiet_NaN(), -2.0, 0.25);
  EXPECT_EQ(s.task, kEvaluate);
  EXPECT_EQ(s.r(STEPBEST), 0.25);
  EXPECT_EQ(step, 0.3);
}

TEST(DcsrchContinue, StepClampedOutOfTheBracketFallsBackToBest) {
  // A higher f at 0.5 brackets [0.2, 0.5]; the clamp to maxstep 0.15 puts the
  // new step below it, so the best step is offered once more.
  Search s = bracketed_search();
  s.tol.maxstep = 0.15;
  const double step = s.call(5.0, 10.0, 0.5);
  EXPECT_EQ(s.task, kEvaluate);
  EXPECT_EQ(s.r(STEPOTHER), 0.5);
  EXPECT_EQ(step, 0.2);
}

TEST(DcsrchContinue, NarrowBracketOffersBestAgain) {
  // After the update the bracket [0.9, 0.95] is narrower than widthtol * 0.95.
  Search s = bracketed_search();
  s.r(STEPBEST) = 0.9;
  s.r(FBEST) = -0.5;
  s.r(GDBEST) = -0.5;
  s.r(STEPLOW) = 0.8;
  s.r(STEPHIGH) = 1.0;
  s.r(STEPOTHER) = 1.0;
  const double step = s.call(0.0, 5.0, 0.95);  // higher: 0.95 becomes the other end
  EXPECT_EQ(s.task, kEvaluate);
  EXPECT_EQ(s.r(STEPOTHER), 0.95);
  EXPECT_EQ(step, 0.9);
}

// ---- whole searches ---------------------------------------------------------

struct Phi {
  std::function<double(double)> f, gd;
};

struct SearchCase {
  const char* name;
  Phi phi;
  double first_step;
  Tolerances tol;
};

class DcsrchProtocol : public ::testing::TestWithParam<SearchCase> {};

TEST_P(DcsrchProtocol, FindsAStepMeetingBothConditions) {
  const SearchCase& c = GetParam();
  Search s;
  s.tol = c.tol;
  const double f0 = c.phi.f(0), g0 = c.phi.gd(0);
  double step = s.call(f0, g0, c.first_step);
  ASSERT_EQ(s.task, kEvaluate);
  EXPECT_EQ(step, c.first_step);
  double lo = 0, hi = 5 * c.first_step;
  int calls = 0;
  while (s.task == kEvaluate && calls < 50) {
    EXPECT_GE(step, c.tol.minstep);
    EXPECT_LE(step, c.tol.maxstep);
    if (s.i(BRACKETED) == 0) {
      // Without a bracket each new step lies in the range saved by the
      // previous call, before the clamp to [minstep, maxstep].
      EXPECT_TRUE((step >= lo && step <= hi) || step == c.tol.minstep || step == c.tol.maxstep)
          << step << " not in [" << lo << ", " << hi << "]";
    }
    lo = s.r(STEPLOW);
    hi = s.r(STEPHIGH);
    const double evaluated = step;
    step = s.call(c.phi.f(step), c.phi.gd(step), step);
    if (s.task != kEvaluate) {
      EXPECT_EQ(step, evaluated);
    }
    ++calls;
  }
  ASSERT_EQ(s.task, kConverged);
  EXPECT_LE(c.phi.f(step), f0 + step * (c.tol.decrease * g0));
  EXPECT_LE(std::fabs(c.phi.gd(step)), c.tol.curvature * -g0);
}

Phi quadratic(double m) {
  return {[m](double t) { return (t - m) * (t - m); }, [m](double t) { return 2 * (t - m); }};
}
Phi quartic() {
  return {[](double t) { return std::pow(t - 3, 4) - 2 * t; },
          [](double t) { return 4 * std::pow(t - 3, 3) - 2; }};
}

INSTANTIATE_TEST_SUITE_P(
    Searches, DcsrchProtocol,
    ::testing::Values(
        // Far too short a first step: extrapolation without a bracket.
        SearchCase{"extrapolate", quadratic(10), 0.01, with(0.001, 0.1, 0.1, 0, 100)},
        // Far too long: a higher f brackets at once.
        SearchCase{"overshoot", quadratic(1), 50, with(0.001, 0.1, 0.1, 0, 100)},
        SearchCase{"quartic", quartic(), 0.1, with(0.001, 0.1, 0.1, 0, 100)},
        SearchCase{"quartic_overshoot", quartic(), 20, with(0.001, 0.01, 0.1, 0, 100)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DcsrchMaxstep, StopsAtMaxstepOnAnUnboundedDecrease) {
  // f = -t keeps decreasing: the step climbs to maxstep and ends there with 24.
  Search s;
  s.tol = with(0.001, 0.9, 0.1, 0, 3);
  double step = s.call(0, -1, 0.5);
  int calls = 0;
  while (s.task == kEvaluate && calls < 20) {
    step = s.call(-step, -1, step);
    ++calls;
  }
  EXPECT_EQ(s.task, KESTRIN_TASK_WARN_STEP_AT_MAX);
  EXPECT_EQ(step, 3.0);
}

}  // namespace
