// dcstep_: case selection, the new trial step of each case, the tie rules and
// the update of the interval of uncertainty.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kestrin_module.h"

namespace {

struct Point {
  double step, f, gd;
};

struct StepOutcome {
  Point best, other;
  double next;
  int bracketed;
};

StepOutcome run_dcstep(Point best, Point other, Point trial, int bracketed, double lo, double hi) {
  StepOutcome r{best, other, trial.step, bracketed};
  dcstep_(&r.best.step, &r.best.f, &r.best.gd, &r.other.step, &r.other.f, &r.other.gd, &r.next,
          &trial.f, &trial.gd, &r.bracketed, &lo, &hi);
  return r;
}

// p(s) = s^3 - 3 s: minimizer 1.
Point cubic_a(double s) {
  return {s, s * s * s - 3.0 * s, 3.0 * s * s - 3.0};
}
// p(s) = -s^3 / 9 + s^2 - s: local minimizer 3 - sqrt(6).
Point cubic_b(double s) {
  return {s, -s * s * s / 9.0 + s * s - s, -s * s / 3.0 + 2.0 * s - 1.0};
}
// p(s) = -s^3 / 3 + 2 s^2 - 3 s: local minimizer 1, p' concave.
Point cubic_c(double s) {
  return {s, -s * s * s / 3.0 + 2.0 * s * s - 3.0 * s, -s * s + 4.0 * s - 3.0};
}
// p(s) = -(s - 1)^3 / 3 - s: p' < 0 everywhere, no minimizer.
Point falling(double s) {
  return {s, -(s - 1) * (s - 1) * (s - 1) / 3.0 - s, -(s - 1) * (s - 1) - 1};
}
Point mirrored(Point p) {
  return {-p.step, p.f, -p.gd};
}

constexpr double kTol = 1e-12;
const Point kFarOther{100.0, 50.0, 7.0};  // an other end the case does not read

struct StepCase {
  const char* name;
  Point best, other, trial;
  int bracketed;
  double lo, hi;
  double expected_next;
};

class DcstepNewStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(DcstepNewStep, ChoosesTheStepOfItsCase) {
  const StepCase& c = GetParam();
  const StepOutcome r = run_dcstep(c.best, c.other, c.trial, c.bracketed, c.lo, c.hi);
  EXPECT_NEAR(r.next, c.expected_next, kTol);
}

// Each case on data whose interpolants are known in closed form.
INSTANTIATE_TEST_SUITE_P(
    Cases, DcstepNewStep,
    ::testing::Values(
        // Case 1: c = 1 is farther from a than q = 0.5, so their midpoint.
        StepCase{"higher_midpoint", cubic_a(0), kFarOther, cubic_a(3), 0, 0, 0, 0.75},
        StepCase{"higher_midpoint_mirrored", mirrored(cubic_a(0)), kFarOther, mirrored(cubic_a(3)),
                 0, 0, 0, -0.75},
        // Case 1: c = 3 - sqrt(6) is nearer to a than q = 0.75.
        StepCase{"higher_cubic", cubic_b(0), kFarOther, cubic_b(3), 0, 0, 0, 3 - std::sqrt(6.0)},
        StepCase{"higher_cubic_mirrored", mirrored(cubic_b(0)), kFarOther, mirrored(cubic_b(3)), 0,
                 0, 0, std::sqrt(6.0) - 3},
        // Case 2: secant 2/3 is farther from t than c = 1, so the secant.
        StepCase{"sign_change_secant", cubic_a(0), kFarOther, cubic_a(1.5), 0, 0, 0, 2.0 / 3.0},
        // Case 2: c = 1 is farther from t than the secant 1.5.
        StepCase{"sign_change_cubic", cubic_c(0), kFarOther, cubic_c(2), 0, 0, 0, 1.0},
        StepCase{"sign_change_cubic_mirrored", mirrored(cubic_c(0)), kFarOther,
                 mirrored(cubic_c(2)), 0, 0, 0, -1.0},
        // Case 3 without a bracket: secant 2 (farther than c = 1), within [lo, hi].
        StepCase{"shrinking_free_secant", cubic_a(0), kFarOther, cubic_a(0.5), 0, 0.55, 2.5, 2.0},
        // ... and clipped to hi.
        StepCase{"shrinking_free_clipped", cubic_a(0), kFarOther, cubic_a(0.5), 0, 0.55, 1.5, 1.5},
        // Case 3 in a bracket: the nearer c = 1, inside the 0.66 reach towards b = 3.
        StepCase{"shrinking_bracketed_cubic", cubic_a(0), cubic_a(3), cubic_a(0.5), 1, 0, 3, 1.0},
        // ... limited by the reach t + 0.66 (b - t) when b = 1.2.
        StepCase{"shrinking_bracketed_reach", cubic_a(0), cubic_a(1.2), cubic_a(0.5), 1, 0, 1.2,
                 0.5 + 0.66 * 0.7},
        StepCase{"shrinking_bracketed_reach_mirrored", mirrored(cubic_a(0)), mirrored(cubic_a(1.2)),
                 mirrored(cubic_a(0.5)), 1, -1.2, 0, -(0.5 + 0.66 * 0.7)},
        // Case 3 with no cubic minimizer (gamma 0): hi when t > a, lo otherwise.
        StepCase{"shrinking_no_minimizer_hi", falling(0), kFarOther, falling(1), 0, -5, 5, 5.0},
        StepCase{"shrinking_no_minimizer_lo", mirrored(falling(0)), kFarOther, mirrored(falling(1)),
                 0, -5, 5, -5.0},
        // Case 4 in a bracket: the cubic through t and b, minimizer 1.
        StepCase{"steady_bracketed", Point{0, 0, -1}, cubic_a(2), cubic_a(0.5), 1, 0, 2, 1.0},
        StepCase{"steady_bracketed_mirrored", Point{0, 0, 1}, mirrored(cubic_a(2)),
                 mirrored(cubic_a(0.5)), 1, -2, 0, -1.0},
        // Case 4 without a bracket: exactly hi or lo.
        StepCase{"steady_free_hi", Point{0, 0, -1}, kFarOther, Point{1, -1, -2}, 0, 1.1, 4, 4.0},
        StepCase{"steady_free_lo", Point{0, 0, 1}, kFarOther, Point{-1, -1, 2}, 0, -4, -1.1, -4.0},
        // |gt| = |ga| is not a shrinking derivative: case 4.
        StepCase{"equal_slopes_are_steady", Point{0, 0, -1}, kFarOther, Point{1, -1, -1}, 0, 1.1, 4,
                 4.0},
        StepCase{"equal_slopes_are_steady_bracketed", Point{0, 0, -1}, cubic_a(2),
                 Point{0.5, -1.375, -1}, 1, 0, 2, 1.0},
        // ga = 0 makes sg NaN: neither case 2 nor 3, so case 4.
        StepCase{"zero_best_slope", Point{0, 0, 0}, kFarOther, Point{1, -1, 1}, 0, 1.1, 4, 4.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DcstepNewStep, NoBracketStepStaysExactlyAtTheRangeEnd) {
  // The range ends are returned as given, not recomputed.
  const double hi = 0.1 + 0.2;
  const StepOutcome r = run_dcstep({0, 0, -1}, kFarOther, {0.1, -0.5, -3}, 0, 0.11, hi);
  EXPECT_EQ(r.next, hi);
}

struct UpdateCase {
  const char* name;
  Point best, other, trial;
  int bracketed_in;
  // Expected: which points end as best and other, and the flag.
  char best_from, other_from;  // 'a' best, 'b' other, 't' trial
  int bracketed_out;
};

class DcstepInterval : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(DcstepInterval, UpdatesEndsAndFlag) {
  const UpdateCase& c = GetParam();
  const StepOutcome r = run_dcstep(c.best, c.other, c.trial, c.bracketed_in, -10, 10);
  auto pick = [&](char which) { return which == 'a' ? c.best : which == 'b' ? c.other : c.trial; };
  const Point eb = pick(c.best_from), eo = pick(c.other_from);
  EXPECT_EQ(r.best.step, eb.step);
  EXPECT_EQ(r.best.f, eb.f);
  EXPECT_EQ(r.best.gd, eb.gd);
  EXPECT_EQ(r.other.step, eo.step);
  EXPECT_EQ(r.other.f, eo.f);
  EXPECT_EQ(r.other.gd, eo.gd);
  EXPECT_EQ(r.bracketed, c.bracketed_out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DcstepInterval,
    ::testing::Values(
        // Higher value: the trial step becomes the other end, a bracket exists.
        UpdateCase{"higher", cubic_a(0), kFarOther, cubic_a(3), 0, 'a', 't', 1},
        // Equal value is not higher; with a sign change a becomes the other end.
        UpdateCase{"equal_value_sign_change", Point{0, 1, -1}, kFarOther, Point{2, 1, 1}, 0, 't',
                   'a', 1},
        // Equal value, same sign: the trial step becomes best, b stays.
        UpdateCase{"equal_value_same_sign", Point{0, 1, -1}, kFarOther, Point{2, 1, -0.5}, 0, 't',
                   'b', 0},
        UpdateCase{"sign_change", cubic_c(0), kFarOther, cubic_c(2), 0, 't', 'a', 1},
        UpdateCase{"shrinking", cubic_a(0), cubic_a(3), cubic_a(0.5), 1, 't', 'b', 1},
        UpdateCase{"steady_free", Point{0, 0, -1}, kFarOther, Point{1, -1, -2}, 0, 't', 'b', 0},
        // gt = 0 gives sg = 0, which is no sign change either.
        UpdateCase{"zero_trial_slope", Point{0, 0, -1}, kFarOther, Point{1, -0.5, 0}, 0, 't', 'b',
                   0},
        // ga = 0: sg is NaN, so no sign change; b stays.
        UpdateCase{"zero_best_slope", Point{0, 0, 0}, kFarOther, Point{1, -1, 1}, 0, 't', 'b', 0},
        // A nonzero flag other than 1 counts as true and is left alone.
        UpdateCase{"flag_kept", cubic_a(0), cubic_a(3), cubic_a(0.5), 7, 't', 'b', 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DcstepInterval, BracketIsNeverDropped) {
  // Case 4 inside a bracket keeps the flag; so does case 3 (above).
  const StepOutcome r = run_dcstep({0, 0, -1}, cubic_a(2), cubic_a(0.5), 1, 0, 2);
  EXPECT_EQ(r.bracketed, 1);
}

}  // namespace
