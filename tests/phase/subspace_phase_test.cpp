// The subspace phase with bounds (K, reduced gradient, step, direction behind
// subspace_minimization) gives, bit for bit, what formk_, cmprlb_ and subsm_
// give called one after another, whichever of its passes carry the others'
// sums: with a new pair or without, a change of the free set, the pairs in
// one group or in more, and when K or the middle-matrix product fails (a
// failure of K is reported first, as formk_ comes first).

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/box.hpp"
#include "kestrin_module.h"
#include "lmatrix/lmatrix.hpp"
#include "lmatrix/pairs.hpp"
#include "subspace/dense_model.hpp"
#include "subspace/subspace.hpp"

namespace {

using Vector = std::vector<double>;
using kestrin::CDMat;
using kestrin::CDVec;
using kestrin::CIVec;
using kestrin::DMat;
using kestrin::DVec;
using kestrin::SubspaceOutcome;

struct PhaseCase {
  const char* name;
  int n, m, k, ioldest;
  double theta;
  bool updflag;
  bool k_fails;       // K's first block made indefinite
  bool middle_fails;  // a zero on the diagonal of T's factor
};

const PhaseCase kCases[] = {
    {"NewPairOneGroup", 23, 5, 4, 3, 0.7, true, false, false},
    {"NewPairOnePair", 23, 5, 1, 1, 1.3, true, false, false},
    {"NewPairFullGroup", 23, 5, 5, 2, 2.0, true, false, false},
    {"NewPairTwoGroups", 23, 7, 7, 4, 0.9, true, false, false},
    {"FreeSetChangeOnly", 23, 5, 4, 3, 0.7, false, false, false},
    {"KFails", 23, 5, 3, 2, 0.8, true, true, false},
    {"KFailsAndMiddleFails", 23, 5, 3, 2, 0.8, true, true, true},
    {"MiddleFails", 23, 5, 3, 2, 0.8, true, false, true},
};

void PrintTo(const PhaseCase& c, std::ostream* os) {
  *os << c.name;
}

// Everything the phase reads and writes, as the main iteration holds it.
struct State {
  subspace_test::Pairs pairs;
  Vector l, u, x, g, gcp;
  std::vector<int> nbd, freelist, chglist;
  int nfreev = 0, nentv = 0, lvstart = 0;
  Vector kmat, kparts, rgrad, gcpsave, wbuf, dir;

  State(const PhaseCase& c) : pairs(subspace_test::make_pairs(c.n, c.m, c.k, c.ioldest, c.theta)) {
    const int n = c.n;
    for (int i = 0; i < n; ++i) {
      l.push_back(-1.0 - 0.1 * i);
      u.push_back(1.0 + 0.05 * i);
      nbd.push_back(i % 5 == 0 ? KESTRIN_NBD_LOWER : KESTRIN_NBD_BOTH);
      x.push_back(0.3 * std::sin(1.7 * i));
      g.push_back(std::cos(0.9 * i + 0.3));
      gcp.push_back(x[i] + 0.2 * std::sin(2.1 * i + 0.4));
    }
    // Free now: i % 3 != 0; free at the previous call: i % 4 != 0.
    auto free_now = [](int i) { return i % 3 != 0; };
    auto free_before = [](int i) { return i % 4 != 0; };
    freelist = split(n, free_now, nfreev);
    int before = 0;
    const std::vector<int> previous = split(n, free_before, before);
    chglist.assign(n, 0);
    for (int i = 1; i <= n; ++i) {
      if (free_now(i) && !free_before(i)) chglist[nentv++] = i;
    }
    lvstart = n + 1;
    for (int i = n; i >= 1; --i) {
      if (!free_now(i) && free_before(i)) chglist[--lvstart - 1] = i;
    }
    const int m = c.m;
    kmat.assign(4 * m * m, 0.0);
    kparts.assign(4 * m * m, 0.0);
    // kparts as the previous calls left it: the older pairs added one by one
    // over the previous free set.
    const int older = c.updflag ? c.k - 1 : c.k;
    const int no_change = n + 1;
    const int zero = 0;
    const int one = 1;
    int ierr = 0;
    for (int a = 1; a <= older; ++a) {
      formk_(&n, &before, previous.data(), &zero, &no_change, chglist.data(), &a, &one, kmat.data(),
             kparts.data(), &c.m, pairs.smat.data(), pairs.ymat.data(), pairs.sty.data(),
             &pairs.theta, &a, &pairs.ioldest, &ierr);
    }
    if (c.k_fails) kparts[0] = -1.0e6;  // y_1'ZZ'y_1, corrected but still negative
    if (c.middle_fails) pairs.tfac[0] = 0.0;
    rgrad.assign(n, -7.5);
    gcpsave.assign(n, -7.5);
    dir.assign(n, -7.5);
    wbuf.assign(8 * m, -7.5);
    // cvec = W'(gcp - x) in the second block of wbuf, as the Cauchy search
    // leaves it.
    for (int j = 0; j < 2 * pairs.k; ++j) wbuf[2 * m + j] = 0.01 * (j + 1) - 0.02;
  }

  static std::vector<int> split(int n, bool (*is_free)(int), int& nfree) {
    std::vector<int> list;
    for (int i = 1; i <= n; ++i) {
      if (is_free(i)) list.push_back(i);
    }
    nfree = static_cast<int>(list.size());
    for (int i = 1; i <= n; ++i) {
      if (!is_free(i)) list.push_back(i);
    }
    return list;
  }
};

enum class Ending { kStepped, kKFailed, kSingular };

// formk_, cmprlb_, subsm_ and dir = gcp - x, in this order.
Ending by_routines(const PhaseCase& c, State& s, int& info) {
  const int n = c.n;
  const int nupdt = c.k;
  const int updflag = c.updflag ? 1 : 0;
  const int hasbounds = 1;
  subspace_test::Pairs& p = s.pairs;
  formk_(&n, &s.nfreev, s.freelist.data(), &s.nentv, &s.lvstart, s.chglist.data(), &nupdt, &updflag,
         s.kmat.data(), s.kparts.data(), &c.m, p.smat.data(), p.ymat.data(), p.sty.data(), &p.theta,
         &p.k, &p.ioldest, &info);
  if (info != 0) return Ending::kKFailed;
  cmprlb_(&n, &c.m, s.x.data(), s.g.data(), p.smat.data(), p.ymat.data(), p.sty.data(),
          p.tfac.data(), s.gcp.data(), s.rgrad.data(), s.wbuf.data(), s.freelist.data(), &p.theta,
          &p.k, &p.ioldest, &s.nfreev, &hasbounds, &info);
  if (info != 0) return Ending::kSingular;
  int stepkind = 0;
  const int verbosity = -1;
  subsm_(&n, &c.m, &s.nfreev, s.freelist.data(), s.l.data(), s.u.data(), s.nbd.data(), s.gcp.data(),
         s.rgrad.data(), s.gcpsave.data(), p.smat.data(), p.ymat.data(), &p.theta, s.x.data(),
         s.g.data(), &p.k, &p.ioldest, &stepkind, s.wbuf.data(), s.kmat.data(), &verbosity, &info);
  if (info != 0) return Ending::kSingular;
  for (int i = 0; i < n; ++i) s.dir[i] = s.gcp[i] - s.x[i];
  return Ending::kStepped;
}

// The same through the phase's one entry point.
Ending by_phase(const PhaseCase& c, State& s, int& info) {
  const int n = c.n;
  const int m = c.m;
  subspace_test::Pairs& p = s.pairs;
  const kestrin::PairStore pairs = kestrin::PairStore::from_abi(
      n, m, p.smat.data(), p.ymat.data(), p.sty.data(), p.tfac.data(), p.theta, p.k, p.ioldest);
  const kestrin::FreeSetChange sets{s.nfreev, CIVec(s.freelist.data(), n), s.nentv, s.lvstart,
                                    CIVec(s.chglist.data(), n)};
  const DVec wbuf(s.wbuf.data(), 8 * m);
  const kestrin::SubspaceWork work{DMat(s.kmat.data(), 2 * m, 2 * m, 2 * m),
                                   DMat(s.kparts.data(), 2 * m, 2 * m, 2 * m),
                                   DVec(s.rgrad.data(), n),
                                   DVec(s.gcpsave.data(), n),
                                   wbuf.segment(2 * m + 1, 2 * m),
                                   wbuf.segment(1, 2 * m),
                                   DVec(s.dir.data(), n)};
  const kestrin::BoxView box = kestrin::BoxView::from_abi(n, s.l.data(), s.u.data(), s.nbd.data());
  int stepkind = 0;
  info = 0;
  const SubspaceOutcome out = kestrin::subspace_minimization(
      box, sets, c.k, c.updflag, /*rebuildk=*/true, pairs, CDVec(s.x.data(), n),
      CDVec(s.g.data(), n), DVec(s.gcp.data(), n), work, /*hasbounds=*/true, stepkind,
      /*verbosity=*/-1, info);
  switch (out) {
    case SubspaceOutcome::kStepped:
      return Ending::kStepped;
    case SubspaceOutcome::kReducedMatrixFailed:
      return Ending::kKFailed;
    default:
      return Ending::kSingular;
  }
}

void expect_same_bits(const Vector& a, const Vector& b, const char* what) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a[i]), std::bit_cast<std::uint64_t>(b[i]))
        << what << "(" << i + 1 << "): " << a[i] << " vs " << b[i];
  }
}

class SubspacePhase : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(SubspacePhase, SameAsItsRoutinesOneByOne) {
  const PhaseCase& c = GetParam();
  State routines(c);
  State phase(c);
  int info_routines = 0;
  int info_phase = 0;
  const Ending want = by_routines(c, routines, info_routines);
  const Ending got = by_phase(c, phase, info_phase);
  if (c.k_fails) {
    ASSERT_EQ(want, Ending::kKFailed) << "the case does not make K fail";
  } else if (c.middle_fails) {
    ASSERT_EQ(want, Ending::kSingular) << "the case does not make the product fail";
  } else {
    ASSERT_EQ(want, Ending::kStepped);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(info_phase, info_routines);
  expect_same_bits(phase.kparts, routines.kparts, "kparts");
  expect_same_bits(phase.kmat, routines.kmat, "kmat");
  if (want == Ending::kStepped) {
    expect_same_bits(phase.gcp, routines.gcp, "gcp");
    expect_same_bits(phase.dir, routines.dir, "dir");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SubspacePhase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
