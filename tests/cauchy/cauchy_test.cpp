// Generalized Cauchy point without stored pairs: exits, status refresh, the
// order in which breakpoints are passed, the printed trace and the NaN rules.
// All data are dyadic so that every expected value below is exact.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cauchy_fixture.hpp"

namespace kestrin::cauchy_test {
namespace {

const std::string kEntered = "--- CAUCHY entered---";
const std::string kExit = "--- exit CAUCHY---";
const std::string kBreakpoints = "no. of breakpoints =";
const std::string kPiece = "Piece ";
const std::string kSlope = "f1 at start point =";
const std::string kCurvature = "f2 at start point =";
const std::string kToBreak = "Distance to the next break point =  ";
const std::string kToStationary = "Distance to the stationary point =  ";
const std::string kFixed = "Variable fixed, index ";
const std::string kPoint = "Cauchy X[1:5] =  ";
const std::string kZeroGradient = "Subgnorm =0, GCP = X.";

// Three variables in [0, 4] at x = 1; variables 2 and 3 share the smallest
// breakpoint 1/4, variable 1 reaches its bound at t = 2.
CauchyCall equal_smallest_breakpoints() {
  CauchyCall c;
  c.x = {1, 1, 1};
  c.l = {0, 0, 0};
  c.u = {4, 4, 4};
  c.nbd = {BOTH, BOTH, BOTH};
  c.g = {0.5, 4, 4};
  return c;
}

TEST(CauchyZeroGradient, ReturnsXAndWritesNothingElse) {
  for (double subgnorm : {0.0, -0.0, -1.0}) {
    for (int verbosity : {-1, 0, 101}) {
      CauchyCall c = equal_smallest_breakpoints();
      c.varstat = {AT_UPPER, FREE, ZEROGRAD};  // a refresh would change these
      c.run(verbosity, subgnorm);
      EXPECT_EQ(c.gcp, c.x);
      EXPECT_EQ(c.varstat, (std::vector<int>{AT_UPPER, FREE, ZEROGRAD}));
      EXPECT_EQ(c.cdir, std::vector<double>(3, kUntouched));
      EXPECT_EQ(c.cvec, std::vector<double>(2, kUntouched));
      EXPECT_EQ(c.npiece, kUntouchedInt);
      const std::vector<Printed> want =
          verbosity >= 0 ? std::vector<Printed>{label_only(kZeroGradient)} : std::vector<Printed>{};
      EXPECT_EQ(printed(), want) << "subgnorm " << subgnorm << " verbosity " << verbosity;
    }
  }
}

TEST(CauchyZeroGradient, NanSubgnormSearches) {
  CauchyCall c = equal_smallest_breakpoints();
  c.run(99, kNaN);
  EXPECT_EQ(c.gcp, (std::vector<double>{0.5, 0, 0}));
  const auto labels = printed_labels();
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(labels.front(), kEntered);
  EXPECT_EQ(labels.back(), kExit);
}

// No bounds: one segment, the minimizer of the model along -g at 1/theta.
TEST(CauchyNoBounds, SingleSegmentFullTrace) {
  CauchyCall c;
  c.x = {1, 2, 3};
  c.l = {kNaN, kNaN, kNaN};  // never read
  c.u = {kNaN, kNaN, kNaN};
  c.nbd = {NONE, NONE, NONE};
  c.g = {1, -2, 0.5};
  c.theta = 2;
  c.run(101);
  EXPECT_EQ(c.gcp, (std::vector<double>{0.5, 3, 2.75}));
  EXPECT_EQ(c.cdir, (std::vector<double>{-1, 2, -0.5}));
  EXPECT_EQ(c.varstat, (std::vector<int>{UNBOUNDED, UNBOUNDED, UNBOUNDED}));
  EXPECT_EQ(c.npiece, 1);
  EXPECT_EQ(printed(), (std::vector<Printed>{
                           label_only(kEntered),
                           int_item(kBreakpoints, 0),
                           int_item(kPiece, 1),
                           real_item(kSlope, -5.25),
                           real_item(kCurvature, 10.5),
                           real_item(kToStationary, 0.5),
                           reals_item(kPoint, {0.5, 3, 2.75}),
                           label_only(kExit),
                       }));
}

// k = 0, theta = 1: the Cauchy point is P(x - g), the variables that reach a
// bound at or before t = 1 exactly on it.
struct ProjectionCase {
  std::string name;
  std::vector<double> x, l, u, g;
  std::vector<int> nbd;
  std::vector<int> varstat_in;  // empty: as at the start of a run
  std::vector<double> want_gcp;
  std::vector<int> want_varstat;
  std::vector<double> want_cdir;
  int want_npiece;
};

void PrintTo(const ProjectionCase& c, std::ostream* os) {
  *os << c.name;
}

class CauchyProjection : public ::testing::TestWithParam<ProjectionCase> {};

TEST_P(CauchyProjection, FirstIterationIsProjectedSteepestDescent) {
  const ProjectionCase& p = GetParam();
  CauchyCall c;
  c.x = p.x;
  c.l = p.l;
  c.u = p.u;
  c.g = p.g;
  c.nbd = p.nbd;
  c.varstat = p.varstat_in;
  c.run(-1);
  EXPECT_EQ(c.gcp, p.want_gcp);
  EXPECT_EQ(c.varstat, p.want_varstat);
  EXPECT_EQ(c.cdir, p.want_cdir);
  EXPECT_EQ(c.npiece, p.want_npiece);
  EXPECT_EQ(c.ierr, 0);
  EXPECT_TRUE(printed().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, CauchyProjection,
                         ::testing::Values(
                             // Breakpoints 1/4 and 1/2 passed, 2 not reached; an unbounded mover;
                             // a variable held at its lower bound; a zero gradient inside its box.
                             ProjectionCase{
                                 "mixed",
                                 {1, 2, 2, 1, 0, 0.5},
                                 {0, 0, kNaN, kNaN, 0, -1},
                                 {4, kNaN, 3, kNaN, 1, 1},
                                 {4, 1, -2, 0.5, 2, 0},
                                 {BOTH, LOWER, UPPER, NONE, BOTH, BOTH},
                                 {},
                                 {0, 1, 3, 0.5, 0, 0.5},
                                 {AT_LOWER, FREE, AT_UPPER, UNBOUNDED, AT_LOWER, ZEROGRAD},
                                 {0, -1, 0, -0.5, 0, 0},
                                 3},
                             // On a bound but pointing inwards: free; a zero gradient on a bound
                             // counts as held; a fixed variable keeps its status; a stale status
                             // is recomputed. No breakpoint is reached.
                             ProjectionCase{"statuses",
                                            {0, 5, 2, 3, 1, -1},
                                            {0, 0, 2, 0, kNaN, -1},
                                            {5, 5, 2, 5, 1, kNaN},
                                            {-1, 2, 3, -1, -1, 0},
                                            {BOTH, BOTH, BOTH, BOTH, UPPER, LOWER},
                                            {FREE, FREE, FIXED, AT_UPPER, FREE, FREE},
                                            {1, 3, 2, 4, 1, -1},
                                            {FREE, FREE, FIXED, FREE, AT_UPPER, AT_LOWER},
                                            {1, -2, 0, 1, 0, 0},
                                            1},
                             // A breakpoint exactly at t = 1 is passed and lands on its bound.
                             ProjectionCase{"breakpoint_at_one",
                                            {1, 0},
                                            {0, kNaN},
                                            {kNaN, kNaN},
                                            {1, 1},
                                            {LOWER, NONE},
                                            {},
                                            {0, -1},
                                            {AT_LOWER, UNBOUNDED},
                                            {0, -1},
                                            2}),
                         [](const auto& info) { return info.param.name; });

// The same property on random boxes, where rounding of the segment lengths
// allows a tiny error except for the variables fixed at their bounds.
TEST(CauchyProjectionRandom, MatchesProjectionOfXMinusG) {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> uni(-2.0, 2.0);
  for (int trial = 0; trial < 100; ++trial) {
    CauchyCall c;
    const int n = 9;
    for (int i = 0; i < n; ++i) {
      const int nbd = static_cast<int>(rng() % 4);
      const double lo = uni(rng) - 1.0;
      const double hi = lo + 0.5 + (uni(rng) + 2.0);
      double xi = lo + (hi - lo) * (uni(rng) + 2.0) / 4.0;
      if (rng() % 5 == 0) xi = (nbd == UPPER) ? hi : lo;  // on a bound now and then
      c.nbd.push_back(nbd);
      c.l.push_back(nbd == LOWER || nbd == BOTH ? lo : kNaN);
      c.u.push_back(nbd == BOTH || nbd == UPPER ? hi : kNaN);
      c.x.push_back(xi);
      c.g.push_back(rng() % 7 == 0 ? 0.0 : 2.0 * uni(rng));
    }
    c.run(-1);
    for (int i = 0; i < n; ++i) {
      double p = c.x[i] - c.g[i];
      double bound = kNaN;
      const bool has_l = c.nbd[i] == LOWER || c.nbd[i] == BOTH;
      const bool has_u = c.nbd[i] == BOTH || c.nbd[i] == UPPER;
      if (has_l && p < c.l[i]) p = bound = c.l[i];
      if (has_u && p > c.u[i]) p = bound = c.u[i];
      if (!std::isnan(bound)) {
        EXPECT_EQ(c.gcp[i], bound) << "trial " << trial << " i " << i;
        EXPECT_TRUE(c.varstat[i] == AT_LOWER || c.varstat[i] == AT_UPPER);
        EXPECT_EQ(c.cdir[i], 0.0);
      } else {
        EXPECT_NEAR(c.gcp[i], p, 1e-13) << "trial " << trial << " i " << i;
      }
    }
  }
}

// Equal smallest breakpoints: the lower index is fixed first, the second is
// reached with an empty segment and prints no "Piece " block; the minimizer
// lies in the third segment.
TEST(CauchyTrace, EqualSmallestBreakpointsFullTrace) {
  CauchyCall c = equal_smallest_breakpoints();
  c.run(101);
  EXPECT_EQ(c.gcp, (std::vector<double>{0.5, 0, 0}));
  EXPECT_EQ(c.varstat, (std::vector<int>{FREE, AT_LOWER, AT_LOWER}));
  EXPECT_EQ(c.cdir, (std::vector<double>{-0.5, 0, 0}));
  EXPECT_EQ(c.npiece, 3);
  EXPECT_EQ(printed(), (std::vector<Printed>{
                           label_only(kEntered),
                           int_item(kBreakpoints, 3),
                           int_item(kPiece, 1),
                           real_item(kSlope, -32.25),
                           real_item(kCurvature, 32.25),
                           real_item(kToBreak, 0.25),
                           real_item(kToStationary, 1),
                           int_item(kFixed, 2),
                           int_item(kFixed, 3),
                           int_item(kPiece, 3),
                           real_item(kSlope, -0.1875),
                           real_item(kCurvature, 0.25),
                           real_item(kToBreak, 1.75),
                           real_item(kToStationary, 0.75),
                           int_item(kPiece, 3),
                           real_item(kSlope, -0.1875),
                           real_item(kCurvature, 0.25),
                           real_item(kToStationary, 0.75),
                           reals_item(kPoint, {0.5, 0, 0}),
                           label_only(kExit),
                       }));
}

TEST(CauchyTrace, LevelsGateTheMessages) {
  struct Level {
    int verbosity;
    std::vector<std::string> labels;
  };
  const std::vector<Level> levels = {
      {0, {}},
      {98, {}},
      {99, {kEntered, kBreakpoints, kPiece, kSlope, kCurvature, kToStationary, kExit}},
      {100,
       {kEntered, kBreakpoints, kPiece, kSlope, kCurvature, kToBreak, kToStationary, kFixed, kFixed,
        kPiece, kSlope, kCurvature, kToBreak, kToStationary, kPiece, kSlope, kCurvature,
        kToStationary, kExit}},
  };
  for (const Level& level : levels) {
    CauchyCall c = equal_smallest_breakpoints();
    c.run(level.verbosity);
    EXPECT_EQ(printed_labels(), level.labels) << "verbosity " << level.verbosity;
  }
}

// Every variable has a breakpoint and all are passed: all end exactly on
// their bounds and the minimizer step (with its print) is skipped.
TEST(CauchyTrace, AllBreakpointsPassed) {
  CauchyCall c;
  c.x = {1, 1, 1};
  c.l = {0, 0, 0};
  c.u = {4, 4, 4};
  c.nbd = {BOTH, BOTH, BOTH};
  c.g = {4, 4, 1};
  c.run(100);
  EXPECT_EQ(c.gcp, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(c.varstat, (std::vector<int>{AT_LOWER, AT_LOWER, AT_LOWER}));
  EXPECT_EQ(c.cdir, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(c.npiece, 3);
  EXPECT_EQ(printed(), (std::vector<Printed>{
                           label_only(kEntered),
                           int_item(kBreakpoints, 3),
                           int_item(kPiece, 1),
                           real_item(kSlope, -33),
                           real_item(kCurvature, 33),
                           real_item(kToBreak, 0.25),
                           real_item(kToStationary, 1),
                           int_item(kFixed, 1),
                           int_item(kFixed, 2),
                           int_item(kPiece, 3),
                           real_item(kSlope, -0.75),
                           real_item(kCurvature, 1),
                           real_item(kToBreak, 0.75),
                           real_item(kToStationary, 0.75),
                           int_item(kFixed, 3),
                           label_only(kExit),
                       }));
}

// Past the last breakpoint only a zero-gradient unbounded variable moves:
// nothing changes any more, f1 = f2 = 0 and the point stays put.
TEST(CauchyTrace, NothingMovesAfterLastBreakpoint) {
  CauchyCall c;
  c.x = {1, 3};
  c.l = {0, kNaN};
  c.u = {4, kNaN};
  c.nbd = {BOTH, NONE};
  c.g = {4, 0};
  c.run(99);
  EXPECT_EQ(c.gcp, (std::vector<double>{0, 3}));
  EXPECT_EQ(c.npiece, 2);
  EXPECT_EQ(printed(), (std::vector<Printed>{
                           label_only(kEntered),
                           int_item(kBreakpoints, 1),
                           int_item(kPiece, 2),
                           real_item(kSlope, 0),
                           real_item(kCurvature, 0),
                           real_item(kToStationary, 0),
                           label_only(kExit),
                       }));
}

// No variable moves: gcp = x, cvec and npiece untouched, no exit message.
TEST(CauchyTrace, NothingMoves) {
  CauchyCall c;
  c.x = {0, 2, 0.5};
  c.l = {0, 2, 0};
  c.u = {1, 2, 1};
  c.nbd = {BOTH, BOTH, BOTH};
  c.g = {1, -5, 0};
  c.run(101);
  EXPECT_EQ(c.gcp, c.x);
  EXPECT_EQ(c.varstat, (std::vector<int>{AT_LOWER, FIXED, ZEROGRAD}));
  EXPECT_EQ(c.cdir, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(c.npiece, kUntouchedInt);
  EXPECT_EQ(c.cvec, std::vector<double>(2, kUntouched));
  EXPECT_EQ(printed(),
            (std::vector<Printed>{label_only(kEntered), reals_item(kPoint, {0, 2, 0.5})}));
}

// The curvature that cancels to 0 after a breakpoint is raised to
// macheps * f2start = 4; without the floor the step would be 0/0.
TEST(CauchyTrace, CurvatureFloor) {
  CauchyCall c;
  c.x = {1, 0};
  c.l = {0, kNaN};
  c.u = {2, kNaN};
  c.nbd = {BOTH, NONE};
  c.g = {0x1p27, 1};
  c.run(99);
  EXPECT_EQ(c.gcp, (std::vector<double>{0, -0x1p-27}));
  EXPECT_EQ(printed(), (std::vector<Printed>{
                           label_only(kEntered),
                           int_item(kBreakpoints, 1),
                           int_item(kPiece, 2),
                           real_item(kSlope, 0),
                           real_item(kCurvature, 4),
                           real_item(kToStationary, 0),
                           label_only(kExit),
                       }));
}

// A breakpoint that is not a number (from a NaN x) could not be ordered
// against the others: the variable moves along the whole path instead, and
// the other variables still stop at their own breakpoints inside the box.
TEST(CauchyTrace, NanBreakpointMovesAlongThePath) {
  CauchyCall c;
  c.x = {kNaN};
  c.l = {0};
  c.u = {1};
  c.nbd = {BOTH};
  c.g = {1};
  c.run(100);
  EXPECT_TRUE(std::isnan(c.gcp[0]));
  EXPECT_EQ(c.varstat, (std::vector<int>{FREE}));
  EXPECT_EQ(printed(), (std::vector<Printed>{
                           label_only(kEntered),
                           int_item(kBreakpoints, 0),
                           int_item(kPiece, 1),
                           real_item(kSlope, -1),
                           real_item(kCurvature, 1),
                           real_item(kToStationary, 1),
                           label_only(kExit),
                       }));
}

TEST(CauchyTrace, NanBreakpointLeavesTheOthersInOrder) {
  CauchyCall c;
  c.x = {kNaN, 0.5, 0.25};
  c.l = {0, 0, 0};
  c.u = {1, 1, 1};
  c.nbd = {BOTH, BOTH, BOTH};
  c.g = {1, 1, 1};
  c.run(-1);
  // Both bounded variables reach their lower bound (breakpoints 0.5 and 0.25)
  // before the unit step, and are fixed exactly there.
  EXPECT_EQ(c.gcp[1], 0.0);
  EXPECT_EQ(c.gcp[2], 0.0);
  EXPECT_EQ(c.varstat[1], AT_LOWER);
  EXPECT_EQ(c.varstat[2], AT_LOWER);
}

// Only the first five entries of the point are printed.
TEST(CauchyTrace, PointPrintShowsFiveEntries) {
  CauchyCall c;
  c.x = {1, 2, 3, 4, 5, 6, 7};
  c.l = std::vector<double>(7, kNaN);
  c.u = std::vector<double>(7, kNaN);
  c.nbd = std::vector<int>(7, NONE);
  c.g = {1, 1, 1, 1, 1, 1, 1};
  c.run(101);
  const auto items = printed();
  ASSERT_GE(items.size(), 2u);
  EXPECT_EQ(items[items.size() - 2], reals_item(kPoint, {0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace kestrin::cauchy_test
