// check_gradient: a right gradient passes, the usual mistakes are caught and
// named, the rounding of a large f is not taken for a mistake, and a stateful
// objective is called in place.
#include "kestrin/gradient_check.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "api/api_support.hpp"

namespace {

using kestrin::check_gradient;
using kestrin::GradientCheck;
using kestrin::GradientCheckOptions;
using kestrin_api_test::chained_rosenbrock;

// A point where no gradient component of the chained Rosenbrock vanishes.
const std::vector<double> kPoint = {-1.2, 1.0, 0.3, -0.7, 2.1, 0.9, 1.4};

struct Mistake {
  const char* name;
  std::function<void(std::span<double> g)> spoil;  // applied to the right gradient
  std::vector<std::size_t> wrong;                  // the components that must be named
};

class GradientMistakes : public ::testing::TestWithParam<Mistake> {};

TEST_P(GradientMistakes, TheVerdictNamesExactlyTheWrongComponents) {
  const Mistake& m = GetParam();
  auto f = [&](std::span<const double> x, std::span<double> g) {
    const double value = chained_rosenbrock(x, g);
    m.spoil(g);
    return value;
  };
  GradientCheckOptions options;
  options.worst_count = kPoint.size();
  const GradientCheck c = check_gradient(f, kPoint, options);
  SCOPED_TRACE(c.summary());
  EXPECT_EQ(c.checked_components, kPoint.size());
  EXPECT_EQ(c.evaluations, 2 * static_cast<int>(kPoint.size()) + 1);
  EXPECT_EQ(c.ok, m.wrong.empty());
  EXPECT_EQ(c.wrong_components, m.wrong.size());
  ASSERT_EQ(c.worst.size(), kPoint.size());
  // Wrong components first; each of them and only them flagged.
  for (std::size_t k = 0; k < c.worst.size(); ++k) {
    const bool expected_wrong = k < m.wrong.size();
    EXPECT_EQ(c.worst[k].wrong, expected_wrong) << "rank " << k;
    if (!expected_wrong) {
      EXPECT_LT(c.worst[k].relative_error, 1e-7) << "rank " << k;
    }
  }
  for (std::size_t i : m.wrong) {
    bool named = false;
    for (std::size_t k = 0; k < m.wrong.size(); ++k) named = named || c.worst[k].index == i;
    EXPECT_TRUE(named) << "component " << i;
  }
  EXPECT_NE(c.verdict.find(m.wrong.empty() ? "passed" : "FAILED"), std::string::npos);
  // The table shows the analytic value next to the difference.
  EXPECT_NE(c.summary().find("central difference"), std::string::npos);
  if (m.wrong.empty()) {
    EXPECT_LT(c.max_relative_error, 1e-7);
  }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Table, GradientMistakes,
    ::testing::Values(
        Mistake{"right", [](std::span<double>) {}, {}},
        // One term of the chain rule forgotten in one component.
        Mistake{"one_wrong_component", [](std::span<double> g) { g[3] += 0.01 * g[3]; }, {3}},
        Mistake{"sign_error",
                [](std::span<double> g) {
                  for (double& gi : g) gi = -gi;
                },
                {0, 1, 2, 3, 4, 5, 6}},
        // A gradient of f/2 (or of 2f) is the classic factor slip.
        Mistake{"scaled",
                [](std::span<double> g) {
                  for (double& gi : g) gi *= 0.5;
                },
                {0, 1, 2, 3, 4, 5, 6}},
        // A slightly scaled gradient: 1e-4 is far above the truncation error.
        Mistake{"scaled_slightly",
                [](std::span<double> g) {
                  for (double& gi : g) gi *= 1.0001;
                },
                {0, 1, 2, 3, 4, 5, 6}},
        Mistake{"swapped_components", [](std::span<double> g) { std::swap(g[1], g[5]); }, {1, 5}},
        Mistake{"nan_component", [](std::span<double> g) { g[6] = kNaN; }, {6}}),
    [](const auto& info) { return std::string(info.param.name); });

// sum of i (x(i) - 1)^2 over 20000 variables: f is about 1e12 at 0 while a
// gradient component is 2i, so the difference quotient carries a rounding
// error far above tolerance * |g(i)| for the first components. Rounding is
// not a wrong gradient; a real mistake is still found among it.
TEST(GradientCheck, RoundingOfALargeSumIsNotAMistake) {
  auto quadratic = [](std::span<const double> x, std::span<double> g) {
    double f = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double w = static_cast<double>(i + 1);
      f += w * (x[i] - 1.0) * (x[i] - 1.0);
      g[i] = 2.0 * w * (x[i] - 1.0);
    }
    return f;
  };
  const std::vector<double> x(20000, 0.0);
  GradientCheckOptions options;
  options.components = {0, 1, 2, 9999, 19999};
  const GradientCheck right = check_gradient(quadratic, x, options);
  EXPECT_TRUE(right.ok) << right.summary();
  EXPECT_NE(right.verdict.find("within the rounding error of f"), std::string::npos)
      << right.verdict;
  EXPECT_EQ(right.checked_components, 5u);
  EXPECT_EQ(right.evaluations, 11);

  // Without the allowance for rounding the first components look wrong.
  GradientCheckOptions strict = options;
  strict.function_precision = 0.0;
  EXPECT_FALSE(check_gradient(quadratic, x, strict).ok);

  auto factor_dropped = [&](std::span<const double> xs, std::span<double> g) {
    const double f = quadratic(xs, g);
    g[9999] = 10000.0 * (xs[9999] - 1.0);  // the 2 of the derivative forgotten
    return f;
  };
  const GradientCheck wrong = check_gradient(factor_dropped, x, options);
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.wrong_components, 1u);
  ASSERT_FALSE(wrong.worst.empty());
  EXPECT_EQ(wrong.worst.front().index, 9999u);
}

// A functor with a counter is the caller's own object during the check.
TEST(GradientCheck, CallsAStatefulFunctorInPlace) {
  struct Counting {
    int calls = 0;
    double operator()(std::span<const double> x, std::span<double> g) {
      ++calls;
      return chained_rosenbrock(x, g);
    }
  } counting;
  const GradientCheck c = check_gradient(counting, kPoint);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(counting.calls, c.evaluations);
  EXPECT_EQ(counting.calls, 2 * static_cast<int>(kPoint.size()) + 1);
  // The Objective form works as before.
  const kestrin::Objective objective = chained_rosenbrock;
  EXPECT_TRUE(check_gradient(objective, kPoint).ok);
}

TEST(GradientCheck, NonFiniteFAndBadComponentsAreReported) {
  auto nan_f = [](std::span<const double> x, std::span<double> g) {
    chained_rosenbrock(x, g);
    return kNaN;
  };
  const GradientCheck c = check_gradient(nan_f, kPoint);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.max_relative_error, kestrin::kInfinity);
  EXPECT_NE(c.verdict.find("FAILED"), std::string::npos);

  GradientCheckOptions beyond;
  beyond.components = {kPoint.size()};
  EXPECT_THROW(check_gradient(chained_rosenbrock, kPoint, beyond), std::out_of_range);

  const GradientCheck none = check_gradient(chained_rosenbrock, std::vector<double>{});
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.checked_components, 0u);
  EXPECT_NE(none.verdict.find("no component"), std::string::npos);
}

// A setting that is not a number would compare false with every error and
// pass any gradient, a sign-flipped one included: such settings are refused.
TEST(GradientCheck, SettingsThatCannotJudgeAreRefused) {
  auto flipped = [](std::span<const double> x, std::span<double> g) {
    const double f = chained_rosenbrock(x, g);
    for (double& gi : g) gi = -gi;
    return f;
  };
  struct Bad {
    const char* name;
    void (*set)(GradientCheckOptions&, double);
    double value;
  };
  const auto tol = [](GradientCheckOptions& o, double v) { o.tolerance = v; };
  const auto step = [](GradientCheckOptions& o, double v) { o.relative_step = v; };
  const auto prec = [](GradientCheckOptions& o, double v) { o.function_precision = v; };
  const double inf = kestrin::kInfinity;
  const Bad bad[] = {
      {"tolerance", tol, kNaN},
      {"tolerance", tol, -1e-6},
      {"tolerance", tol, inf},
      {"relative_step", step, kNaN},
      {"relative_step", step, 0.0},
      {"relative_step", step, -1e-6},
      {"function_precision", prec, kNaN},
      {"function_precision", prec, -1.0},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(std::string(b.name) + " = " + std::to_string(b.value));
    GradientCheckOptions o;
    b.set(o, b.value);
    try {
      check_gradient(flipped, kPoint, o);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(b.name), std::string::npos) << e.what();
    }
  }
  GradientCheckOptions zero;
  zero.tolerance = 0.0;  // exact agreement asked: allowed
  EXPECT_NO_THROW(check_gradient(chained_rosenbrock, kPoint, zero));
}

TEST(GradientCheck, AComponentListedTwiceIsCheckedOnce) {
  GradientCheckOptions o;
  o.components = {1, 0, 1, 1};
  const GradientCheck c = check_gradient(chained_rosenbrock, std::vector<double>{-1.2, 1.0}, o);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(c.checked_components, 2u);
  EXPECT_EQ(c.evaluations, 5);
  EXPECT_NE(c.verdict.find("2 of 2 components"), std::string::npos) << c.verdict;
}

}  // namespace
