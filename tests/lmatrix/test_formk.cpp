// The reduced-space matrix K (formk_): its maintained inner products must stay
// equal to sums over the current free and active sets through any sequence of
// updates, and its factor must reproduce K.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kestrin_module.h"
#include "lmatrix_fixture.hpp"

namespace {

using lmatrix_test::at;
using lmatrix_test::kNaN;
using lmatrix_test::Memory;
using lmatrix_test::Pair;
using lmatrix_test::PairSource;
using lmatrix_test::same_bits;

// The free and active sets with their change, built from a status vector the
// way the free-set bookkeeping does: free variables (status <= 0) ascending at
// the front of freelist, active ones from the back; entering variables at the
// front of chglist, leaving ones from the back.
struct FreeSets {
  int n;
  int nfreev = 0;
  int nentv = 0;
  int lvstart;
  std::vector<int> freelist;
  std::vector<int> chglist;
  std::vector<int> status;

  explicit FreeSets(int n_) : n(n_), lvstart(n_ + 1), freelist(n_), chglist(n_), status(n_) {}

  bool is_free(int var) const { return status[var - 1] <= 0; }
  bool changed() const { return nentv > 0 || lvstart <= n; }

  void update(const std::vector<int>& varstat, bool track_changes) {
    nentv = 0;
    lvstart = n + 1;
    // Positions between the two parts are not part of the change list: they
    // hold a valid variable, so reading them would add a spurious term.
    std::fill(chglist.begin(), chglist.end(), n);
    if (track_changes) {
      for (int i = 1; i <= nfreev; ++i) {
        const int k = freelist[i - 1];
        if (varstat[k - 1] > 0) chglist[--lvstart - 1] = k;
      }
      for (int i = nfreev + 1; i <= n; ++i) {
        const int k = freelist[i - 1];
        if (varstat[k - 1] <= 0) chglist[++nentv - 1] = k;
      }
    }
    nfreev = 0;
    int back = n + 1;
    for (int i = 1; i <= n; ++i) {
      if (varstat[i - 1] <= 0) {
        freelist[++nfreev - 1] = i;
      } else {
        freelist[--back - 1] = i;
      }
    }
    status = varstat;
  }
};

struct Kfactor {
  int m;
  std::vector<double> kmat;
  std::vector<double> kparts;
  explicit Kfactor(int m_)
      : m(m_), kmat(4 * static_cast<size_t>(m_) * m_, kNaN), kparts(kmat.size(), kNaN) {}
  double& K(int i, int j) { return at(kmat, 2 * m, i, j); }
  double& P(int i, int j) { return at(kparts, 2 * m, i, j); }
};

int formk(Memory& mem, const FreeSets& fs, bool updflag, Kfactor& kf) {
  const int upd = updflag ? 1 : 0;
  int ierr = 55;
  formk_(&mem.n, &fs.nfreev, fs.freelist.data(), &fs.nentv, &fs.lvstart, fs.chglist.data(),
         &mem.nupdt, &upd, kf.kmat.data(), kf.kparts.data(), &mem.m, mem.smat.data(),
         mem.ymat.data(), mem.sty.data(), &mem.theta, &mem.ncorr, &mem.ioldest, &ierr);
  return ierr;
}

// Sum over the free (or active) variables of a(k) * b(k), with the sum of
// |a(k) * b(k)| over all variables as the scale of its rounding.
struct Restricted {
  long double value = 0.0L;
  long double scale = 0.0L;
};
Restricted over(const FreeSets& fs, bool free_part, const std::vector<double>& a,
                const std::vector<double>& b) {
  Restricted r;
  for (int k = 1; k <= fs.n; ++k) {
    const long double t = static_cast<long double>(a[k - 1]) * b[k - 1];
    r.scale += std::fabs(t);
    if (fs.is_free(k) == free_part) r.value += t;
  }
  return r;
}

// Which kparts entries describe pairs 1..c (leading dimension 2m).
bool meaningful(int r, int col, int c, int m) {
  if (r <= m && col <= m) return col <= r && r <= c;
  if (r > m && col > m) return col - m <= r - m && r - m <= c;
  if (r > m && col <= m) return r - m <= c && col <= c;
  return false;
}

void expect_near(const Restricted& want, double got, const char* what, int i, int j) {
  EXPECT_LE(std::fabs(static_cast<double>(want.value) - got),
            1e-12 * static_cast<double>(want.scale) + 1e-300)
      << what << "(" << i << "," << j << ") want " << static_cast<double>(want.value) << " got "
      << got;
}

// Every meaningful entry of kparts against sums over the current sets.
void check_kparts(Memory& mem, const FreeSets& fs, Kfactor& kf) {
  const int c = mem.ncorr, m = mem.m;
  const auto& p = mem.pairs;
  for (int i = 1; i <= c; ++i) {
    for (int j = 1; j <= i; ++j) {
      expect_near(over(fs, true, p[i - 1].y, p[j - 1].y), kf.P(i, j), "Y'ZZ'Y", i, j);
      expect_near(over(fs, false, p[i - 1].s, p[j - 1].s), kf.P(m + i, m + j), "S'AA'S", i, j);
    }
    for (int j = 1; j <= c; ++j) {
      if (i > j) {
        expect_near(over(fs, false, p[i - 1].s, p[j - 1].y), kf.P(m + i, j), "S'AA'Y", i, j);
      } else {
        expect_near(over(fs, true, p[i - 1].s, p[j - 1].y), kf.P(m + i, j), "S'ZZ'Y", i, j);
      }
    }
  }
}

// K from scratch, entry (i, j) of order 2c, with the scale of its rounding.
Restricted k_entry(Memory& mem, const FreeSets& fs, int i, int j) {
  const int c = mem.ncorr;
  const auto& p = mem.pairs;
  const long double theta = mem.theta;
  if (i > j) std::swap(i, j);
  Restricted r;
  if (j <= c) {
    const Restricted yzy = over(fs, true, p[i - 1].y, p[j - 1].y);
    const long double d = i == j ? p[i - 1].ys : 0.0L;
    r.value = -d - yzy.value / theta;
    r.scale = std::fabs(d) + yzy.scale / theta;
  } else if (i <= c) {
    // (L_a' - R_z')(i, jj) = L_a(jj, i) - R_z(jj, i).
    const int jj = j - c;
    const Restricted e =
        jj > i ? over(fs, false, p[jj - 1].s, p[i - 1].y) : over(fs, true, p[jj - 1].s, p[i - 1].y);
    r.value = jj > i ? e.value : -e.value;
    r.scale = e.scale;
  } else {
    const Restricted sas = over(fs, false, p[i - c - 1].s, p[j - c - 1].s);
    r.value = theta * sas.value;
    r.scale = theta * sas.scale;
  }
  return r;
}

// U'*diag(-I, I)*U against K from scratch, and nothing written outside the
// upper triangle of order 2c (kmat was all NaN before the call).
void check_factor(Memory& mem, const FreeSets& fs, Kfactor& kf) {
  const int c = mem.ncorr, m = mem.m;
  for (int j = 1; j <= 2 * m; ++j) {
    for (int i = 1; i <= 2 * m; ++i) {
      const bool in_factor = i <= j && j <= 2 * c;
      if (!in_factor) {
        EXPECT_TRUE(std::isnan(kf.K(i, j))) << "kmat written at " << i << "," << j;
        continue;
      }
      ASSERT_TRUE(std::isfinite(kf.K(i, j))) << i << "," << j;
    }
  }
  for (int j = 1; j <= 2 * c; ++j) {
    for (int i = 1; i <= j; ++i) {
      long double prod = 0.0L, scale = 0.0L;
      for (int k = 1; k <= i; ++k) {
        const long double t = static_cast<long double>(kf.K(k, i)) * kf.K(k, j);
        prod += k <= c ? -t : t;
        scale += std::fabs(t);
      }
      const Restricted want = k_entry(mem, fs, i, j);
      EXPECT_LE(std::fabs(static_cast<double>(prod - want.value)),
                1e-11 * static_cast<double>(scale + want.scale) + 1e-300)
          << "K(" << i << "," << j << ") c=" << c;
    }
  }
}

// Status codes that make a variable free or active.
constexpr int kFreeCodes[] = {-3, -1, 0};
constexpr int kActiveCodes[] = {1, 2, 3};

TEST(LmatrixFormk, MaintainedProductsFollowUpdatesAndFreeSetChanges) {
  const int n = 10;
  for (int m : {1, 2, 3, 4}) {
    for (unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "m " << m << " seed " << seed);
      Memory mem(n, m);
      PairSource src(n, 1000 * m + seed);
      FreeSets fs(n);
      Kfactor kf(m);
      std::mt19937 rng(seed * 7 + m);
      std::uniform_real_distribution<double> u(0.0, 1.0);
      std::uniform_int_distribution<int> var(0, n - 1), code(0, 2);

      std::vector<int> varstat(n);
      for (int& v : varstat) v = u(rng) < 0.6 ? kFreeCodes[code(rng)] : kActiveCodes[code(rng)];
      varstat[0] = 0;
      int described = 0;  // pairs that kparts describes, as of the last formk_
      int calls = 0, shifts = 0, all_free_updates = 0;

      for (int iter = 0; iter < 45; ++iter) {
        // Correction update of the previous iteration (none before the first).
        bool updflag = false;
        if (iter > 0) {
          if (iter % 17 == 9) {
            mem.reset();
            described = 0;
          } else if (u(rng) < 0.7) {
            src.add_to(mem);
            updflag = true;
          }
        }
        // New statuses at the Cauchy point.
        const double kind = u(rng);
        if (kind < 0.15) {
          // unchanged
        } else if (kind < 0.25) {
          for (int& v : varstat) v = kFreeCodes[code(rng)];
        } else {
          const int flips = 1 + static_cast<int>(u(rng) * 3);
          for (int f = 0; f < flips; ++f) {
            int& v = varstat[var(rng)];
            v = v <= 0 ? kActiveCodes[code(rng)] : kFreeCodes[code(rng)];
          }
          // A change of code within the free or active class is no change.
          int& w = varstat[var(rng)];
          w = w <= 0 ? kFreeCodes[code(rng)] : kActiveCodes[code(rng)];
        }
        if (std::none_of(varstat.begin(), varstat.end(), [](int v) { return v <= 0; })) {
          varstat[var(rng)] = -1;
        }
        fs.update(varstat, iter > 0);
        if (mem.ncorr == 0) continue;

        // Poison what kparts does not describe, and all of kmat.
        const bool shift = updflag && mem.nupdt > m && m > 1;
        for (int j = 1; j <= 2 * m; ++j)
          for (int i = 1; i <= 2 * m; ++i)
            if (!meaningful(i, j, described, m)) kf.P(i, j) = kNaN;
        std::fill(kf.kmat.begin(), kf.kmat.end(), kNaN);
        const std::vector<double> before = kf.kparts;

        ASSERT_EQ(formk(mem, fs, updflag, kf), 0) << "iter " << iter;
        ++calls;
        shifts += shift;
        described = mem.ncorr;

        check_kparts(mem, fs, kf);
        check_factor(mem, fs, kf);
        if (!updflag && !fs.changed()) {
          for (size_t k = 0; k < before.size(); ++k)
            ASSERT_TRUE(same_bits(before[k], kf.kparts[k])) << "kparts changed at " << k;
        }
        if (updflag && fs.nfreev == n) {
          // Sums over an empty active set are exactly 0 in the new row.
          const int c = mem.ncorr;
          for (int jy = 1; jy <= c; ++jy) EXPECT_EQ(kf.P(m + c, m + jy), 0.0);
          for (int jy = 1; jy < c; ++jy) EXPECT_EQ(kf.P(m + c, jy), 0.0);
          ++all_free_updates;
        }
        if (HasFatalFailure()) return;
        if (::testing::Test::HasFailure()) {
          ADD_FAILURE() << "first mismatch at iteration " << iter;
          return;
        }
      }
      // The sequence did reach the cases it is meant to cover.
      EXPECT_GT(calls, 20);
      if (m > 1) {
        EXPECT_GT(shifts, 0);
      }
      (void)all_free_updates;
    }
  }
}

TEST(LmatrixFormk, OnePairOneFreeVariableClosedForm) {
  const int n = 4, m = 2;
  Memory mem(n, m);
  mem.add({0.5, -1.0, 2.0, 0.25}, 1.0, {1.5, -0.5, 3.0, 1.0});
  FreeSets fs(n);
  fs.update({1, 2, 0, 3}, false);  // variable 3 free
  Kfactor kf(m);
  ASSERT_EQ(formk(mem, fs, true, kf), 0);
  const Pair& p = mem.pairs[0];
  const double th = mem.theta, d = p.ys;
  const double k11 = -d - (3.0 * 3.0) / th;
  const double k12 = -(2.0 * 3.0);
  const double k22 = th * (0.25 + 1.0 + 0.0625);
  const double u11 = kf.K(1, 1), u12 = kf.K(1, 2), u22 = kf.K(2, 2);
  EXPECT_NEAR(-u11 * u11, k11, 1e-13 * std::fabs(k11));
  EXPECT_NEAR(-u11 * u12, k12, 1e-13 * std::fabs(k12));
  EXPECT_NEAR(-u12 * u12 + u22 * u22, k22, 1e-13 * std::fabs(k22) + 1e-13 * u12 * u12);
  EXPECT_EQ(kf.P(1, 1), 9.0);
  EXPECT_EQ(kf.P(m + 1, m + 1), 0.25 + 1.0 + 0.0625);
  EXPECT_EQ(kf.P(m + 1, 1), 6.0);
}

TEST(LmatrixFormk, CapacityOneRecomputesTheOnlyPairWithoutShift) {
  const int n = 5, m = 1;
  Memory mem(n, m);
  PairSource src(n, 21);
  FreeSets fs(n);
  Kfactor kf(m);
  fs.update({0, 1, -1, 2, 0}, false);
  for (int k = 0; k < 4; ++k) {
    src.add_to(mem);
    fs.update(k % 2 ? std::vector<int>{0, 1, -1, 2, 0} : std::vector<int>{1, 0, 0, -3, 3}, true);
    // Whatever kparts held is replaced by sums over the current sets.
    std::fill(kf.kparts.begin(), kf.kparts.end(), 1e30);
    std::fill(kf.kmat.begin(), kf.kmat.end(), kNaN);
    ASSERT_EQ(formk(mem, fs, true, kf), 0);
    check_kparts(mem, fs, kf);
    check_factor(mem, fs, kf);
  }
}

TEST(LmatrixFormk, FailedFactorizationsReportTheirBlock) {
  // One pair s = (1, 0), y = (0, 1), with D given separately in sty.
  const int n = 2, m = 1;
  Memory mem(n, m);
  mem.add({1.0, 0.0}, 1.0, {0.0, 1.0});
  mem.theta = 1.0;
  struct Case {
    double d;
    std::vector<int> varstat;
    int ierr;
  };
  const Case cases[] = {
      // D + y'ZZ'y/theta = -5 + 1 < 0 with variable 2 free.
      {-5.0, {1, 0}, KESTRIN_INFO_KMAT_FIRST},
      // Variable 1 free: the first block is D = 1, E = s1*y1 = 0 and the
      // active part of s is 0, so the trailing block is exactly 0.
      {1.0, {0, 1}, KESTRIN_INFO_KMAT_SECOND},
      // Variable 2 free: the first block is 1 + 1, E = 0 and s1 is active.
      {1.0, {1, 0}, KESTRIN_INFO_OK},
  };
  for (const Case& c : cases) {
    at(mem.sty, m, 1, 1) = c.d;
    FreeSets fs(n);
    fs.update(c.varstat, false);
    Kfactor kf(m);
    EXPECT_EQ(formk(mem, fs, true, kf), c.ierr) << c.d;
  }
}

TEST(LmatrixFormk, NoPairFormsNothing) {
  const int n = 3, m = 2;
  Memory mem(n, m);
  FreeSets fs(n);
  fs.update({0, 0, 1}, false);
  Kfactor kf(m);
  EXPECT_EQ(formk(mem, fs, false, kf), 0);
  for (double v : kf.kmat) EXPECT_TRUE(std::isnan(v));
  for (double v : kf.kparts) EXPECT_TRUE(std::isnan(v));
}

}  // namespace
