// Reduced gradient at the Cauchy point: against B formed densely, the
// shortcut without bounds, and the handling of the middle-matrix product.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kestrin_module.h"
#include "subspace/dense_model.hpp"

namespace {

using subspace_test::Pairs;
using subspace_test::Vector;

constexpr double kUntouched = -123.25;

std::uint64_t bits(double v) {
  return std::bit_cast<std::uint64_t>(v);
}

// One call of cmprlb_; by default n = 7 with 4 variables free.
struct CmprlbCall {
  Pairs pairs;
  Vector x, g, gcp;
  std::vector<int> freelist = {1, 3, 4, 6, 7, 5, 2};  // for n = 7
  int nfreev = 4;
  int hasbounds = 1;
  Vector rgrad, cwork;
  int ierr = 99;

  explicit CmprlbCall(Pairs p) : pairs(std::move(p)) {
    const int n = pairs.n;
    for (int i = 0; i < n; ++i) {
      x.push_back(0.5 * i - 1.0);
      g.push_back(std::cos(0.9 * i + 0.3));
      gcp.push_back(x[i] + 0.25 * std::sin(2.1 * i + 0.4));
    }
    rgrad.assign(n, kUntouched);
    cwork.assign(8 * pairs.m, kUntouched);
    set_cvec();
  }

  // cvec = W'(gcp - x), as the Cauchy search leaves it at cwork(2m+1..).
  void set_cvec() {
    Vector dz(pairs.n);
    for (int i = 0; i < pairs.n; ++i) dz[i] = gcp[i] - x[i];
    const Vector c = subspace_test::multiply(subspace_test::transpose(pairs.w()), dz);
    for (int j = 0; j < 2 * pairs.k; ++j) cwork[2 * pairs.m + j] = c[j];
  }

  void run() {
    const int n = pairs.n;
    cmprlb_(&n, &pairs.m, x.data(), g.data(), pairs.smat.data(), pairs.ymat.data(),
            pairs.sty.data(), pairs.tfac.data(), gcp.data(), rgrad.data(), cwork.data(),
            freelist.data(), &pairs.theta, &pairs.k, &pairs.ioldest, &nfreev, &hasbounds, &ierr);
  }

  // -Z'(B (gcp - x) + g), densely.
  Vector dense_reduced_gradient() const {
    Vector dz(pairs.n);
    for (int i = 0; i < pairs.n; ++i) dz[i] = gcp[i] - x[i];
    const Vector bd = subspace_test::multiply(pairs.b(), dz);
    Vector r;
    for (int i = 0; i < nfreev; ++i) {
      const int v = freelist[i] - 1;
      r.push_back(-(bd[v] + g[v]));
    }
    return r;
  }
};

struct PairCase {
  const char* name;
  int m, k, ioldest;
  double theta;
};

const PairCase kPairCases[] = {
    {"one pair", 3, 1, 1, 1.0},
    {"two pairs wrapping", 3, 2, 3, 0.8},
    {"full storage wrapping", 3, 3, 2, 2.5},
};

TEST(ReducedGradient, MatchesDenseCompactMatrix) {
  for (const PairCase& tc : kPairCases) {
    CmprlbCall c(subspace_test::make_pairs(7, tc.m, tc.k, tc.ioldest, tc.theta));
    c.run();
    EXPECT_EQ(c.ierr, 0) << tc.name;
    const Vector want = c.dense_reduced_gradient();
    for (int i = 0; i < c.nfreev; ++i) {
      EXPECT_NEAR(c.rgrad[i], want[i], 1e-12 * (1.0 + std::fabs(want[i]))) << tc.name << " " << i;
    }
    for (int i = c.nfreev; i < 7; ++i) EXPECT_EQ(c.rgrad[i], kUntouched) << tc.name;
  }
}

// The sums run over the pairs oldest first, free variables in list order,
// the Y term before the S term; M*cvec is left in cwork(1..2k). Twenty free
// variables so that the data tell the orders apart.
TEST(ReducedGradient, SummationOrderIsExact) {
  CmprlbCall c(subspace_test::make_pairs(20, 3, 3, 2, 2.5));
  c.freelist.clear();
  for (int i = 1; i <= 20; ++i) c.freelist.push_back(i);
  c.nfreev = 20;
  c.run();
  ASSERT_EQ(c.ierr, 0);
  const Pairs& p = c.pairs;
  int order_matters = 0;
  for (int i = 0; i < c.nfreev; ++i) {
    const int v = c.freelist[i];
    double r = -(p.theta * (c.gcp[v - 1] - c.x[v - 1])) - c.g[v - 1];
    double other = r;
    for (int j = 1; j <= p.k; ++j) {
      const int col = p.column(j);
      const double a1 = c.cwork[j - 1];
      const double a2 = p.theta * c.cwork[p.k + j - 1];
      const double y = p.ymat[(v - 1) + (col - 1) * p.n];
      const double s = p.smat[(v - 1) + (col - 1) * p.n];
      r = (y * a1 + r) + s * a2;
      other = y * a1 + (other + s * a2);
    }
    EXPECT_EQ(bits(c.rgrad[i]), bits(r)) << i;
    order_matters += bits(r) != bits(other);
  }
  EXPECT_GT(order_matters, 0);
}

TEST(ReducedGradient, WithoutBoundsIsMinusGradientOnAllVariables) {
  CmprlbCall c(subspace_test::make_pairs(7, 3, 2, 3, 0.8));
  c.hasbounds = 0;
  c.nfreev = 2;  // the shortcut ignores the free list
  const Vector cwork_before = c.cwork;
  c.run();
  for (int i = 0; i < 7; ++i) EXPECT_EQ(bits(c.rgrad[i]), bits(-c.g[i])) << i;
  EXPECT_EQ(c.cwork, cwork_before);
  EXPECT_EQ(c.ierr, 99);
}

TEST(ReducedGradient, CauchyPointAtIterateGivesMinusFreeGradient) {
  CmprlbCall c(subspace_test::make_pairs(7, 3, 3, 2, 2.5));
  c.gcp = c.x;
  c.set_cvec();
  c.run();
  EXPECT_EQ(c.ierr, 0);
  for (int i = 0; i < c.nfreev; ++i) {
    EXPECT_EQ(c.rgrad[i], -c.g[c.freelist[i] - 1]) << i;
  }
}

// With no free variable rgrad is not written, but M*cvec is still formed,
// exactly as the middle-matrix product gives it.
TEST(ReducedGradient, NoFreeVariableStillFormsMiddleProduct) {
  CmprlbCall c(subspace_test::make_pairs(7, 3, 2, 3, 0.8));
  c.nfreev = 0;
  c.freelist = {7, 6, 5, 4, 3, 2, 1};
  const Vector cwork_before = c.cwork;
  c.run();
  EXPECT_EQ(c.ierr, 0);
  EXPECT_EQ(c.rgrad, Vector(7, kUntouched));

  const int k = c.pairs.k;
  const int m = c.pairs.m;
  Vector want(2 * k, 0.0);
  int ierr = 99;
  bmv_(&m, c.pairs.sty.data(), c.pairs.tfac.data(), &k, &cwork_before[2 * m], want.data(), &ierr);
  ASSERT_EQ(ierr, 0);
  for (int j = 0; j < 8 * m; ++j) {
    const double expected = j < 2 * k ? want[j] : cwork_before[j];
    EXPECT_EQ(bits(c.cwork[j]), bits(expected)) << j;
  }
}

// A zero on the diagonal of T's factor: INFO_SINGULAR, and rgrad keeps only
// the first term -theta*(gcp - x) - g.
TEST(ReducedGradient, FailedMiddleProductIsSingular) {
  CmprlbCall c(subspace_test::make_pairs(7, 3, 2, 3, 0.8));
  c.pairs.tfac[0] = 0.0;
  c.run();
  EXPECT_EQ(c.ierr, KESTRIN_INFO_SINGULAR);
  const Pairs& p = c.pairs;
  for (int i = 0; i < c.nfreev; ++i) {
    const int v = c.freelist[i] - 1;
    EXPECT_EQ(bits(c.rgrad[i]), bits(-(p.theta * (c.gcp[v] - c.x[v])) - c.g[v])) << i;
  }
}

}  // namespace
