// Subspace step: the Newton point of the model over the free variables, its
// projection into the box, and the backtracking step.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/codes.hpp"
#include "capture.hpp"
#include "kestrin_module.h"
#include "subspace/dense_model.hpp"

namespace {

using kestrin::STEP_INSIDE;
using kestrin::STEP_NONE;
using kestrin::STEP_ON_BOUND;

using subspace_test::Matrix;
using subspace_test::Pairs;
using subspace_test::Vector;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kUntouched = -123.25;
// Values in l and u where no such bound exists; read as bounds, they would
// clip or block every step.
constexpr double kGarbageLow = 50.0, kGarbageHigh = -50.0;
constexpr int kNone = KESTRIN_NBD_NONE, kLower = KESTRIN_NBD_LOWER, kBoth = KESTRIN_NBD_BOTH,
              kUpper = KESTRIN_NBD_UPPER;

const std::string kEntered = " ----- SUBSM entered -----";
const std::string kExit = " exit SUBSM ";
const std::string kPositive = " Positive dir derivative in projection ";
const std::string kBacktrack = " Using the backtracking step ";

std::uint64_t bits(double v) {
  return std::bit_cast<std::uint64_t>(v);
}

// Bitwise equal, or both NaN (the sign of a propagated NaN is not specified).
bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b);
}

std::vector<std::string> printed_labels() {
  std::vector<std::string> out;
  for (const auto& item : kestrin::capture::items()) {
    EXPECT_FALSE(item.real);
    EXPECT_TRUE(item.ints.empty()) << item.label;
    out.push_back(item.label);
  }
  return out;
}

// The arguments of one subsm_ call.
struct SubsmCall {
  int n = 0, m = 0, ncorr = 0, ioldest = 1;
  double theta = 1.0;
  Vector smat, ymat, kmat;
  std::vector<int> freelist;
  int nfreev = 0;
  Vector l, u;
  std::vector<int> nbd;
  Vector gcp, rgrad, gcpsave, x, g, wvec;
  int stepkind = STEP_NONE;
  int verbosity = -1;
  int ierr = 99;

  void run() {
    kestrin::capture::clear();
    subsm_(&n, &m, &nfreev, freelist.data(), l.data(), u.data(), nbd.data(), gcp.data(),
           rgrad.data(), gcpsave.data(), smat.data(), ymat.data(), &theta, x.data(), g.data(),
           &ncorr, &ioldest, &stepkind, wvec.data(), kmat.data(), &verbosity, &ierr);
  }
};

// ---------------------------------------------------------------------------
// The Newton point against the quadratic model formed densely.

// n = 7, free variables 1, 3, 4, 6 (one of each bound type, bounds far
// away), active 7, 5, 2; r = -Z'(g + B (gcp - x)) and the factor of K from
// its definition.
struct ModelProblem {
  Pairs pairs;
  SubsmCall call;
  Vector gcp0, r0;
  Matrix b;

  explicit ModelProblem(Pairs p) : pairs(std::move(p)) {
    const int n = pairs.n;
    SubsmCall& c = call;
    c.n = n;
    c.m = pairs.m;
    c.ncorr = pairs.k;
    c.ioldest = pairs.ioldest;
    c.theta = pairs.theta;
    c.smat = pairs.smat;
    c.ymat = pairs.ymat;
    c.freelist = {1, 3, 4, 6, 7, 5, 2};
    c.nfreev = 4;
    c.kmat = subspace_test::k_factor(pairs, c.freelist, c.nfreev);
    for (int i = 0; i < n; ++i) {
      c.x.push_back(0.5 * i - 1.0);
      c.g.push_back(std::cos(0.9 * i + 0.3));
      c.gcp.push_back(c.x[i] + 0.25 * std::sin(2.1 * i + 0.4));
      c.l.push_back(c.gcp[i] - 100.0);
      c.u.push_back(c.gcp[i] + 100.0);
    }
    const int pattern[] = {kNone, kBoth, kLower, kBoth, kBoth, kUpper, kBoth};
    for (int i = 0; i < n; ++i) c.nbd.push_back(pattern[i % 7]);
    b = pairs.b();
    Vector dz(n);
    for (int i = 0; i < n; ++i) dz[i] = c.gcp[i] - c.x[i];
    const Vector bd = subspace_test::multiply(b, dz);
    c.rgrad.assign(n, kUntouched);
    for (int i = 0; i < c.nfreev; ++i) {
      const int v = c.freelist[i] - 1;
      c.rgrad[i] = -(c.g[v] + bd[v]);
    }
    c.gcpsave.assign(n, kUntouched);
    c.wvec.assign(2 * c.m, kUntouched);
    gcp0 = c.gcp;
    r0 = c.rgrad;
  }

  // The minimizer of g'(z - x) + (z - x)'B(z - x)/2 over the free variables
  // with the active ones held at gcp: gcp + Z (Z'BZ)^-1 r.
  Vector dense_newton_point() const {
    const int nf = call.nfreev;
    Matrix zbz = subspace_test::zeros(nf, nf);
    for (int i = 0; i < nf; ++i)
      for (int j = 0; j < nf; ++j) zbz[i][j] = b[call.freelist[i] - 1][call.freelist[j] - 1];
    const Vector d = subspace_test::solve(zbz, Vector(r0.begin(), r0.begin() + nf));
    Vector z = gcp0;
    for (int i = 0; i < nf; ++i) z[call.freelist[i] - 1] += d[i];
    return z;
  }
};

struct PairCase {
  const char* name;
  int m, k, ioldest;
  double theta;
};

const PairCase kPairCases[] = {
    {"theta 1, one pair", 3, 1, 1, 1.0},
    {"theta 1, two pairs wrapping", 3, 2, 3, 1.0},
    {"full storage wrapping", 3, 3, 2, 0.8},
    {"large theta", 2, 2, 2, 2.5},
};

TEST(SubspaceStep, InteriorNewtonPointMinimizesModel) {
  for (const PairCase& tc : kPairCases) {
    ModelProblem p(subspace_test::make_pairs(7, tc.m, tc.k, tc.ioldest, tc.theta));
    SubsmCall& c = p.call;
    c.verbosity = 98;
    c.run();
    EXPECT_EQ(c.ierr, 0) << tc.name;
    EXPECT_EQ(c.stepkind, STEP_INSIDE) << tc.name;
    EXPECT_TRUE(printed_labels().empty()) << tc.name;
    EXPECT_EQ(c.gcpsave, p.gcp0) << tc.name;

    const Vector want = p.dense_newton_point();
    for (int i = 0; i < c.n; ++i) {
      EXPECT_NEAR(c.gcp[i], want[i], 1e-12 * (1.0 + std::fabs(want[i]))) << tc.name << " " << i;
    }
    for (int i = c.nfreev; i < c.n; ++i) {
      const int v = c.freelist[i] - 1;
      EXPECT_EQ(bits(c.gcp[v]), bits(p.gcp0[v])) << tc.name << " active " << v + 1;
    }
    // The direction left in rgrad is the step taken.
    for (int i = 0; i < c.nfreev; ++i) {
      const int v = c.freelist[i] - 1;
      EXPECT_EQ(bits(c.gcp[v]), bits(p.gcp0[v] + c.rgrad[i])) << tc.name << " " << i;
    }
  }
}

// d = ((r + Y w_y / theta) + S w_s, pairs oldest first) * (1/theta), with
// w = K^-1 W'Z r as left in wvec.
TEST(SubspaceStep, DirectionSummationOrderIsExact) {
  const PairCase& tc = kPairCases[2];
  ModelProblem p(subspace_test::make_pairs(7, tc.m, tc.k, tc.ioldest, tc.theta));
  SubsmCall& c = p.call;
  c.run();
  ASSERT_EQ(c.ierr, 0);
  const int k = c.ncorr;
  const double inv_theta = 1.0 / c.theta;
  for (int i = 0; i < c.nfreev; ++i) {
    const int v = c.freelist[i];
    double d = p.r0[i];
    for (int j = 1; j <= k; ++j) {
      const int col = p.pairs.column(j);
      d = (d + (c.ymat[(v - 1) + (col - 1) * c.n] * c.wvec[j - 1]) / c.theta) +
          c.smat[(v - 1) + (col - 1) * c.n] * c.wvec[k + j - 1];
    }
    EXPECT_EQ(bits(c.rgrad[i]), bits(d * inv_theta)) << i;
  }
}

// w = W'Z r, each entry summed over the free variables in list order, the S
// part multiplied by theta after the sum. With K's factor the identity the
// solves only negate the Y part, so wvec shows w exactly.
TEST(SubspaceStep, ProjectionOnPairsSummationOrderIsExact) {
  const int n = 20;
  ModelProblem p(subspace_test::make_pairs(n, 3, 3, 2, 0.8));
  SubsmCall& c = p.call;
  // All variables free, listed in a scrambled order.
  c.freelist.clear();
  for (int i = 0; i < n; ++i) c.freelist.push_back((7 * i) % n + 1);
  c.nfreev = n;
  for (int i = 0; i < n; ++i) c.rgrad[i] = std::sin(0.37 * i + 1.1) * (1.0 + 3.0 * (i % 4));
  const int ld = 2 * c.m;
  c.kmat.assign(ld * ld, kNaN);
  for (int j = 1; j <= 2 * c.ncorr; ++j)
    for (int i = 1; i <= j; ++i) c.kmat[(i - 1) + (j - 1) * ld] = i == j ? 1.0 : 0.0;
  const Vector r = c.rgrad;
  c.run();
  ASSERT_EQ(c.ierr, 0);

  const int k = c.ncorr;
  int order_matters = 0;
  for (int j = 1; j <= k; ++j) {
    const int col = p.pairs.column(j);
    double s1 = 0.0, s2 = 0.0, reversed = 0.0;
    for (int i = 0; i < n; ++i) {
      const int v = c.freelist[i] - 1;
      s1 = s1 + c.ymat[v + (col - 1) * n] * r[i];
      s2 = s2 + c.smat[v + (col - 1) * n] * r[i];
      const int vr = c.freelist[n - 1 - i] - 1;
      reversed = reversed + c.ymat[vr + (col - 1) * n] * r[n - 1 - i];
    }
    EXPECT_EQ(bits(c.wvec[j - 1]), bits(-s1)) << j;
    EXPECT_EQ(bits(c.wvec[k + j - 1]), bits(c.theta * s2)) << j;
    order_matters += bits(reversed) != bits(s1);
  }
  EXPECT_GT(order_matters, 0);
}

TEST(SubspaceStep, TraceLinesAtVerbosity99) {
  ModelProblem p(subspace_test::make_pairs(7, 3, 2, 3, 0.8));
  p.call.verbosity = 99;
  p.call.run();
  EXPECT_EQ(printed_labels(), (std::vector<std::string>{kEntered, kExit}));
}

// A zero diagonal in the factor of K: the solve's index comes back, nothing
// else is written and the exit line is not printed.
TEST(SubspaceStep, SingularFactorReturnsSolveIndex) {
  for (int zero_at : {1, 3}) {
    ModelProblem p(subspace_test::make_pairs(7, 3, 2, 3, 0.8));
    SubsmCall& c = p.call;
    c.kmat[(zero_at - 1) * (1 + 2 * c.m)] = 0.0;
    c.verbosity = 99;
    c.run();
    EXPECT_EQ(c.ierr, zero_at);
    EXPECT_EQ(c.gcp, p.gcp0);
    EXPECT_EQ(c.rgrad, p.r0);
    EXPECT_EQ(c.gcpsave, Vector(c.n, kUntouched));
    EXPECT_EQ(c.stepkind, STEP_NONE);
    EXPECT_EQ(printed_labels(), (std::vector<std::string>{kEntered}));
  }
}

TEST(SubspaceStep, NoFreeVariableDoesNothing) {
  ModelProblem p(subspace_test::make_pairs(7, 3, 2, 3, 0.8));
  SubsmCall& c = p.call;
  c.nfreev = 0;
  c.verbosity = 101;
  const Vector wvec_before = c.wvec;
  c.run();
  EXPECT_TRUE(printed_labels().empty());
  EXPECT_EQ(c.ierr, 99);
  EXPECT_EQ(c.stepkind, STEP_NONE);
  EXPECT_EQ(c.gcp, p.gcp0);
  EXPECT_EQ(c.rgrad, p.r0);
  EXPECT_EQ(c.gcpsave, Vector(c.n, kUntouched));
  EXPECT_EQ(c.wvec, wvec_before);
}

// ---------------------------------------------------------------------------
// Projection and backtracking with the direction under control: the one
// stored pair is zero on the free rows and K's factor is the identity, so
// the direction d equals the reduced gradient r exactly (theta = 1).

// Variables 1..4 free with bound types none, lower, both, upper; variable 5
// active at 7. x = gcp, so dd = (projected - gcp)'g.
SubsmCall controlled(const Vector& gcp, const Vector& d, const Vector& l, const Vector& u,
                     const Vector& g) {
  SubsmCall c;
  c.n = 5;
  c.m = 2;
  c.ncorr = 1;
  c.ioldest = 2;
  c.theta = 1.0;
  c.smat = {kNaN, kNaN, kNaN, kNaN, kNaN, 0.0, 0.0, 0.0, 0.0, 0.5};
  c.ymat = {kNaN, kNaN, kNaN, kNaN, kNaN, 0.0, 0.0, 0.0, 0.0, 1.5};
  c.kmat.assign(16, kNaN);
  c.kmat[0] = 1.0;  // (1, 1)
  c.kmat[4] = 0.0;  // (1, 2)
  c.kmat[5] = 1.0;  // (2, 2)
  c.freelist = {1, 2, 3, 4, 5};
  c.nfreev = 4;
  c.nbd = {kNone, kLower, kBoth, kUpper, kBoth};
  c.l = l;
  c.u = u;
  c.gcp = gcp;
  c.x = gcp;
  c.g = g;
  c.rgrad = d;
  c.rgrad.push_back(kUntouched);
  c.gcpsave.assign(5, kUntouched);
  c.wvec.assign(4, kUntouched);
  return c;
}

struct ProjectionCase {
  const char* name;
  Vector gcp, d, l, u, g;
  Vector want;
  int stepkind;
};

// The projected point stands: no bound touched, or touched with dd <= 0 or
// dd NaN. No message at any verbosity below 99.
TEST(SubspaceStep, ProjectedPointStands) {
  const double inf = std::numeric_limits<double>::infinity();
  const ProjectionCase cases[] = {
      {"interior",
       {0, 0, 0, 0, 7},
       {1, -2, 3, 0.5},
       {kGarbageLow, -5, -5, kGarbageLow, 6},
       {kGarbageHigh, kGarbageHigh, 5, 5, 8},
       {1, 1, 1, 1, 0},
       {1, -2, 3, 0.5, 7},
       STEP_INSIDE},
      {"clipped, descent kept",
       {0, 0, 0, 0, 7},
       {1, -2, 3, 0.5},
       {kGarbageLow, -1, -1, kGarbageLow, 6},
       {kGarbageHigh, kGarbageHigh, 1, 0.2, 8},
       {-1, 1, -1, -1, 0},
       {1, -1, 1, 0.2, 7},
       STEP_ON_BOUND},
      {"lands on lower bound unclipped",
       {0, 0, 0, 0, 7},
       {1, -1, 0.25, 0.5},
       {kGarbageLow, -1, -1, kGarbageLow, 6},
       {kGarbageHigh, kGarbageHigh, 1, 1, 8},
       {-1, 1, -1, -1, 0},
       {1, -1, 0.25, 0.5, 7},
       STEP_ON_BOUND},
      {"lands on upper bound unclipped",
       {0, 0, 0, 0, 7},
       {1, -0.5, 0.25, 0.5},
       {kGarbageLow, -1, -1, kGarbageLow, 6},
       {kGarbageHigh, kGarbageHigh, 1, 0.5, 8},
       {-1, 1, -1, -1, 0},
       {1, -0.5, 0.25, 0.5, 7},
       STEP_ON_BOUND},
      {"NaN bounds are passed over",
       {0, 0, 0, 0, 7},
       {1, -2, 3, 0.5},
       {kGarbageLow, kNaN, kNaN, kGarbageLow, 6},
       {kGarbageHigh, kGarbageHigh, 5, kNaN, 8},
       {1, 1, 1, 1, 0},
       {1, -2, 3, 0.5, 7},
       STEP_INSIDE},
      {"NaN lower bound, upper clips",
       {0, 0, 0, 0, 7},
       {1, -2, 3, 0.5},
       {kGarbageLow, -5, kNaN, kGarbageLow, 6},
       {kGarbageHigh, kGarbageHigh, 2, 5, 8},
       {-1, -1, -1, -1, 0},
       {1, -2, 2, 0.5, 7},
       STEP_ON_BOUND},
      {"infinite bounds do not count as touched",
       {0, 0, 0, 0, 7},
       {1, -2, 3, 0.5},
       {kGarbageLow, -inf, -inf, kGarbageLow, 6},
       {kGarbageHigh, kGarbageHigh, inf, inf, 8},
       {1, 1, 1, 1, 0},
       {1, -2, 3, 0.5, 7},
       STEP_INSIDE},
      // Every candidate is NaN (w = W'Z r is NaN): the bounds are taken,
      // the unbounded variable becomes NaN and so does dd.
      {"NaN direction",
       {0, 0, 0, 0, 7},
       {kNaN, 1, 1, 1},
       {kGarbageLow, -1, -2, kGarbageLow, 6},
       {kGarbageHigh, kGarbageHigh, 2, 3, 8},
       {1, 1, 1, 1, 0},
       {kNaN, -1, -2, 3, 7},
       STEP_ON_BOUND},
      // Would backtrack (dd > 0) but for the NaN in g.
      {"NaN derivative",
       {0, 0, 0, 0, 7},
       {1, -2, 3, 0.5},
       {kGarbageLow, -1, -1, kGarbageLow, 6},
       {kGarbageHigh, kGarbageHigh, 1, 0.2, 8},
       {1, 1, 1, 1, kNaN},
       {1, -1, 1, 0.2, 7},
       STEP_ON_BOUND},
  };
  for (const ProjectionCase& tc : cases) {
    SubsmCall c = controlled(tc.gcp, tc.d, tc.l, tc.u, tc.g);
    c.verbosity = 98;
    c.run();
    EXPECT_EQ(c.ierr, 0) << tc.name;
    EXPECT_EQ(c.stepkind, tc.stepkind) << tc.name;
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(same(c.gcp[i], tc.want[i]))
          << tc.name << " " << i + 1 << ": " << c.gcp[i] << " vs " << tc.want[i];
      EXPECT_TRUE(same(c.gcpsave[i], tc.gcp[i])) << tc.name << " " << i + 1;
    }
    EXPECT_TRUE(printed_labels().empty()) << tc.name;
  }
}

struct BacktrackCase {
  const char* name;
  Vector gcp, d, l, u;
  int blocking;    // position in freelist (= variable) of the limiting one
  double blocked;  // where it ends: exactly on its bound
  double alpha;    // the step along d for the others
};

// dd > 0 after the projection: restart from the Cauchy point and take the
// longest step up to 1 that stays in the box.
TEST(SubspaceStep, BacktrackingStepStopsAtFirstBound) {
  const BacktrackCase cases[] = {
      // Variables 2 and 3 would block at 0.75 and 0.6; variable 4 blocks
      // first at 0.35/0.7 = 0.5, and 0.1 + 0.5*0.7 rounds below 0.45.
      {"upper bound blocks",
       {0, 0, 0, 0.1, 7},
       {-1, -2, 3, 0.7},
       {kGarbageLow, -1.5, -0.6, kGarbageLow, 6},
       {kGarbageHigh, kGarbageHigh, 1.8, 0.45, 8},
       4,
       0.45,
       (0.45 - 0.1) / 0.7},
      {"lower bound blocks",
       {0, 0.3, 0, 0.1, 7},
       {-1, -0.7, 3, 0.7},
       {kGarbageLow, -0.15, -0.6, kGarbageLow, 6},
       {kGarbageHigh, kGarbageHigh, 5, 0.9, 8},
       2,
       -0.15,
       (-0.15 - 0.3) / -0.7},
      {"both bounds, blocks below",
       {0, 0, 0.2, 0, 7},
       {-1, -0.1, -0.9, 0.1},
       {kGarbageLow, -5, -0.4, kGarbageLow, 6},
       {kGarbageHigh, kGarbageHigh, 5, 5, 8},
       3,
       -0.4,
       (-0.4 - 0.2) / -0.9},
      {"both bounds, blocks above",
       {0, 0, 0.2, 0, 7},
       {-1, -0.1, 0.9, 0.1},
       {kGarbageLow, -5, -5, kGarbageLow, 6},
       {kGarbageHigh, kGarbageHigh, 0.5, 5, 8},
       3,
       0.5,
       (0.5 - 0.2) / 0.9},
      // Variables 2 and 3 both block at 0.5: the first in list order wins.
      {"tie keeps the first",
       {0, 0, 0, 0, 7},
       {-1, -2, 2, 0.5},
       {kGarbageLow, -1, -0.6, kGarbageLow, 6},
       {kGarbageHigh, kGarbageHigh, 1, 0.9, 8},
       2,
       -1,
       0.5},
      // Already on (or beyond) the bound it heads for: alpha = 0, only that
      // variable moves, onto the bound.
      // t2 = 0 sets temp = 0 itself, not 0/dk = -0: the -0 of variable 1
      // stays -0 only under a step of +0.
      {"on its lower bound",
       {-0.0, -1, 0, 0, 7},
       {-1, -2, 3, 0.5},
       {kGarbageLow, -1, -0.6, kGarbageLow, 6},
       {kGarbageHigh, kGarbageHigh, 1, 0.2, 8},
       2,
       -1,
       0.0},
      {"beyond its lower bound",
       {0, -1.5, 0, 0, 7},
       {-1, -2, 3, 0.5},
       {kGarbageLow, -1, -0.6, kGarbageLow, 6},
       {kGarbageHigh, kGarbageHigh, 1, 0.2, 8},
       2,
       -1,
       0.0},
      {"beyond its upper bound",
       {0, 0, 0, 0.3, 7},
       {-1, -2, 3, 0.5},
       {kGarbageLow, -3, -0.6, kGarbageLow, 6},
       {kGarbageHigh, kGarbageHigh, 5, 0.2, 8},
       4,
       0.2,
       0.0},
  };
  for (const BacktrackCase& tc : cases) {
    // The unbounded variable moves by d(1) = -1 against g(1) = -10: dd > 0
    // whatever the clipped variables contribute. Its garbage lower bound
    // would block at once if it were read.
    SubsmCall c = controlled(tc.gcp, tc.d, tc.l, tc.u, {-10, 1, 1, 1, 0});
    c.run();
    EXPECT_EQ(c.ierr, 0) << tc.name;
    EXPECT_EQ(c.stepkind, STEP_ON_BOUND) << tc.name;
    EXPECT_EQ(printed_labels(), (std::vector<std::string>{kPositive, kBacktrack})) << tc.name;
    EXPECT_EQ(c.gcpsave, tc.gcp) << tc.name;
    for (int i = 1; i <= 4; ++i) {
      const double want = i == tc.blocking ? tc.blocked : tc.gcp[i - 1] + tc.alpha * tc.d[i - 1];
      EXPECT_EQ(bits(c.gcp[i - 1]), bits(want)) << tc.name << " " << i;
      // The blocking variable's direction entry is zeroed.
      EXPECT_EQ(bits(c.rgrad[i - 1]), bits(i == tc.blocking ? 0.0 : tc.d[i - 1]))
          << tc.name << " " << i;
    }
    EXPECT_EQ(c.gcp[4], 7.0) << tc.name;
  }
}

// The blocking variable is set on its bound, not reached by the rounded step.
TEST(SubspaceStep, BlockingVariableLandsExactlyOnBound) {
  const double alpha = (0.45 - 0.1) / 0.7;
  ASSERT_NE(0.1 + alpha * 0.7, 0.45);
  SubsmCall c =
      controlled({0, 0, 0, 0.1, 7}, {-1, -2, 3, 0.7}, {kGarbageLow, -1.5, -0.6, kGarbageLow, 6},
                 {kGarbageHigh, kGarbageHigh, 1.8, 0.45, 8}, {-10, 1, 1, 1, 0});
  c.run();
  EXPECT_EQ(c.gcp[3], 0.45);
}

// The two backtracking messages print at every verbosity; the trace frames
// them from 99 on.
TEST(SubspaceStep, BacktrackingMessagesAtEveryVerbosity) {
  const std::vector<std::string> plain = {kPositive, kBacktrack};
  const std::vector<std::string> traced = {kEntered, kPositive, kBacktrack, kExit};
  struct Case {
    int verbosity;
    const std::vector<std::string>& lines;
  };
  const Case cases[] = {{-1, plain}, {0, plain}, {98, plain}, {99, traced}, {101, traced}};
  for (const Case& tc : cases) {
    SubsmCall c =
        controlled({0, 0, 0, 0.1, 7}, {-1, -2, 3, 0.7}, {kGarbageLow, -1.5, -0.6, kGarbageLow, 6},
                   {kGarbageHigh, kGarbageHigh, 1.8, 0.45, 8}, {-10, 1, 1, 1, 0});
    c.verbosity = tc.verbosity;
    c.run();
    EXPECT_EQ(printed_labels(), tc.lines) << "verbosity " << tc.verbosity;
  }
}

}  // namespace
