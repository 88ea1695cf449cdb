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

// ---- every order against the plain loops, bit for bit -----------------------
//
// The small orders (those of the pairs' matrices) have kernels of their own;
// these are the loops the routines define, written out once more, and every
// order on both sides of where the kernels stop must agree with them in every
// bit: the entries, the partial factor of a failed column, a zero multiplier
// that skips its column (so an infinity there is never multiplied by it), a
// signed zero and a NaN carried through.

int reference_dpofa(std::vector<double>& a, int ld, int n) {
  auto e = [&](int i, int j) -> double& { return a[static_cast<size_t>(i - 1 + (j - 1) * ld)]; };
  for (int j = 1; j <= n; ++j) {
    double s = 0.0;
    for (int k = 1; k <= j - 1; ++k) {
      double dot = 0.0;
      for (int i = 1; i <= k - 1; ++i) dot = dot + e(i, k) * e(i, j);
      double t = e(k, j) - dot;
      t = t / e(k, k);
      e(k, j) = t;
      s = s + t * t;
    }
    s = e(j, j) - s;
    if (s <= 0.0) return j;
    e(j, j) = std::sqrt(s);
  }
  return 0;
}

// Modes 1 (R x = b) and 11 (R' x = b) on an upper triangle.
void reference_dtrsl_upper(const std::vector<double>& t, int ld, int n, std::vector<double>& b,
                           bool transposed) {
  auto e = [&](int i, int j) { return t[static_cast<size_t>(i - 1 + (j - 1) * ld)]; };
  if (transposed) {
    b[0] = b[0] / e(1, 1);
    for (int j = 2; j <= n; ++j) {
      double dot = 0.0;
      for (int k = 1; k <= j - 1; ++k) dot = dot + e(k, j) * b[k - 1];
      b[j - 1] = (b[j - 1] - dot) / e(j, j);
    }
  } else {
    b[n - 1] = b[n - 1] / e(n, n);
    for (int j = n - 1; j >= 1; --j) {
      const double alpha = -b[j];
      if (alpha != 0.0) {
        for (int i = 1; i <= j; ++i) b[i - 1] = b[i - 1] + alpha * e(i, j + 1);
      }
      b[j - 1] = b[j - 1] / e(j, j);
    }
  }
}

bool same_array(const std::vector<double>& x, const std::vector<double>& y) {
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

// The same, except that a NaN matches any NaN: where two NaNs meet, which one
// an addition passes on depends on how the compiled code holds its operands,
// and the loops written here are compiled apart from the library's (which
// the kernels hand a NaN to).
bool same_array_but_nan_bits(const std::vector<double>& x, const std::vector<double>& y) {
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::isnan(x[i]) && std::isnan(y[i])) continue;
    if (!same_bits(x[i], y[i])) return false;
  }
  return true;
}

TEST(KernelsDenseEveryOrder, FactorMatchesTheLoopBitForBit) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> off(-1.0, 1.0);
  // How the matrix is made: positive definite; its pivot `fail_at` driven to
  // exactly zero or below; a NaN entry above the diagonal.
  struct Kind {
    const char* name;
    int fail_at;  // 0: none; the column whose pivot fails
    bool negative;
    bool nan_entry;
  };
  const Kind kinds[] = {{"definite", 0, false, false},
                        {"zero pivot", 3, false, false},
                        {"negative last pivot", -1, true, false},
                        {"NaN above the diagonal", 0, false, true}};
  for (int n = 1; n <= 24; ++n) {
    for (const Kind& kind : kinds) {
      const int ld = n + 1;
      Square r = random_upper(n, ld, rng);
      const int fail = kind.fail_at < 0 ? n : kind.fail_at;
      if (kind.fail_at != 0 && fail <= n) {
        // Row `fail` of R zero from the diagonal on: that pivot of R'R is 0
        // (or, with a negative diagonal added, below it).
        for (int j = fail; j <= n; ++j) r(fail, j) = 0.0;
      }
      Square a(n, ld);
      for (int j = 1; j <= n; ++j) {
        for (int i = 1; i <= j; ++i) {
          double s = 0.0;
          for (int k = 1; k <= i; ++k) s += r(k, i) * r(k, j);
          a(i, j) = s;
        }
      }
      if (kind.negative) a(n, n) = a(n, n) - 1.0;
      if (kind.nan_entry && n >= 2) a(1, n) = kNaN;
      std::vector<double> expect = a.a;
      const int expect_info = reference_dpofa(expect, ld, n);
      EXPECT_EQ(dpofa(a), expect_info) << kind.name << " n=" << n;
      EXPECT_TRUE(kind.nan_entry ? same_array_but_nan_bits(a.a, expect) : same_array(a.a, expect))
          << kind.name << " n=" << n;
    }
  }
}

TEST(KernelsDenseEveryOrder, UpperSolvesMatchTheLoopBitForBit) {
  std::mt19937 rng(29);
  std::uniform_real_distribution<double> val(-1.0, 1.0);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // How the right-hand side is made.
  enum class Rhs { kRandom, kZeros, kSignedZeros, kNaN };
  const Rhs kinds[] = {Rhs::kRandom, Rhs::kZeros, Rhs::kSignedZeros, Rhs::kNaN};
  for (int n = 1; n <= 24; ++n) {
    for (const Rhs kind : kinds) {
      for (const int mode : {1, 11}) {
        Square t = random_upper(n, n + 2, rng);
        std::vector<double> b(n);
        for (double& v : b) v = val(rng);
        if (kind == Rhs::kZeros) {
          // Every other entry 0 and an infinite entry in each column whose
          // multiplier is 0: a solve that multiplied it would make a NaN.
          for (int i = 0; i < n; i += 2) b[i] = 0.0;
          for (int j = 2; j <= n; ++j) t(1, j) = kInf;
          if (mode == 11) {
            for (int j = 2; j <= n; ++j) t(1, j) = val(rng);
          }
        } else if (kind == Rhs::kSignedZeros) {
          for (int i = 0; i < n; ++i) b[i] = i % 2 == 0 ? -0.0 : 0.0;
        } else if (kind == Rhs::kNaN) {
          b[n / 2] = kNaN;
        }
        std::vector<double> expect = b;
        reference_dtrsl_upper(t.a, t.ld, n, expect, mode == 11);
        ASSERT_EQ(dtrsl(t, b, mode), 0);
        EXPECT_TRUE(kind == Rhs::kNaN ? same_array_but_nan_bits(b, expect) : same_array(b, expect))
            << "mode " << mode << " n " << n;
      }
    }
  }
}

TEST(KernelsDenseEveryOrder, RightHandSideInsideTheMatrixIsReadAsTheLoopReadsIt) {
  // The rhs is column 1 of the matrix itself (its first entry is t(1, 1)):
  // the loop reads each entry of t as the solve has left it.
  for (int n = 2; n <= 8; ++n) {
    for (const int mode : {1, 11}) {
      std::mt19937 rng(31 + n);
      Square t = random_upper(n, n, rng);
      for (int i = 2; i <= n; ++i) t(i, 1) = 0.25 * i;
      std::vector<double> expect_t = t.a;
      std::vector<double> rhs(expect_t.begin(), expect_t.begin() + n);
      // The reference on the same aliasing: solve in place inside a copy.
      std::vector<double> copy = t.a;
      {
        auto e = [&](int i, int j) -> double& {
          return copy[static_cast<size_t>(i - 1 + (j - 1) * n)];
        };
        double* bb = copy.data();
        if (mode == 11) {
          bb[0] = bb[0] / e(1, 1);
          for (int j = 2; j <= n; ++j) {
            double dot = 0.0;
            for (int k = 1; k <= j - 1; ++k) dot = dot + e(k, j) * bb[k - 1];
            bb[j - 1] = (bb[j - 1] - dot) / e(j, j);
          }
        } else {
          bb[n - 1] = bb[n - 1] / e(n, n);
          for (int j = n - 1; j >= 1; --j) {
            const double alpha = -bb[j];
            if (alpha != 0.0) {
              for (int i = 1; i <= j; ++i) bb[i - 1] = bb[i - 1] + alpha * e(i, j + 1);
            }
            bb[j - 1] = bb[j - 1] / e(j, j);
          }
        }
      }
      int ierr = -1;
      dtrsl_(t.a.data(), &t.ld, &t.n, t.a.data(), &mode, &ierr);
      ASSERT_EQ(ierr, 0);
      EXPECT_TRUE(same_array(t.a, copy)) << "mode " << mode << " n " << n;
    }
  }
}

}  // namespace
