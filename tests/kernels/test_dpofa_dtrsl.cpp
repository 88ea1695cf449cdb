// Cholesky factor (dpofa_) and triangular solve (dtrsl_).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kestrin_module.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSentinel = -777.25;

// A column-major square matrix with a leading dimension larger than its order,
// every element set to a sentinel so that stray reads and writes show.
struct Square {
  int n;
  int ld;
  std::vector<double> a;
  Square(int order, int lead)
      : n(order), ld(lead), a(static_cast<size_t>(lead) * order, kSentinel) {}
  double& operator()(int i, int j) {
    return a[static_cast<size_t>(i - 1) + static_cast<size_t>(j - 1) * ld];
  }
};

bool same_bits(double x, double y) {
  return std::memcmp(&x, &y, sizeof x) == 0;
}

// A well-conditioned random upper triangle R with positive diagonal.
Square random_upper(int n, int ld, std::mt19937& rng) {
  std::uniform_real_distribution<double> off(-1.0, 1.0);
  std::uniform_real_distribution<double> diag(1.0, 2.0);
  Square r(n, ld);
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i < j; ++i) r(i, j) = off(rng);
    r(j, j) = diag(rng);
  }
  return r;
}

int dpofa(Square& s) {
  int ierr = -12345;
  dpofa_(s.a.data(), &s.ld, &s.n, &ierr);
  return ierr;
}

int dtrsl(Square& t, std::vector<double>& b, int mode) {
  int ierr = -12345;
  dtrsl_(t.a.data(), &t.ld, &t.n, b.data(), &mode, &ierr);
  return ierr;
}

// ---- dpofa_ -----------------------------------------------------------------

TEST(KernelsDpofa, FactorsSpdMatrixAndLeavesEverythingElseAlone) {
  std::mt19937 rng(7);
  for (int n : {1, 2, 3, 5, 8}) {
    Square r = random_upper(n, n + 3, rng);
    Square a(n, n + 3);
    for (int j = 1; j <= n; ++j) {
      for (int i = 1; i <= j; ++i) {
        double s = 0.0;
        for (int k = 1; k <= i; ++k) s += r(k, i) * r(k, j);
        a(i, j) = s;
      }
      // The strict lower triangle holds NaN: reading it would spoil the factor.
      for (int i = j + 1; i <= n; ++i) a(i, j) = kNaN;
    }
    Square before = a;
    ASSERT_EQ(dpofa(a), 0) << "n=" << n;
    for (int j = 1; j <= n; ++j) {
      for (int i = 1; i <= n + 3; ++i) {
        if (i <= j) {
          EXPECT_NEAR(a(i, j), r(i, j), 1e-12) << i << "," << j;
        } else {
          EXPECT_TRUE(same_bits(a(i, j), before(i, j))) << "touched " << i << "," << j;
        }
      }
    }
  }
}

TEST(KernelsDpofa, EmptyOrderIsSuccessAndTouchesNothing) {
  for (int n : {0, -1, -40}) {
    Square a(2, 2);
    int ld = 2;
    int ierr = 99;
    dpofa_(a.a.data(), &ld, &n, &ierr);
    EXPECT_EQ(ierr, 0);
    for (double v : a.a) EXPECT_EQ(v, kSentinel);
  }
}

TEST(KernelsDpofa, OrderOnePivotTable) {
  struct Case {
    double in;
    int ierr;
    double out;
  };
  const Case cases[] = {
      {4.0, 0, 2.0},
      {2.0, 0, std::sqrt(2.0)},
      {0.0, 1, 0.0},
      {-0.0, 1, -0.0},
      {-9.0, 1, -9.0},
      // A NaN pivot is not <= 0: its root is stored and the factor reports success.
      {kNaN, 0, kNaN},
  };
  for (const Case& c : cases) {
    Square a(1, 1);
    a(1, 1) = c.in;
    EXPECT_EQ(dpofa(a), c.ierr) << c.in;
    EXPECT_TRUE(same_bits(a(1, 1), c.out) || (std::isnan(c.out) && std::isnan(a(1, 1)))) << c.in;
  }
}

TEST(KernelsDpofa, ZeroThirdPivotStopsWithPartialFactor) {
  // A = R'R with R's third row zero: the third pivot comes out as exactly 0.
  // R = [1 1 1 2; 0 1 1 3; 0 0 0 5; 0 0 0 1] in exact small integers.
  const double r[4][4] = {{1, 1, 1, 2}, {0, 1, 1, 3}, {0, 0, 0, 5}, {0, 0, 0, 1}};
  Square a(4, 4);
  for (int j = 1; j <= 4; ++j)
    for (int i = 1; i <= j; ++i) {
      double s = 0.0;
      for (int k = 1; k <= 4; ++k) s += r[k - 1][i - 1] * r[k - 1][j - 1];
      a(i, j) = s;
    }
  Square before = a;
  EXPECT_EQ(dpofa(a), 3);
  // Columns 1 and 2 hold R; column 3 holds its factor entries above the
  // diagonal and its input diagonal; column 4 is untouched.
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= std::min(j, 2); ++i) EXPECT_EQ(a(i, j), r[i - 1][j - 1]) << i << "," << j;
  EXPECT_EQ(a(3, 3), before(3, 3));
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(a(i, 4), before(i, 4));
  for (int j = 1; j <= 4; ++j)
    for (int i = j + 1; i <= 4; ++i) EXPECT_EQ(a(i, j), kSentinel);
}

TEST(KernelsDpofa, OffDiagonalIsDividedByThePivot) {
  // r12 = 3 / 10, which differs from 3 * (1 / 10).
  ASSERT_NE(3.0 / 10.0, 3.0 * (1.0 / 10.0));
  Square a(2, 2);
  a(1, 1) = 100.0;
  a(1, 2) = 3.0;
  a(2, 2) = 5.0;
  ASSERT_EQ(dpofa(a), 0);
  EXPECT_EQ(a(1, 2), 3.0 / 10.0);
  EXPECT_EQ(a(2, 2), std::sqrt(5.0 - (3.0 / 10.0) * (3.0 / 10.0)));
}

TEST(KernelsDpofa, IndefiniteSecondPivotReportsTwo) {
  Square a(2, 2);
  a(1, 1) = 1.0;
  a(1, 2) = 2.0;
  a(2, 2) = 3.0;  // 3 - 2*2 < 0
  EXPECT_EQ(dpofa(a), 2);
  EXPECT_EQ(a(1, 1), 1.0);
  EXPECT_EQ(a(1, 2), 2.0);
  EXPECT_EQ(a(2, 2), 3.0);
}

TEST(KernelsDenseLeadingDimension, NegativeLeadingDimensionActsAsZero) {
  // With leading dimension 0, element (i, j) is element i of the array: a
  // negative one must address the same way and never reach before the array.
  double a[3] = {4.0, 5.0, kSentinel};
  int ld = -1, n = 2, ierr = 99;
  dpofa_(a, &ld, &n, &ierr);
  // (1,1) = (1,2) = a[0], (2,2) = a[1]: a[0] = sqrt(4) = 2, then the (1,2)
  // entry is 2 / 2 = 1, then a[1] = sqrt(5 - 1) = 2.
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(a[0], 1.0);
  EXPECT_EQ(a[1], 2.0);
  EXPECT_EQ(a[2], kSentinel);

  double t[1] = {4.0};
  double b[1] = {2.0};
  int one = 1, mode = 11;
  ld = -8;
  dtrsl_(t, &ld, &one, b, &mode, &ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(b[0], 0.5);
}

// ---- dtrsl_ -----------------------------------------------------------------

// T x for the triangle and transposition that `mode` names, in long double.
std::vector<double> apply(Square& t, const std::vector<double>& x, bool upper, bool transposed) {
  const int n = t.n;
  std::vector<double> y(n);
  for (int i = 1; i <= n; ++i) {
    long double s = 0.0L;
    for (int j = 1; j <= n; ++j) {
      // Element (i, j) of the operator: T(i, j) or T(j, i).
      const int r = transposed ? j : i;
      const int c = transposed ? i : j;
      const bool in_triangle = upper ? r <= c : r >= c;
      if (in_triangle) s += static_cast<long double>(t(r, c)) * x[j - 1];
    }
    y[i - 1] = static_cast<double>(s);
  }
  return y;
}

TEST(KernelsDtrsl, EachModeSolvesItsSystemReadingOnlyItsTriangle) {
  struct Case {
    int mode;
    bool upper;
    bool transposed;
  };
  const Case cases[] = {{0, false, false}, {1, true, false}, {10, false, true}, {11, true, true}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> val(-1.0, 1.0);
  for (const Case& c : cases) {
    for (int n : {1, 2, 4, 7}) {
      Square t(n, n + 2);
      for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) {
          const bool in_triangle = c.upper ? i <= j : i >= j;
          // The other triangle holds NaN: reading it would poison x.
          t(i, j) = !in_triangle ? kNaN : (i == j ? 1.5 + val(rng) * 0.25 : val(rng));
        }
      std::vector<double> x(n);
      for (double& v : x) v = val(rng);
      std::vector<double> b = apply(t, x, c.upper, c.transposed);
      Square before = t;
      ASSERT_EQ(dtrsl(t, b, c.mode), 0);
      for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i], x[i], 1e-13) << "mode " << c.mode << " n " << n;
      for (size_t k = 0; k < t.a.size(); ++k) EXPECT_TRUE(same_bits(t.a[k], before.a[k]));
    }
  }
}

TEST(KernelsDtrsl, TransposedThenPlainSolveAppliesInverseOfRtR) {
  std::mt19937 rng(3);
  const int n = 6;
  Square r = random_upper(n, n, rng);
  std::vector<double> x = {0.5, -1.0, 2.0, 0.25, -0.75, 1.5};
  // b = R'R x
  std::vector<double> rx = apply(r, x, true, false);
  std::vector<double> b = apply(r, rx, true, true);
  ASSERT_EQ(dtrsl(r, b, 11), 0);
  ASSERT_EQ(dtrsl(r, b, 1), 0);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i], x[i], 1e-12);
}

TEST(KernelsDtrsl, ModeDigitsReadLikeTheirAbsoluteValueBelowHundreds) {
  struct Case {
    int mode;
    int same_as;
  };
  const Case cases[] = {{100, 0},   {-11, 11}, {-1, 1},  {-10, 10}, {111, 11},
                        {-210, 10}, {5, 1},    {90, 10}, {99, 11}};
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> val(-1.0, 1.0);
  const int n = 5;
  Square t(n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) t(i, j) = i == j ? 2.0 + val(rng) : val(rng);
  std::vector<double> rhs(n);
  for (double& v : rhs) v = val(rng);
  for (const Case& c : cases) {
    std::vector<double> got = rhs, want = rhs;
    ASSERT_EQ(dtrsl(t, got, c.mode), 0);
    ASSERT_EQ(dtrsl(t, want, c.same_as), 0);
    for (int i = 0; i < n; ++i) EXPECT_TRUE(same_bits(got[i], want[i])) << "mode " << c.mode;
  }
}

TEST(KernelsDtrsl, ZeroDiagonalReportsFirstIndexAndLeavesRhs) {
  for (int mode : {0, 1, 10, 11}) {
    Square t(5, 5);
    for (double& v : t.a) v = 1.0;
    t(2, 2) = 0.0;
    t(4, 4) = -0.0;
    std::vector<double> b = {1, 2, 3, 4, 5};
    EXPECT_EQ(dtrsl(t, b, mode), 2) << mode;
    EXPECT_EQ(b, (std::vector<double>{1, 2, 3, 4, 5}));
    t(2, 2) = 3.0;
    EXPECT_EQ(dtrsl(t, b, mode), 4) << "negative zero counts as zero";
    EXPECT_EQ(b, (std::vector<double>{1, 2, 3, 4, 5}));
  }
}

TEST(KernelsDtrsl, NanDiagonalIsNotZero) {
  Square t(2, 2);
  t(1, 1) = kNaN;
  t(1, 2) = 0.0;
  t(2, 1) = 0.0;
  t(2, 2) = 2.0;
  std::vector<double> b = {1.0, 4.0};
  EXPECT_EQ(dtrsl(t, b, 11), 0);
  EXPECT_TRUE(std::isnan(b[0]));
}

TEST(KernelsDtrsl, OrderOneDividesByTheDiagonalInEveryMode) {
  // 3 / 10 differs from 3 * (1 / 10): the division must be by t(1,1) itself.
  const double tv = 10.0, bv = 3.0;
  ASSERT_NE(bv / tv, bv * (1.0 / tv));
  for (int mode : {0, 1, 10, 11}) {
    Square t(1, 1);
    t(1, 1) = tv;
    std::vector<double> b = {bv};
    EXPECT_EQ(dtrsl(t, b, mode), 0);
    EXPECT_EQ(b[0], bv / tv) << mode;
  }
}

TEST(KernelsDtrsl, EmptyOrderIsSuccessAndTouchesNothing) {
  for (int n : {0, -1, -100}) {
    double t[1] = {kSentinel};
    double b[2] = {kSentinel, kSentinel};
    int ld = 1, ierr = 99;
    for (int mode : {0, 1, 10, 11}) {
      dtrsl_(t, &ld, &n, b, &mode, &ierr);
      EXPECT_EQ(ierr, 0);
      EXPECT_EQ(b[0], kSentinel);
      EXPECT_EQ(b[1], kSentinel);
    }
  }
}

}  // namespace
