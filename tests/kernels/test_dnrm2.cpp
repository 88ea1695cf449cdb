// Scaled two-norm dnrm2_: highest index plus step, not the BLAS count.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "kestrin_module.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();

double nrm2(int nlast, const std::vector<double>& v, int istep) {
  return dnrm2_(&nlast, v.data(), &istep);
}

TEST(KernelsDnrm2, VisitedIndicesAndValues) {
  struct Case {
    const char* what;
    std::vector<double> vec;
    int nlast;
    int istep;
    double want;  // NaN: the result must be NaN
  };
  // The NaN entries sit where the routine must not read.
  const Case cases[] = {
      {"nothing to visit", {kNaN}, 0, 1, 0.0},
      {"nlast negative", {kNaN}, -3, 2, 0.0},
      {"odd positions up to 5", {3, kNaN, 4, kNaN, 0}, 5, 2, 5.0},
      {"nlast 6 visits the same", {3, kNaN, 4, kNaN, 0, kNaN}, 6, 2, 5.0},
      {"step 3 up to 7", {3, kNaN, kNaN, 0, kNaN, kNaN, -4}, 7, 3, 5.0},
      {"unit step", {-3, 4}, 2, 1, 5.0},
      {"single element", {-2.5}, 1, 1, 2.5},
      {"step beyond nlast", {-6, kNaN}, 2, 7, 6.0},
      {"negative step, nlast 3", {kNaN}, 3, -1, 0.0},
      {"negative step, nlast 1", {-7.0}, 1, -1, 7.0},
      {"negative step, nlast 0", {-7.0}, 0, -2, 7.0},
      {"negative step, nlast very negative", {-7.0}, INT_MIN, -1, 7.0},
      {"huge step", {-1.5}, INT_MAX, INT_MAX, 1.5},
      {"all zero", {0.0, -0.0, 0.0}, 3, 1, 0.0},
      {"NaN among finite", {1.0, kNaN, 2.0}, 3, 1, kNaN},
      {"infinite element", {1.0, kInf, 2.0}, 3, 1, kNaN},
      // The first pass never lets a NaN set the scale: with zeros around it
      // the scale stays 0 and the result is 0 without any division.
      {"NaN with zeros only", {0.0, kNaN}, 2, 1, 0.0},
  };
  for (const Case& c : cases) {
    const double got = nrm2(c.nlast, c.vec, c.istep);
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got)) << c.what;
    } else {
      EXPECT_EQ(got, c.want) << c.what;
      EXPECT_FALSE(std::signbit(got)) << c.what;
    }
  }
}

TEST(KernelsDnrm2, ZeroStepReadsNothing) {
  int nlast = 5, istep = 0;
  EXPECT_EQ(dnrm2_(&nlast, nullptr, &istep), 0.0);
}

TEST(KernelsDnrm2, LargeElementsDoNotOverflow) {
  const double got = nrm2(3, {kMax / 2, -kMax / 4, kMax / 4}, 1);
  EXPECT_TRUE(std::isfinite(got));
  EXPECT_NEAR(got / (kMax / 2), std::sqrt(1.5), 1e-15);
}

TEST(KernelsDnrm2, TinyElementsDoNotUnderflow) {
  const double t = std::numeric_limits<double>::denorm_min();
  const double got = nrm2(2, {3e10 * t, 4e10 * t}, 1);
  EXPECT_GT(got, 0.0);
  EXPECT_NEAR(got / (4e10 * t), 1.25, 1e-9);
}

}  // namespace
