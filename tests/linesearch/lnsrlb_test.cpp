// lnsrlb_: the step limit, the first trial step, the trial points, the ascent
// outcome, the start-error path and whole line searches on small quadratics.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "host/capture.hpp"
#include "kestrin_module.h"

namespace {

constexpr int kNewIterate = KESTRIN_TASK_NEW_ITERATE, kEvalSearch = KESTRIN_TASK_EVAL_SEARCH,
              kStartCode = KESTRIN_TASK_START, kEvaluate = KESTRIN_TASK_STEP_EVALUATE;
constexpr int kConverged = KESTRIN_TASK_STEP_CONVERGED, kStepAtMax = KESTRIN_TASK_WARN_STEP_AT_MAX,
              kStepAboveMax = KESTRIN_TASK_ERR_STEP_ABOVE_MAX, kAscentInfo = KESTRIN_INFO_ASCENT;
constexpr int kNone = KESTRIN_NBD_NONE, kLower = KESTRIN_NBD_LOWER, kBoth = KESTRIN_NBD_BOTH,
              kUpper = KESTRIN_NBD_UPPER;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr int kIntSentinel = -77;
constexpr double kRealSentinel = -4321.0;

// f(x) = sum c_i (x_i - m_i)^2 / 2, or a linear f when linear is set.
struct Objective {
  std::vector<double> c, m;
  bool linear = false;
  double f(const std::vector<double>& x) const {
    double s = 0;
    for (size_t i = 0; i < x.size(); ++i) {
      s += linear ? -c[i] * x[i] : 0.5 * c[i] * (x[i] - m[i]) * (x[i] - m[i]);
    }
    return s;
  }
  std::vector<double> g(const std::vector<double>& x) const {
    std::vector<double> r(x.size());
    for (size_t i = 0; i < x.size(); ++i) r[i] = linear ? -c[i] : c[i] * (x[i] - m[i]);
    return r;
  }
};

// Every argument of lnsrlb_, as the main iteration holds them.
struct Driver {
  int n = 0;
  std::vector<double> l, u, x, g, dir, rbuf, xprev, gcp;
  std::vector<int> nbd;
  double f = 0, fprev = 0, gd = 0, gdstart = 0, steplen = 0, dirnorm = 0, dirsq = 0;
  double stepnorm = 0, steplimit = 0;
  int niter = 1, nlsevals = 0, iback = 0, nevals = 1, infocode = 0, task = kNewIterate;
  int allboxed = 0, hasbounds = 0, searchtask = -1;
  std::array<int, 2> searchint{kIntSentinel, kIntSentinel};
  std::array<double, 13> searchreal{};

  // An n-variable problem at x0 with direction d; gcp = x0 + d.
  Driver(std::vector<double> x0, std::vector<double> d)
      : n(static_cast<int>(x0.size())),
        l(x0.size(), -100.0),
        u(x0.size(), 100.0),
        x(x0),
        g(x0.size(), 0.0),
        dir(d),
        rbuf(x0.size(), kRealSentinel),
        xprev(x0.size(), kRealSentinel),
        gcp(x0.size()),
        nbd(x0.size(), kNone) {
    for (int i = 0; i < n; ++i) gcp[i] = x[i] + dir[i];
    searchreal.fill(kRealSentinel);
  }

  void bound_all(int type) {
    for (int& b : nbd) b = type;
    hasbounds = 1;
    allboxed = type == kBoth ? 1 : 0;
  }

  void evaluate(const Objective& obj) {
    f = obj.f(x);
    g = obj.g(x);
  }

  void call() {
    lnsrlb_(&n, l.data(), u.data(), nbd.data(), x.data(), &f, &fprev, &gd, &gdstart, g.data(),
            dir.data(), rbuf.data(), xprev.data(), gcp.data(), &steplen, &dirnorm, &dirsq,
            &stepnorm, &steplimit, &niter, &nlsevals, &iback, &nevals, &infocode, &task, &allboxed,
            &hasbounds, &searchtask, searchint.data(), searchreal.data());
  }
};

// Equal values, or both NaN.
bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

// g = -dir gives a descent direction.
void descend_along_dir(Driver& d) {
  for (int i = 0; i < d.n; ++i) d.g[i] = -d.dir[i];
}

// ---- first trial step --------------------------------------------------------

struct FirstStepCase {
  const char* name;
  int bounds;  // -1: no bounds, else the bound type of every variable
  int niter;
  std::vector<double> dir;
  double steplimit, steplen;
};

class LnsrlbFirstStep : public ::testing::TestWithParam<FirstStepCase> {};

TEST_P(LnsrlbFirstStep, BoundsTheStepAndPlacesTheFirstTrialPoint) {
  const FirstStepCase& c = GetParam();
  Driver d({0.1, -0.7}, c.dir);
  if (c.bounds >= 0) d.bound_all(c.bounds);
  d.niter = c.niter;
  // gcp one unit in the last place beyond x + dir: a unit step must copy it.
  for (double& v : d.gcp) v = std::nextafter(v, 1e300);
  descend_along_dir(d);
  d.f = 2.5;
  const std::vector<double> x0 = d.x;
  d.call();

  EXPECT_EQ(d.task, kEvalSearch);
  EXPECT_EQ(d.searchtask, kEvaluate);
  EXPECT_EQ(d.steplimit, c.steplimit);
  EXPECT_EQ(d.steplen, c.steplen);
  const double dirsq = c.dir[0] * c.dir[0] + c.dir[1] * c.dir[1];
  if (!std::isnan(dirsq)) {
    EXPECT_EQ(d.dirsq, dirsq);
    EXPECT_EQ(d.dirnorm, std::sqrt(dirsq));
    EXPECT_EQ(d.stepnorm, d.dirnorm * d.steplen);
  }
  for (int i = 0; i < d.n; ++i) {
    if (c.steplen == 1.0) {
      EXPECT_EQ(d.x[i], d.gcp[i]);
    } else if (!std::isnan(c.dir[i])) {
      EXPECT_EQ(d.x[i], d.steplen * d.dir[i] + x0[i]);
    }
    EXPECT_EQ(d.xprev[i], x0[i]);
    EXPECT_TRUE(same(d.rbuf[i], d.g[i]));
  }
  EXPECT_EQ(d.fprev, 2.5);
  EXPECT_EQ(d.nlsevals, 1);
  EXPECT_EQ(d.iback, 0);
  EXPECT_EQ(d.nevals, 2);
  EXPECT_EQ(d.infocode, KESTRIN_INFO_OK);
  EXPECT_TRUE(same(d.gdstart, d.gd));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LnsrlbFirstStep,
    ::testing::Values(
        // Unconstrained first iteration: unit length, capped at 1e10.
        FirstStepCase{"free_first", -1, 0, {3, 4}, 1e10, 1.0 / 5.0},
        FirstStepCase{"free_first_tiny_dir", -1, 0, {3e-11, 4e-11}, 1e10, 1e10},
        FirstStepCase{"free_later", -1, 3, {3, 4}, 1e10, 1.0},
        // Bounded first iteration: steplimit 1.
        FirstStepCase{"bounded_first", kLower, 0, {3, 4}, 1.0, 1.0 / 5.0},
        FirstStepCase{"bounded_first_short_dir", kLower, 0, {0.3, 0.4}, 1.0, 1.0},
        FirstStepCase{"boxed_first", kBoth, 0, {3, 4}, 1.0, 1.0},
        // Later: the tighter of the two upper bounds, (100 - x2) / 4.
        FirstStepCase{"bounded_later", kUpper, 2, {3, 4}, (100 - (-0.7)) / 4, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- values that are not numbers ---------------------------------------------

// A first step along a direction with a NaN entry: the first-step rule still
// gives steplimit (1 / dirnorm is NaN), but the trial point's NaN entry (x(1)
// is a number) is not handed out: the search fails with infocode -9 and
// requests no evaluation.
TEST(LnsrlbNotANumber, TrialPointWithANaNEntryFailsTheSearch) {
  Driver d({0.1, -0.7}, {kNan, 4});
  d.niter = 0;
  descend_along_dir(d);
  d.f = 2.5;
  const std::vector<double> x0 = d.x;
  d.call();
  EXPECT_EQ(d.steplimit, 1e10);
  EXPECT_EQ(d.steplen, 1e10);
  EXPECT_EQ(d.infocode, KESTRIN_INFO_SEARCH_LIMIT);
  EXPECT_EQ(d.task, kNewIterate);
  EXPECT_EQ(d.nlsevals, 0);
  EXPECT_EQ(d.iback, 0);
  EXPECT_EQ(d.nevals, 1);
  EXPECT_EQ(d.xprev, x0);
  EXPECT_EQ(d.fprev, 2.5);
}

// A search that ends (here: bracketed, and the step at the end of its
// interval, 23) at a NaN f makes no new iterate: infocode -9, task 20 kept.
TEST(LnsrlbNotANumber, SearchEndingAtANaNFFails) {
  Driver d({0.5, 0.25}, {-1, -1});
  descend_along_dir(d);
  d.task = kEvalSearch;
  d.searchtask = kEvaluate;
  d.nlsevals = 2;
  d.iback = 1;
  d.nevals = 4;
  d.steplen = 0.6;
  d.steplimit = 1e10;
  d.searchint = {1, 1};
  // gdzero, gdslope, gdbest, gdother, fzero, fbest, fother, stepbest,
  // stepother, steplow, stephigh, span, spanold: the interval [0.5, 0.6].
  const std::array<double, 13> bracket = {-2,  -0.002, -1,  1,   1,   0.9, 1.1,
                                          0.5, 0.6,    0.5, 0.6, 0.1, 0.2};
  d.searchreal = bracket;
  Driver e = d;
  d.f = kNan;
  d.call();
  EXPECT_EQ(d.searchtask, KESTRIN_TASK_WARN_ROUNDING);
  EXPECT_EQ(d.infocode, KESTRIN_INFO_SEARCH_LIMIT);
  EXPECT_EQ(d.task, kEvalSearch);
  EXPECT_EQ(d.nlsevals, 2);
  EXPECT_EQ(d.nevals, 4);

  // The same end at a number is a new iterate.
  e.f = 0.95;
  e.call();
  EXPECT_EQ(e.searchtask, KESTRIN_TASK_WARN_ROUNDING);
  EXPECT_EQ(e.infocode, KESTRIN_INFO_OK);
  EXPECT_EQ(e.task, kNewIterate);
}

// ---- step limit after the first iteration ------------------------------------

struct LimitCase {
  const char* name;
  std::vector<int> nbd;
  std::vector<double> x, l, u, dir;
  double steplimit;
};

class LnsrlbStepLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(LnsrlbStepLimit, KeepsBoundedVariablesFeasible) {
  const LimitCase& c = GetParam();
  Driver d(c.x, c.dir);
  d.nbd = c.nbd;
  d.l = c.l;
  d.u = c.u;
  d.hasbounds = 1;
  d.niter = 4;
  descend_along_dir(d);
  d.call();
  EXPECT_EQ(d.steplimit, c.steplimit);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LnsrlbStepLimit,
    ::testing::Values(
        // Unbounded variables are skipped, whatever their l and u hold.
        LimitCase{"unbounded_skipped", {kNone}, {1}, {5}, {-5}, {-1}, 1e10},
        LimitCase{"lower", {kLower}, {1}, {0}, {0}, {-0.5}, 2.0},
        LimitCase{"lower_ignores_rise", {kLower}, {1}, {0}, {0}, {0.5}, 1e10},
        LimitCase{"upper", {kUpper}, {1}, {0}, {2}, {4}, 0.25},
        LimitCase{"upper_ignores_fall", {kUpper}, {1}, {0}, {2}, {-4}, 1e10},
        LimitCase{"both_lower", {kBoth}, {1}, {-2}, {2}, {-1}, 3.0},
        LimitCase{"both_upper", {kBoth}, {1}, {-2}, {2}, {2}, 0.5},
        // At (or past) the bound dir points to: no step at all.
        LimitCase{"at_lower", {kBoth}, {-2}, {-2}, {2}, {-1}, 0.0},
        LimitCase{"at_upper", {kUpper}, {2}, {0}, {2}, {1}, 0.0},
        LimitCase{"past_lower", {kLower}, {-3}, {-2}, {0}, {-1}, 0.0},
        // The limit only shrinks, variable by variable in order.
        LimitCase{"running_min",
                  {kLower, kUpper, kBoth},
                  {1, 0, 0},
                  {0, 0, -8},
                  {0, 1, 8},
                  {-0.5, 2, 1},
                  0.5},
        LimitCase{"zero_stays", {kBoth, kLower}, {2, 1}, {0, 0}, {2, 0}, {1, -0.5}, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- ascent ------------------------------------------------------------------

TEST(LnsrlbAscent, ReportsAndLeavesTheSearchUnstarted) {
  struct Case {
    std::vector<double> dir;
    double gd;
  };
  // g = (1, 2): an uphill direction, and a zero direction (gd = 0).
  for (const Case& c : {Case{{1, 1}, 3.0}, Case{{0, 0}, 0.0}}) {
    Driver d({0.5, 0.25}, c.dir);
    d.g = {1, 2};
    d.f = 7;
    d.niter = 2;
    d.task = kNewIterate;
    d.nevals = 5;
    const std::vector<double> x0 = d.x;
    kestrin::capture::clear();
    d.call();

    const auto& items = kestrin::capture::items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, " ascent direction in projection gd = ");
    EXPECT_TRUE(items[0].real);
    EXPECT_EQ(items[0].reals, std::vector<double>{c.gd});

    EXPECT_EQ(d.infocode, kAscentInfo);
    EXPECT_EQ(d.task, kNewIterate);
    EXPECT_EQ(d.gd, c.gd);
    EXPECT_EQ(d.gdstart, c.gd);
    EXPECT_EQ(d.x, x0);
    EXPECT_EQ(d.searchtask, kStartCode);
    EXPECT_EQ(d.xprev, x0);
    EXPECT_EQ(d.rbuf, d.g);
    EXPECT_EQ(d.fprev, 7.0);
    EXPECT_EQ(d.nlsevals, 0);
    EXPECT_EQ(d.iback, 0);
    EXPECT_EQ(d.nevals, 5);
    // The step search did not run.
    EXPECT_EQ(d.searchint[0], kIntSentinel);
    for (double v : d.searchreal) EXPECT_EQ(v, kRealSentinel);
  }
}

// ---- beginning a search -------------------------------------------------------

TEST(LnsrlbBegin, EveryTaskButTwentyBeginsANewSearch) {
  for (const int entry : {1, 2, 21, 22}) {
    SCOPED_TRACE(entry);
    Driver d({1, 2}, {-1, -1});
    descend_along_dir(d);
    d.task = entry;
    d.nlsevals = 9;
    d.iback = 8;
    d.searchtask = kConverged;
    d.call();
    EXPECT_EQ(d.task, kEvalSearch);
    EXPECT_EQ(d.searchtask, kEvaluate);
    EXPECT_EQ(d.nlsevals, 1);
    EXPECT_EQ(d.iback, 0);
    EXPECT_EQ(d.xprev, (std::vector<double>{1, 2}));
  }
}

// ---- the start-error path -----------------------------------------------------

TEST(LnsrlbStartError, AsksForTheUnchangedStepAndLaterContinuesTheOldSearch) {
  // Variable 1 sits at its upper bound and dir points out: steplimit 0 while
  // the first step is 1, so the step search's start check fails (15).
  Driver d({2, 0}, {1, 1});
  d.nbd = {kUpper, kNone};
  d.u = {2, 0};
  d.hasbounds = 1;
  d.niter = 3;
  descend_along_dir(d);
  // Memory of an earlier search, still in the arrays.
  d.searchint = {0, 2};
  d.searchreal = {-1, -0.001, -0.5, -1, 10, 9, 10, 0.5, 0, 0.55, 2.5, 1e10, 2e10};
  const auto int_before = d.searchint;
  const auto real_before = d.searchreal;
  d.call();

  EXPECT_EQ(d.steplimit, 0.0);
  EXPECT_EQ(d.searchtask, kStepAboveMax);
  EXPECT_EQ(d.task, kEvalSearch);
  EXPECT_EQ(d.steplen, 1.0);
  // gcp (3, 1), with variable 1 taken back to the bound it crossed: the
  // objective is never asked for a point outside the box.
  EXPECT_EQ(d.x, (std::vector<double>{2, 1}));
  EXPECT_EQ(d.nlsevals, 1);
  EXPECT_EQ(d.iback, 0);
  EXPECT_EQ(d.nevals, 2);
  EXPECT_EQ(d.stepnorm, d.dirnorm);
  EXPECT_EQ(d.searchint, int_before);
  EXPECT_EQ(d.searchreal, real_before);

  // The next call takes 15 like 4: it continues from the old memory (its f
  // at step 0 is still 10) instead of starting afresh.
  d.f = 100;
  d.g = {1, 1};
  d.call();
  EXPECT_NE(d.searchtask, kStepAboveMax);
  EXPECT_EQ(d.searchreal[4], 10.0);
}

// ---- whole line searches ------------------------------------------------------

struct SearchCase {
  const char* name;
  Objective obj;
  std::vector<double> x0, dir;
  int niter;
};

class LnsrlbProtocol : public ::testing::TestWithParam<SearchCase> {};

TEST_P(LnsrlbProtocol, ExchangesTrialPointsUntilAStepIsAccepted) {
  const SearchCase& c = GetParam();
  Driver d(c.x0, c.dir);
  d.niter = c.niter;
  d.evaluate(c.obj);
  d.nevals = 3;
  const double f0 = d.f;
  const std::vector<double> g0 = d.g;
  d.call();
  const double gdstart = d.gdstart;
  ASSERT_LT(gdstart, 0.0);

  int requests = 0;
  std::vector<double> evaluated;
  while (d.task == kEvalSearch && requests < 40) {
    ++requests;
    EXPECT_EQ(d.nlsevals, requests);
    EXPECT_EQ(d.iback, requests - 1);
    EXPECT_EQ(d.nevals, 3 + requests);
    EXPECT_EQ(d.stepnorm, d.dirnorm * d.steplen);
    for (int i = 0; i < d.n; ++i) {
      const double expected = d.steplen == 1.0 ? d.gcp[i] : d.steplen * d.dir[i] + c.x0[i];
      EXPECT_EQ(d.x[i], expected);
    }
    // The start of the search stays available for a restore.
    EXPECT_EQ(d.xprev, c.x0);
    EXPECT_EQ(d.rbuf, g0);
    EXPECT_EQ(d.fprev, f0);
    EXPECT_EQ(d.gdstart, gdstart);
    evaluated = d.x;
    d.evaluate(c.obj);
    d.call();
  }

  ASSERT_EQ(d.task, kNewIterate);
  EXPECT_EQ(d.searchtask, kConverged);
  EXPECT_EQ(d.x, evaluated);
  EXPECT_EQ(d.nlsevals, requests);
  EXPECT_EQ(d.iback, requests - 1);
  EXPECT_EQ(d.nevals, 3 + requests);
  EXPECT_EQ(d.infocode, KESTRIN_INFO_OK);
  double gd = 0;
  for (int i = 0; i < d.n; ++i) gd += d.g[i] * d.dir[i];
  EXPECT_DOUBLE_EQ(d.gd, gd);
  EXPECT_LE(d.f, f0 + d.steplen * (0.001 * gdstart));
  EXPECT_LE(std::fabs(d.gd), 0.9 * -gdstart);
}

Objective quadratic2() {
  return Objective{{1.0, 4.0}, {5.0, 5.0}};
}

INSTANTIATE_TEST_SUITE_P(Searches, LnsrlbProtocol,
                         ::testing::Values(
                             // Unit first step far short of the minimizer: extrapolation.
                             SearchCase{"short_unit_step", quadratic2(), {0, 0}, {0.1, 0.1}, 1},
                             // Unit first step far past it: the derivative turns positive there,
                             // which a continuing call does not take for ascent.
                             SearchCase{"long_unit_step", quadratic2(), {0, 0}, {30, 30}, 1},
                             // First iteration, unit-length first step.
                             SearchCase{"first_iteration", quadratic2(), {0, 0}, {0.3, 0.4}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LnsrlbProtocolBound, EndsAtTheBoundWithTheWarningOfMaxstep) {
  // f = -x falls without end; x may not pass u = 0.5, which gcp reaches.
  Objective obj{{1.0}, {0.0}, true};
  Driver d({0}, {0.5});
  d.nbd = {kUpper};
  d.u = {0.5};
  d.hasbounds = 1;
  d.niter = 2;
  d.evaluate(obj);
  d.call();
  ASSERT_EQ(d.task, kEvalSearch);
  EXPECT_EQ(d.steplimit, 1.0);
  EXPECT_EQ(d.x, d.gcp);
  d.evaluate(obj);
  d.call();
  EXPECT_EQ(d.task, kNewIterate);
  EXPECT_EQ(d.searchtask, kStepAtMax);
  EXPECT_EQ(d.x, (std::vector<double>{0.5}));
  EXPECT_EQ(d.nlsevals, 1);
}

}  // namespace
