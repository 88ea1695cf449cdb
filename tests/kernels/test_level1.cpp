// The library's own level-1 operations keep the reference routines'
// semantics: sums from +0 in increasing index order, no update at all with a
// zero multiplier, nothing done for a length of zero or less.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernels/level1.hpp"

namespace {

using kestrin::level1::axpy;
using kestrin::level1::copy;
using kestrin::level1::dot;
using kestrin::level1::scal;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSentinel = -777.25;
// 2^53: adding 1 to it rounds back to it (the tie goes to the even 2^53).
constexpr double kBig = 9007199254740992.0;
// 2^-27, whose square is below the spacing of doubles at 1.
constexpr double kTiny = 1.0 / 134217728.0;

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Inner products whose value shows the order of the sum: each is what the
// sequential sum from +0 gives, and any pairing, lane split or sum of the
// small terms first would give another value.
struct DotCase {
  const char* what;
  std::vector<double> x, y;
  double expected;
};

TEST(Level1, InnerProductIsOneSequentialSumFromZero) {
  const std::vector<DotCase> cases = {
      // The four ones are absorbed one at a time by 2^53; summed first they give 4.
      {"big first, ones absorbed", {kBig, 1, 1, 1, 1, -kBig}, {1, 1, 1, 1, 1, 1}, 0.0},
      // In index order the ones come after the cancellation and survive.
      {"cancellation first", {kBig, -kBig, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}, 4.0},
      // Two lanes (even and odd indices) would give 2^53 - 2^53 + 0 = 0.
      {"one by one, seven terms", {kBig, 1, 1, -kBig, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1}, 3.0},
      // Each product rounded before it is added: (1 + 2^-27)^2 loses its 2^-54 term, which
      // a fused multiply-add onto -1 would keep.
      {"products rounded", {-1, 1 + kTiny}, {1, 1 + kTiny}, 2 * kTiny},
  };
  for (const DotCase& c : cases) {
    EXPECT_TRUE(same_bits(dot(static_cast<int>(c.x.size()), c.x.data(), c.y.data()), c.expected))
        << c.what;
  }
  // The sum starts from +0, not from the first product: -0 * 1 gives +0.
  const double minus_zero = -0.0;
  const double one = 1.0;
  EXPECT_TRUE(same_bits(dot(1, &minus_zero, &one), 0.0));
}

TEST(Level1, UpdateWithZeroMultiplierTouchesNothing) {
  // y + 0 * x would turn -0 into +0 and NaN * 0 into NaN; neither happens.
  for (const double zero : {0.0, -0.0}) {
    std::vector<double> x = {kNaN, std::numeric_limits<double>::infinity(), 1.0};
    std::vector<double> y = {-0.0, 2.0, kNaN};
    const std::vector<double> before = y;
    axpy(3, zero, x.data(), y.data());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(same_bits(y[i], before[i])) << "zero=" << zero;
  }
  // Any other multiplier updates every entry, NaN included: y + a * x.
  std::vector<double> x = {kNaN, 1.0, 3.0};
  std::vector<double> y = {1.0, -0.0, 1.0};
  axpy(3, 1e-300, x.data(), y.data());
  EXPECT_TRUE(std::isnan(y[0]));
  EXPECT_TRUE(same_bits(y[1], 1e-300));
  EXPECT_TRUE(same_bits(y[2], 1.0 + 1e-300 * 3.0));
}

TEST(Level1, NonPositiveLengthsDoNothing) {
  for (const int n : {0, -1, -7}) {
    std::vector<double> x = {1, 2, 3};
    std::vector<double> y = {kSentinel, kSentinel, kSentinel};
    EXPECT_TRUE(same_bits(dot(n, x.data(), x.data()), 0.0)) << n;
    copy(n, x.data(), y.data());
    axpy(n, 2.0, x.data(), y.data());
    scal(n, kNaN, y.data());
    for (const double v : y) EXPECT_EQ(v, kSentinel) << n;
  }
}

TEST(Level1, CopyAndScalingTouchExactlyTheirLength) {
  std::vector<double> x = {1, -0.0, kNaN, 4};
  std::vector<double> y(5, kSentinel);
  copy(3, x.data(), y.data());
  EXPECT_TRUE(same_bits(y[1], -0.0));
  EXPECT_TRUE(std::isnan(y[2]));
  EXPECT_EQ(y[3], kSentinel);
  // Scaling by 0 multiplies (unlike the update): NaN stays NaN, 1 becomes +0.
  scal(3, 0.0, y.data());
  EXPECT_TRUE(same_bits(y[0], 0.0));
  EXPECT_TRUE(same_bits(y[1], -0.0));
  EXPECT_TRUE(std::isnan(y[2]));
  EXPECT_EQ(y[3], kSentinel);
}

}  // namespace
