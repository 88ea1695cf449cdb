// Correction storage (matupd_), middle-matrix factor (formt_) and the
// middle-matrix product (bmv_).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kestrin_module.h"
#include "lmatrix/pairs.hpp"
#include "lmatrix_fixture.hpp"

namespace {

using lmatrix_test::at;
using lmatrix_test::dot;
using lmatrix_test::kNaN;
using lmatrix_test::Memory;
using lmatrix_test::PairSource;
using lmatrix_test::same_bits;

// The scale is the sum of absolute values of the summed terms, so the tolerance tracks rounding
// error even when those terms cancel. The 1e-300 keeps an exact zero with zero scale passing. A
// NaN result fails, since no comparison with NaN holds, and that exposes entries read before they
// were written.
void expect_close(long double want, double got, long double scale, const char* what, int i, int j) {
  EXPECT_LE(std::fabs(static_cast<double>(want - got)), 1e-12 * static_cast<double>(scale) + 1e-300)
      << what << "(" << i << "," << j << ") want " << static_cast<double>(want) << " got " << got;
}

// Storage layout, S'Y and S'S by age, theta: after every update of a long
// sequence, for each capacity, with a reset in the middle.
void check_storage(Memory& mem) {
  const int c = mem.ncorr;
  ASSERT_EQ(c, static_cast<int>(mem.pairs.size()));
  // Column indices form a ring that starts at ioldest. With m = 3 after four pairs ioldest is 2,
  // so ages 1, 2, 3 sit in columns 2, 3, 1 and the newest is in column 1.
  ASSERT_EQ(mem.inewest, kestrin::column_of_age(mem.ioldest, c, mem.m));
  for (int r = 1; r <= c; ++r) {
    const int col = kestrin::column_of_age(mem.ioldest, r, mem.m);
    for (int k = 1; k <= mem.n; ++k) {
      ASSERT_TRUE(same_bits(at(mem.smat, mem.n, k, col), mem.pairs[r - 1].s[k - 1]));
      ASSERT_TRUE(same_bits(at(mem.ymat, mem.n, k, col), mem.pairs[r - 1].y[k - 1]));
    }
  }
  // Needs at least one stored pair; the callers add one before each check.
  const lmatrix_test::Pair& newest = mem.pairs.back();
  EXPECT_EQ(mem.theta, newest.yty / newest.ys);
  for (int j = 1; j <= c; ++j) {
    for (int i = 1; i <= c; ++i) {
      const auto& si = mem.pairs[i - 1];
      const auto& sj = mem.pairs[j - 1];
      // Unlike smat and ymat, the inner-product matrices are indexed by age, not by column. Once
      // the memory is full, dropping the oldest pair has to move the kept entries up and left by
      // one. S'Y is kept in the lower triangle with its diagonal, S'S in the upper one.
      if (i >= j) {
        long double scale = 0.0L;
        for (int k = 0; k < mem.n; ++k) scale += std::fabs(si.s[k] * sj.y[k]);
        expect_close(dot(si.s, sj.y), at(mem.sty, mem.m, i, j), scale, "sty", i, j);
      }
      if (i <= j) {
        long double scale = 0.0L;
        for (int k = 0; k < mem.n; ++k) scale += std::fabs(si.s[k] * sj.s[k]);
        expect_close(dot(si.s, sj.s), at(mem.sts, mem.m, i, j), scale, "sts", i, j);
      }
    }
  }
  // The diagonal of S'Y is ys as passed, not recomputed.
  EXPECT_EQ(at(mem.sty, mem.m, c, c), newest.ys);
}

// For m = 2 this runs 11 steps: two pairs fill the memory, two wrap it, the reset comes before
// step 5, and seven more fill and wrap it again over the stale values the reset leaves in the
// arrays.
TEST(LmatrixMatupd, StorageFollowsThePairsThroughFillingWrapAndReset) {
  for (int m : {1, 2, 3, 5}) {
    SCOPED_TRACE(m);
    Memory mem(6, m);
    PairSource src(6, 100 + m);
    for (int step = 1; step <= 4 * m + 3; ++step) {
      if (step == 2 * m + 1) mem.reset();
      src.add_to(mem);
      ASSERT_EQ(mem.ncorr, std::min(mem.nupdt, m));
      check_storage(mem);
      // A failed ASSERT in check_storage returns only from that helper, so the loop has to stop
      // here itself.
      if (HasFatalFailure()) return;
    }
  }
}

TEST(LmatrixMatupd, FourthPairWithCapacityThreeWrapsToColumnOne) {
  Memory mem(4, 3);
  PairSource src(4, 9);
  for (int k = 1; k <= 3; ++k) {
    src.add_to(mem);
    EXPECT_EQ(mem.inewest, k);
    EXPECT_EQ(mem.ioldest, 1);
  }
  // The fourth pair overwrites the oldest one in column 1, which makes the second pair, in column
  // 2, the oldest.
  src.add_to(mem);
  EXPECT_EQ(mem.inewest, 1);
  EXPECT_EQ(mem.ioldest, 2);
  EXPECT_EQ(mem.ncorr, 3);
  // Only the maintained triangles are written: the rest is still NaN.
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      if (i < j) {
        EXPECT_TRUE(std::isnan(at(mem.sty, 3, i, j))) << i << "," << j;
      }
      if (i > j) {
        EXPECT_TRUE(std::isnan(at(mem.sts, 3, i, j))) << i << "," << j;
      }
    }
  check_storage(mem);
}

// With one column the newest pair is also the oldest, so both indices stay 1 while the contents
// change.
TEST(LmatrixMatupd, CapacityOneReplacesTheOnlyPair) {
  Memory mem(3, 1);
  PairSource src(3, 4);
  for (int k = 1; k <= 4; ++k) {
    src.add_to(mem);
    EXPECT_EQ(mem.ncorr, 1);
    EXPECT_EQ(mem.ioldest, 1);
    EXPECT_EQ(mem.inewest, 1);
    check_storage(mem);
  }
}

TEST(LmatrixMatupd, AfterResetTheNextPairGoesToColumnOne) {
  Memory mem(3, 4);
  PairSource src(3, 5);
  for (int k = 1; k <= 3; ++k) src.add_to(mem);
  ASSERT_EQ(mem.inewest, 3);
  // The reset leaves inewest at 3. Column 4 is still free, so a placement that counted on from
  // inewest would show up as 4 instead of 1.
  mem.reset();
  src.add_to(mem);
  EXPECT_EQ(mem.inewest, 1);
  EXPECT_EQ(mem.ncorr, 1);
  check_storage(mem);
}

// Calls matupd_ directly so that steplen and dirsq can be chosen independently of snew.
// Recomputing s's from snew would give 1 + 4 = 5, which matches none of the wanted values.
TEST(LmatrixMatupd, NewDiagonalOfStsComesFromStepLengthAndDirection) {
  struct Case {
    double steplen;
    double dirsq;
    double want;
  };
  const double above_one = std::nextafter(1.0, 2.0);
  const Case cases[] = {
      {1.0, 2.84, 2.84},
      // One bit above 1 already takes the scaled branch.
      {above_one, 3.0, (above_one * above_one) * 3.0},
      // (t*t)*d, which differs from t*(t*d) for these values.
      {0.763, 2.84, (0.763 * 0.763) * 2.84},
  };
  // These two guards keep the cases meaningful: if both evaluation orders rounded alike, the exact
  // comparisons below could not tell them apart.
  ASSERT_NE((0.763 * 0.763) * 2.84, 0.763 * (0.763 * 2.84));
  ASSERT_NE((above_one * above_one) * 3.0, 3.0);
  for (const Case& c : cases) {
    // nupdt is already 1 because the caller raises the count before the call, as Memory::add does.
    int n = 2, m = 2, inewest = 0, nupdt = 1, ncorr = 0, ioldest = 1;
    std::vector<double> smat(4, kNaN), ymat(4, kNaN), sty(4, kNaN), sts(4, kNaN);
    const double snew[2] = {1.0, 2.0}, ynew[2] = {3.0, 4.0};
    double theta = 0.0, yty = 25.0, ys = 11.0;
    matupd_(&n, &m, smat.data(), ymat.data(), sty.data(), sts.data(), snew, ynew, &inewest, &nupdt,
            &ncorr, &ioldest, &theta, &yty, &ys, &c.steplen, &c.dirsq);
    EXPECT_EQ(sts[0], c.want) << c.steplen;
    EXPECT_EQ(sty[0], 11.0);
    EXPECT_EQ(theta, 25.0 / 11.0);
  }
}

// ---- formt_ -----------------------------------------------------------------

// theta*S'S + L*D^-1*L' from the side record of the pairs.
long double middle_entry(Memory& mem, int i, int j) {
  const auto& p = mem.pairs;
  long double sum = 0.0L;
  // The sum stops below min(i, j) because L is strictly lower triangular. Entry (2, 3) has the
  // single term k = 1, (s2'y1)(s3'y1)/ys1, and row 1 has none, leaving only theta times s1'sj.
  for (int k = 1; k < std::min(i, j); ++k)
    sum += dot(p[i - 1].s, p[k - 1].y) * dot(p[j - 1].s, p[k - 1].y) / p[k - 1].ys;
  return sum + mem.theta * dot(p[i - 1].s, p[j - 1].s);
}

TEST(LmatrixFormt, FactorReproducesTheMiddleMatrix) {
  for (int m : {1, 2, 4, 6}) {
    Memory mem(7, m);
    PairSource src(7, 30 + m);
    for (int step = 1; step <= m + 2; ++step) {
      src.add_to(mem);
      ASSERT_EQ(mem.factor(), 0);
      const int c = mem.ncorr;
      for (int j = 1; j <= c; ++j)
        for (int i = 1; i <= c; ++i) {
          long double jj = 0.0L, scale = 0.0L;
          // The factor J is upper triangular with J'J equal to the middle matrix, so rows past
          // min(i, j) add nothing; reading them would bring in the NaN below the diagonal.
          for (int k = 1; k <= std::min(i, j); ++k) {
            jj += static_cast<long double>(at(mem.tfac, m, k, i)) * at(mem.tfac, m, k, j);
            scale += std::fabs(at(mem.tfac, m, k, i) * at(mem.tfac, m, k, j));
          }
          EXPECT_LE(std::fabs(static_cast<double>(jj - middle_entry(mem, i, j))),
                    1e-12 * static_cast<double>(scale))
              << "m " << m << " step " << step << " (" << i << "," << j << ")";
          // The strict lower triangle is never written.
          if (i > j) {
            EXPECT_TRUE(std::isnan(at(mem.tfac, m, i, j)));
          }
        }
    }
  }
}

TEST(LmatrixFormt, EachTermIsProductOverDiagonal) {
  // c = 2 with S'S = diag(2, 0): T(2,2) = (sty21*sty21)/sty11, whose root
  // for these values differs in the last bit from that of sty21*(sty21/sty11).
  const double a = 0.59, d = 1.09, theta = 1.0;
  ASSERT_NE(std::sqrt((a * a) / d), std::sqrt(a * (a / d)));
  int m = 2, ncorr = 2, ierr = 5;
  // Column-major order: sty holds (1,1), (2,1), (1,2), (2,2). NaN marks the elements outside the
  // maintained triangles, so a read from the wrong triangle would spread into the factor.
  std::vector<double> tfac(4, kNaN), sty = {d, a, kNaN, 1.5}, sts = {2.0, kNaN, 0.0, 0.0};
  formt_(&m, tfac.data(), sty.data(), sts.data(), &ncorr, &theta, &ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(tfac[0], std::sqrt(2.0));
  EXPECT_EQ(tfac[2], 0.0);
  EXPECT_EQ(tfac[3], std::sqrt((a * a) / d + theta * 0.0));
}

TEST(LmatrixFormt, OnePairGivesRootOfThetaTimesSts) {
  int m = 2, ncorr = 1, ierr = 5;
  double theta = 2.5;
  std::vector<double> tfac(4, kNaN), sty = {3.0, kNaN, kNaN, kNaN}, sts = {1.6, kNaN, kNaN, kNaN};
  formt_(&m, tfac.data(), sty.data(), sts.data(), &ncorr, &theta, &ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(tfac[0], std::sqrt(2.5 * 1.6));
  // Only the leading ncorr by ncorr block is written, even though the array has room for m by m.
  EXPECT_TRUE(std::isnan(tfac[1]) && std::isnan(tfac[2]) && std::isnan(tfac[3]));
}

TEST(LmatrixFormt, FailedPivotBecomesInfoCodeAndEmptyMemorySucceeds) {
  // c = 2, theta = 1, S'S all ones and L = 0: T = [1 1; 1 1], second pivot 0.
  int m = 2, ncorr = 2, ierr = 0;
  double theta = 1.0;
  std::vector<double> tfac(4, kNaN), sty = {2.0, 0.0, kNaN, 2.0}, sts = {1.0, kNaN, 1.0, 1.0};
  formt_(&m, tfac.data(), sty.data(), sts.data(), &ncorr, &theta, &ierr);
  // The first pivot is 1 and the second is 1 - 1*1 = 0, which is not positive. The caller sees the
  // library's info code, not the pivot's index.
  EXPECT_EQ(ierr, KESTRIN_INFO_TFAC);

  ncorr = 0;
  ierr = 9;
  std::vector<double> untouched(4, kNaN);
  formt_(&m, untouched.data(), sty.data(), sts.data(), &ncorr, &theta, &ierr);
  // Success is written explicitly over the 9 for an empty memory, whereas bmv_ leaves ierr alone
  // in that case.
  EXPECT_EQ(ierr, 0);
  for (double v : untouched) EXPECT_TRUE(std::isnan(v));
}

// ---- bmv_ -------------------------------------------------------------------

std::vector<double> bmv(Memory& mem, const std::vector<double>& v, int& ierr) {
  // v must hold 2 * ncorr values, and mem.factor() must have run since the last added pair,
  // because tfac is not refreshed here.
  std::vector<double> p(v.size(), kNaN);
  bmv_(&mem.m, mem.sty.data(), mem.tfac.data(), &mem.ncorr, v.data(), p.data(), &ierr);
  return p;
}

TEST(LmatrixBmv, ProductInvertsTheBlockMatrix) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  for (int m : {1, 2, 3, 5}) {
    Memory mem(8, m);
    PairSource src(8, 50 + m);
    for (int step = 1; step <= 2 * m + 1; ++step) {
      src.add_to(mem);
      ASSERT_EQ(mem.factor(), 0);
      const int c = mem.ncorr;
      std::vector<double> v(2 * c);
      for (double& x : v) x = u(rng);
      int ierr = 77;
      const std::vector<double> p = bmv(mem, v, ierr);
      ASSERT_EQ(ierr, 0);
      // [ -D, L' ; L, theta*S'S ] p, from the side record of the pairs.
      const auto& pr = mem.pairs;
      // Multiplying p by the block matrix must give back v, which tests the product without
      // forming an inverse.
      for (int i = 1; i <= 2 * c; ++i) {
        long double row = 0.0L, scale = 0.0L;
        for (int j = 1; j <= 2 * c; ++j) {
          long double b = 0.0L;
          if (i <= c && j <= c) {
            b = i == j ? -static_cast<long double>(pr[i - 1].ys) : 0.0L;
          } else if (i <= c) {  // L'(i, j - c) = s_{j-c}'y_i for j - c > i
            // With c = 3, row 1 and column 5 mean j - c = 2, so the entry is s2'y1.
            b = j - c > i ? dot(pr[j - c - 1].s, pr[i - 1].y) : 0.0L;
          } else if (j <= c) {  // L(i - c, j) = s_{i-c}'y_j for i - c > j
            b = i - c > j ? dot(pr[i - c - 1].s, pr[j - 1].y) : 0.0L;
          } else {
            b = mem.theta * dot(pr[i - c - 1].s, pr[j - c - 1].s);
          }
          row += b * p[j - 1];
          scale += std::fabs(b * p[j - 1]);
        }
        EXPECT_LE(std::fabs(static_cast<double>(row) - v[i - 1]),
                  1e-11 * static_cast<double>(scale))
            << "m " << m << " step " << step << " row " << i;
      }
    }
  }
}

TEST(LmatrixBmv, OnePairClosedForm) {
  int m = 3, ncorr = 1, ierr = 8;
  std::vector<double> sty(9, kNaN), tfac(9, kNaN);
  sty[0] = 0.7;
  tfac[0] = 1.3;
  const double v[2] = {0.9, -2.1};
  double p[2] = {kNaN, kNaN};
  bmv_(&m, sty.data(), tfac.data(), &ncorr, v, p, &ierr);
  EXPECT_EQ(ierr, 0);
  // Dividing twice by the root can round differently from one division by 0.7, so the exact
  // comparison fixes the order of operations. A single pair has no L part, so the two halves of v
  // do not mix.
  EXPECT_EQ(p[0], -((0.9 / std::sqrt(0.7)) / std::sqrt(0.7)));
  EXPECT_EQ(p[1], (-2.1 / 1.3) / 1.3);
}

TEST(LmatrixBmv, NoPairWritesNothing) {
  int m = 2, ncorr = 0, ierr = 41;
  std::vector<double> sty(4, 1.0), tfac(4, 1.0);
  double v[2] = {1.0, 1.0}, p[2] = {kNaN, kNaN};
  bmv_(&m, sty.data(), tfac.data(), &ncorr, v, p, &ierr);
  // The 41 survives: with no pairs bmv_ returns without setting ierr, so a caller cannot read it
  // as a result.
  EXPECT_EQ(ierr, 41);
  EXPECT_TRUE(std::isnan(p[0]) && std::isnan(p[1]));
}

TEST(LmatrixBmv, ZeroDiagonalOfTheFactorIsReported) {
  Memory mem(5, 3);
  PairSource src(5, 12);
  for (int k = 0; k < 3; ++k) src.add_to(mem);
  ASSERT_EQ(mem.factor(), 0);
  // Damages a valid factor at its second diagonal element; the ierr of 2 checked below is the
  // position of that zero.
  at(mem.tfac, 3, 2, 2) = 0.0;
  std::vector<double> v(6, 1.0);
  int ierr = 0;
  bmv(mem, v, ierr);
  EXPECT_EQ(ierr, 2);
}

TEST(LmatrixBmv, EmptyCorrectionSumIsStillAdded) {
  // With one pair and v = (+0, 0): -((+0/sqrt d)/sqrt d) is -0, and adding the
  // empty correction sum makes it +0.
  int m = 1, ncorr = 1, ierr = 3;
  double sty = 2.0, tfac = 1.0, v[2] = {0.0, 0.0}, p[2] = {kNaN, kNaN};
  bmv_(&m, &sty, &tfac, &ncorr, v, p, &ierr);
  EXPECT_EQ(ierr, 0);
  // The sign bit has to be tested because -0 and +0 compare equal.
  EXPECT_FALSE(std::signbit(p[0]));
}

}  // namespace
