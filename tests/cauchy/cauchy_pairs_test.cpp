// Generalized Cauchy point with stored correction pairs, checked against a
// brute-force search along the projected steepest-descent path with the dense
// BFGS matrix built by explicit updates (independent of the compact form).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "cauchy_fixture.hpp"

namespace kestrin::cauchy_test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kGarbage = 1.0e6;  // in storage the search must not read
constexpr int kN = 6;
constexpr int kM = 3;

using Dense = std::vector<std::vector<double>>;

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

std::vector<double> times(const Dense& a, const std::vector<double>& v) {
  std::vector<double> out(a.size(), 0.0);
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = dot(a[i], v);
  return out;
}

// Pairs by age (1 = oldest) with y = A s for a fixed positive definite A.
std::vector<double> step(int age) {
  const double all[kM][kN] = {{0.3, -0.2, 0.5, 0.1, -0.4, 0.2},
                              {-0.1, 0.4, 0.2, -0.3, 0.1, 0.5},
                              {0.2, 0.1, -0.3, 0.4, 0.3, -0.2}};
  return std::vector<double>(all[age - 1], all[age - 1] + kN);
}

std::vector<double> change(int age) {
  const double diag[kN] = {1.5, 0.8, 2.0, 1.2, 0.6, 1.0};
  const std::vector<double> s = step(age);
  double sum = 0.0;
  for (double v : s) sum += v;
  std::vector<double> y(kN);
  for (int i = 0; i < kN; ++i) y[i] = diag[i] * s[i] + 0.1 * sum;  // A = diag + 0.1*ones
  return y;
}

struct Box {
  std::vector<double> x, l, u, g;
  std::vector<int> nbd;
};

struct PairsCase {
  std::string name;
  Box box;
  int ncorr;
  int ioldest;
  double theta;
};

void PrintTo(const PairsCase& c, std::ostream* os) {
  *os << c.name << " k=" << c.ncorr << " oldest=" << c.ioldest << " theta=" << c.theta;
}

// Fills the correction storage of `call` for the pairs of ages 1..k.
void store_pairs(CauchyCall& call, int k, int ioldest, double theta) {
  call.m = kM;
  call.ncorr = k;
  call.ioldest = ioldest;
  call.theta = theta;
  call.ymat.assign(kN * kM, kGarbage);
  call.smat.assign(kN * kM, kGarbage);
  call.sty.assign(kM * kM, kGarbage);
  call.tfac.assign(kM * kM, kGarbage);
  auto col = [&](int age) { return (ioldest + age - 2) % kM + 1; };
  for (int a = 1; a <= k; ++a) {
    const auto s = step(a);
    const auto y = change(a);
    for (int i = 0; i < kN; ++i) {
      call.smat[(col(a) - 1) * kN + i] = s[i];
      call.ymat[(col(a) - 1) * kN + i] = y[i];
    }
  }
  // S'Y by age, lower triangle with diagonal; T = theta*S'S + L*D^-1*L'.
  Dense sty(k + 1, std::vector<double>(k + 1, 0.0));
  Dense t(k + 1, std::vector<double>(k + 1, 0.0));
  for (int i = 1; i <= k; ++i) {
    for (int j = 1; j <= k; ++j) {
      sty[i][j] = dot(step(i), change(j));
      if (i >= j) call.sty[(j - 1) * kM + (i - 1)] = sty[i][j];
    }
  }
  for (int i = 1; i <= k; ++i) {
    for (int j = 1; j <= k; ++j) {
      double v = theta * dot(step(i), step(j));
      for (int q = 1; q < std::min(i, j); ++q) v += sty[i][q] * sty[j][q] / sty[q][q];
      t[i][j] = v;
    }
  }
  // Upper Cholesky factor R, R'R = T.
  Dense r(k + 1, std::vector<double>(k + 1, 0.0));
  for (int j = 1; j <= k; ++j) {
    for (int i = 1; i <= j; ++i) {
      double v = t[i][j];
      for (int q = 1; q < i; ++q) v -= r[q][i] * r[q][j];
      r[i][j] = (i == j) ? std::sqrt(v) : v / r[i][i];
    }
  }
  for (int j = 1; j <= k; ++j) {
    for (int i = 1; i <= j; ++i) call.tfac[(j - 1) * kM + (i - 1)] = r[i][j];
  }
}

// The BFGS matrix from theta*I updated with the pairs oldest to newest.
Dense bfgs_matrix(int k, double theta) {
  Dense b(kN, std::vector<double>(kN, 0.0));
  for (int i = 0; i < kN; ++i) b[i][i] = theta;
  for (int a = 1; a <= k; ++a) {
    const auto s = step(a);
    const auto y = change(a);
    const auto bs = times(b, s);
    const double sbs = dot(s, bs);
    const double ys = dot(y, s);
    for (int i = 0; i < kN; ++i) {
      for (int j = 0; j < kN; ++j) b[i][j] += -bs[i] * bs[j] / sbs + y[i] * y[j] / ys;
    }
  }
  return b;
}

double lower_of(const Box& p, int i) {
  return p.nbd[i] == LOWER || p.nbd[i] == BOTH ? p.l[i] : -kInf;
}
double upper_of(const Box& p, int i) {
  return p.nbd[i] == BOTH || p.nbd[i] == UPPER ? p.u[i] : kInf;
}

// The point P(x - t g) of the path.
std::vector<double> path_point(const Box& p, double t) {
  std::vector<double> z(kN);
  for (int i = 0; i < kN; ++i) {
    z[i] = std::clamp(p.x[i] - t * p.g[i], lower_of(p, i), upper_of(p, i));
  }
  return z;
}

// The time at which variable i stops moving along the path.
double stop_time(const Box& p, int i) {
  if (p.g[i] > 0) return (p.x[i] - lower_of(p, i)) / p.g[i];
  if (p.g[i] < 0) return (upper_of(p, i) - p.x[i]) / -p.g[i];
  return 0.0;
}

// First local minimizer of q(z) = g'(z - x) + (z - x)'B(z - x)/2 along the
// path, segment by segment; returns its t.
double first_local_minimizer(const Box& p, const Dense& b) {
  std::vector<double> times_at{0.0};
  for (int i = 0; i < kN; ++i) {
    const double t = stop_time(p, i);
    if (t > 0 && t < kInf) times_at.push_back(t);
  }
  std::sort(times_at.begin(), times_at.end());
  times_at.push_back(kInf);
  for (std::size_t s = 0; s + 1 < times_at.size(); ++s) {
    const double a = times_at[s];
    const double e = times_at[s + 1];
    if (!(e > a)) continue;
    std::vector<double> d(kN, 0.0);
    for (int i = 0; i < kN; ++i) {
      if (stop_time(p, i) > a) d[i] = -p.g[i];
    }
    const auto za = path_point(p, a);
    std::vector<double> dz(kN);
    for (int i = 0; i < kN; ++i) dz[i] = za[i] - p.x[i];
    const auto bd = times(b, d);
    const double slope = dot(p.g, d) + dot(dz, bd);
    const double curv = dot(d, bd);
    if (slope >= 0) return a;
    const double tstat = a - slope / curv;
    if (tstat < e) return tstat;
  }
  return kInf;
}

// Bounds with breakpoints spread over (0, 1.5] and an unbounded variable.
Box mixed_box() {
  return Box{{0.5, 1.0, -0.2, 0.3, 2.0, 0.7},
             {0.0, 0.0, -1.0, kNaN, 1.9, 0.0},
             {1.0, kNaN, 0.1, 0.5, 2.4, 5.0},
             {0.9, 1.3, -0.6, -0.9, 0.25, -0.35},
             {BOTH, LOWER, BOTH, UPPER, BOTH, BOTH}};
}
// Every variable in a tight box: all breakpoints come before the minimizer.
Box tight_box() {
  return Box{{0.5, 1.0, -0.2, 0.31, 2.0, 0.7},
             {0.45, 0.9, -0.3, 0.2, 1.98, 0.65},
             {0.55, 1.1, -0.1, 0.35, 2.02, 0.72},
             {0.9, 1.3, -0.6, -0.9, 0.25, -0.35},
             {BOTH, BOTH, BOTH, BOTH, BOTH, BOTH}};
}
Box no_bounds() {
  Box b = mixed_box();
  b.l.assign(kN, kNaN);
  b.u.assign(kN, kNaN);
  b.nbd.assign(kN, NONE);
  return b;
}

std::vector<PairsCase> pairs_cases() {
  std::vector<PairsCase> out;
  const std::vector<std::pair<std::string, Box>> boxes = {
      {"mixed", mixed_box()}, {"tight", tight_box()}, {"unbounded", no_bounds()}};
  for (const auto& [name, box] : boxes) {
    for (int k = 1; k <= kM; ++k) {
      for (double theta : {1.0, 0.4, 2.5}) out.push_back({name, box, k, 1 + (k + 1) % kM, theta});
    }
  }
  return out;
}

class CauchyWithPairs : public ::testing::TestWithParam<PairsCase> {};

TEST_P(CauchyWithPairs, MatchesBruteForceFirstLocalMinimizer) {
  const PairsCase& pc = GetParam();
  CauchyCall c;
  c.x = pc.box.x;
  c.l = pc.box.l;
  c.u = pc.box.u;
  c.g = pc.box.g;
  c.nbd = pc.box.nbd;
  store_pairs(c, pc.ncorr, pc.ioldest, pc.theta);
  c.run(-1);
  ASSERT_EQ(c.ierr, 0);
  EXPECT_TRUE(printed().empty());

  const Dense b = bfgs_matrix(pc.ncorr, pc.theta);
  const double tstar = first_local_minimizer(pc.box, b);
  ASSERT_LT(tstar, kInf);
  const auto want = path_point(pc.box, tstar);
  for (int i = 0; i < kN; ++i) {
    const double lo = lower_of(pc.box, i);
    const double hi = upper_of(pc.box, i);
    if (stop_time(pc.box, i) <= tstar * (1 + 1e-9)) {
      // Reached (at the latest at the minimizer itself): exactly on its
      // bound, held there, out of the direction.
      EXPECT_EQ(c.gcp[i], want[i]) << "i " << i;
      EXPECT_EQ(c.varstat[i], want[i] == lo ? AT_LOWER : AT_UPPER) << "i " << i;
      EXPECT_TRUE(want[i] == lo || want[i] == hi);
      EXPECT_EQ(c.cdir[i], 0.0);
    } else {
      EXPECT_NEAR(c.gcp[i], want[i], 1e-12) << "i " << i;
      EXPECT_EQ(c.cdir[i], -pc.box.g[i]);
    }
  }

  // cvec = W'(gcp - x) with W = [Y, theta*S], pairs by age.
  std::vector<double> dz(kN);
  for (int i = 0; i < kN; ++i) dz[i] = c.gcp[i] - c.x[i];
  for (int a = 1; a <= pc.ncorr; ++a) {
    EXPECT_NEAR(c.cvec[a - 1], dot(change(a), dz), 1e-12) << "age " << a;
    EXPECT_NEAR(c.cvec[pc.ncorr + a - 1], pc.theta * dot(step(a), dz), 1e-12) << "age " << a;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CauchyWithPairs, ::testing::ValuesIn(pairs_cases()),
                         [](const auto& info) {
                           // theta 0.4 reads theta0p4: test names are letters, digits and _.
                           std::string theta = std::to_string(info.param.theta);
                           theta.erase(theta.find_last_not_of('0') + 1);
                           if (theta.back() == '.') theta.pop_back();
                           std::replace(theta.begin(), theta.end(), '.', 'p');
                           return info.param.name + "_k" + std::to_string(info.param.ncorr) +
                                  "_oldest" + std::to_string(info.param.ioldest) + "_theta" + theta;
                         });

// The brute force must actually pass breakpoints in the mixed box, or the
// table above would not exercise the segment updates.
TEST(CauchyWithPairsSetup, MixedBoxPassesSeveralBreakpoints) {
  for (int k = 1; k <= kM; ++k) {
    CauchyCall c;
    const Box box = mixed_box();
    c.x = box.x;
    c.l = box.l;
    c.u = box.u;
    c.g = box.g;
    c.nbd = box.nbd;
    store_pairs(c, k, 1, 1.0);
    c.run(-1);
    EXPECT_GE(c.npiece, 3) << "k " << k;
  }
}

// A zero diagonal of the factor makes the first middle-matrix product fail:
// the search stops at once with its status and prints no exit message.
TEST(CauchyWithPairsFailure, MiddleProductFailureEndsTheSearch) {
  CauchyCall c;
  const Box box = mixed_box();
  c.x = box.x;
  c.l = box.l;
  c.u = box.u;
  c.g = box.g;
  c.nbd = box.nbd;
  store_pairs(c, 1, 1, 1.0);
  c.tfac[0] = 0.0;
  c.run(101);
  EXPECT_EQ(c.ierr, 1);
  EXPECT_EQ(c.gcp, c.x);
  EXPECT_EQ(c.npiece, kUntouchedInt);
  EXPECT_EQ(printed_labels(), (std::vector<std::string>{"--- CAUCHY entered---"}));
}

}  // namespace
}  // namespace kestrin::cauchy_test
