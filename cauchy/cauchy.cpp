#include "cauchy/cauchy.hpp"

#include <array>
#include <cmath>
#include <string_view>

#include "base/codes.hpp"
#include "kernels/lanes.hpp"
#include "kernels/level1.hpp"
#include "kestrin.h"
#include "lmatrix/lmatrix.hpp"
#include "lmatrix/pair_groups.hpp"
#include "report/print.hpp"

namespace kestrin {

namespace {

// Print levels of the Cauchy search.
constexpr int kPrintZeroGradient = 0;  // the zero projected-gradient exit
constexpr int kPrintTrace = 99;        // entry, exit, breakpoint count, the minimizer's segment
constexpr int kPrintSegments = 100;    // every reached breakpoint and every fixed variable
constexpr int kPrintPoint = 101;       // leading entries of the Cauchy point

constexpr std::string_view kMsgZeroGradient = "Subgnorm =0, GCP = X.";
constexpr std::string_view kMsgEntered = "--- CAUCHY entered---";
constexpr std::string_view kMsgExit = "--- exit CAUCHY---";
constexpr std::string_view kMsgBreakpoints = "no. of breakpoints =";
constexpr std::string_view kMsgPiece = "Piece ";
constexpr std::string_view kMsgSlope = "f1 at start point =";
constexpr std::string_view kMsgCurvature = "f2 at start point =";
constexpr std::string_view kMsgToBreakpoint = "Distance to the next break point =  ";
constexpr std::string_view kMsgToStationary = "Distance to the stationary point =  ";
constexpr std::string_view kMsgFixed = "Variable fixed, index ";
constexpr std::string_view kMsgPoint = "Cauchy X[1:5] =  ";

// At most this many leading entries of the Cauchy point are printed.
constexpr int kPointShown = 5;

void print_point(CDVec gcp, int n, int verbosity) {
  if (verbosity < kPrintPoint) return;
  print::reals(kMsgPoint, gcp.data(), n < kPointShown ? n : kPointShown);
}

// The status a bounded variable takes at x: held at the bound it sits on when
// the steepest-descent direction -g(i) pushes it outwards (the lower bound is
// judged first), free otherwise, with zero gradient marked apart. A NaN
// distance or gradient leaves the variable free.
int refreshed_status(int nbd, double tl, double tu, double neg) {
  const bool atlower = nbd <= NBD_BOTH && tl <= 0;
  const bool atupper = nbd >= NBD_BOTH && tu <= 0;
  if (atlower) return neg <= 0 ? VSTAT_AT_LOWER : VSTAT_FREE;
  if (atupper) return neg >= 0 ? VSTAT_AT_UPPER : VSTAT_FREE;
  return std::fabs(neg) <= 0 ? VSTAT_FREE_ZEROGRAD : VSTAT_FREE;
}

// v(1..count) = 0.
void set_zero(DVec v, int count) {
  for (int i = 1; i <= count; ++i) v(i) = 0.0;
}

// The first sweep adds its movers to W'd this many at a time, while their
// rows are still in cache, one pass per group of pairs.
constexpr int kMoversPerFlush = 512;

// Adds movers(1..count), in increasing index, to the entries of pvec of one
// group of pairs: pvec(j) += y(i, pc) * d(i) and pvec(k + j) += s(i, pc) *
// d(i), d = cdir. Each entry keeps its order over the variables.
template <int G>
void add_movers(const PairStore& pairs, CIVec movers, int count, CDVec cdir, DVec pvec,
                const PairGroup& grp) {
  const int k = pairs.ncorr;
  const CDMat ymat = pairs.ymat;
  const CDMat smat = pairs.smat;
  // (pvec(j), pvec(k + j)) of a pair share the lanes of one register.
  std::array<Lanes2, G> acc;
  for (int t = 0; t < G; ++t) acc[t] = lanes(pvec(grp.first_age + t), pvec(k + grp.first_age + t));
  for (int q = 1; q <= count; ++q) {
    const int i = movers(q);
    const Lanes2 neg = splat(cdir(i));
#pragma GCC unroll 5
    for (int t = 0; t < G; ++t) {
      acc[t] = acc[t] + lanes(ymat(i, grp.col[t]), smat(i, grp.col[t])) * neg;
    }
  }
  for (int t = 0; t < G; ++t) {
    pvec(grp.first_age + t) = acc[t][0];
    pvec(k + grp.first_age + t) = acc[t][1];
  }
}

// Asks the memory system for everything passing variable v's breakpoint
// reads: its row of the pairs (one cache line per column) and its entries of
// the vectors. Only a hint: no value is read or written.
[[gnu::always_inline]] inline void prefetch_breakpoint_row(const BoxView& box, CDVec x, CDVec cdir,
                                                           CDVec gcp, CIVec varstat,
                                                           const PairStore& pairs, int v) {
  for (const auto [j, pc] : pairs.by_age()) {
    (void)j;
    __builtin_prefetch(pairs.ymat.at(v, pc));
    __builtin_prefetch(pairs.smat.at(v, pc));
  }
  __builtin_prefetch(box.l.at(v));
  __builtin_prefetch(box.u.at(v));
  __builtin_prefetch(x.at(v));
  __builtin_prefetch(cdir.at(v), 1);
  __builtin_prefetch(gcp.at(v), 1);
  __builtin_prefetch(varstat.at(v), 1);
}

}  // namespace

void cauchy_point(const BoxView& box, CDVec x, CDVec g, IVec brkvar, IVec varstat, DVec brkpt,
                  DVec cdir, DVec gcp, const PairStore& pairs, const CauchyWork& work, int& npiece,
                  int verbosity, double subgnorm, int& ierr, double macheps) {
  const int n = box.n;
  const int k = pairs.ncorr;
  const int k2 = 2 * k;
  const double theta = pairs.theta;
  const DVec pvec = work.pvec;
  const DVec cvec = work.cvec;
  const DVec wrow = work.wrow;
  const DVec mvec = work.mvec;

  // At a stationary point of the box-constrained problem the path is the
  // single point x. A NaN subgnorm goes on with the search.
  if (subgnorm <= 0) {
    if (verbosity >= kPrintZeroGradient) print::label(kMsgZeroGradient);
    level1::copy(n, x.data(), gcp.data());
    return;
  }

  int nbrk = 0;
  int nfirst = n + 1;
  bool bounded = true;
  double f1 = 0.0;
  double bkmin = 0.0;  // the smallest breakpoint found so far ...
  int ibkmin = 0;      // ... and its position in brkpt
  if (verbosity >= kPrintTrace) print::label(kMsgEntered);
  set_zero(pvec, k2);

  // The movers collected by the sweep, added to W'd a batch at a time.
  int movers_buf[kMoversPerFlush];
  const IVec movers(movers_buf, kMoversPerFlush);
  int nmovers = 0;
  auto add_movers_to_pvec = [&]() {
    for (const PairGroup& grp : PairGroups(1, k, pairs.ioldest, pairs.m)) {
      with_group_size(grp.size, [&](auto size) {
        add_movers<decltype(size)::value>(pairs, movers, nmovers, cdir, pvec, grp);
      });
    }
    nmovers = 0;
  };

  // One sweep over the variables: refresh the statuses, form the direction
  // with its products W'd and the slope, collect the breakpoints, and start
  // the Cauchy point at x.
  for (int i = 1; i <= n; ++i) {
    gcp(i) = x(i);
    const int nbd = box.nbd(i);
    const double gi = g(i);
    const double neg = -gi;
    const int status = varstat(i);
    const bool refresh = status != VSTAT_FIXED && status != VSTAT_UNBOUNDED;

    // Distances to the bounds, formed wherever the refresh or the breakpoint
    // reads them; a variable without bounds that skips the refresh never
    // reads l.
    double tl = 0.0;
    double tu = 0.0;
    if (nbd <= NBD_BOTH && (refresh || nbd != NBD_NONE)) tl = x(i) - box.l(i);
    if (nbd >= NBD_BOTH) tu = box.u(i) - x(i);

    if (refresh) varstat(i) = refreshed_status(nbd, tl, tu, neg);

    if (varstat(i) != VSTAT_FREE && varstat(i) != VSTAT_UNBOUNDED) {
      cdir(i) = 0.0;
      continue;
    }

    cdir(i) = neg;
    f1 = f1 - neg * neg;
    nmovers = nmovers + 1;
    movers(nmovers) = i;
    if (nmovers == kMoversPerFlush) add_movers_to_pvec();

    // The breakpoint: tl / gi towards the lower bound (neg < 0), tu / neg
    // towards the upper one, both divisors |gi|, where that side has a bound.
    // The numerator is picked without a branch: the sign of the gradient
    // follows no pattern a predictor could learn. A breakpoint that is not a
    // number (x(i) or its bound is not a number) cannot be ordered against
    // the others: in the heap it would make the search pass other variables'
    // breakpoints out of order and leave the box. Such a variable moves along
    // the whole path instead, as one without a breakpoint does.
    const bool to_lower = (nbd == NBD_LOWER || nbd == NBD_BOTH) & (neg < 0);
    const bool to_upper = (nbd >= NBD_BOTH) & (neg > 0);
    const double brk = pick_if_less(neg, 0.0, tl, tu) / std::fabs(gi);
    if (!(to_lower | to_upper) || std::isnan(brk)) {
      // Moves along the whole path without reaching a bound.
      nfirst = nfirst - 1;
      brkvar(nfirst) = i;
      if (std::fabs(neg) > 0) bounded = false;
      continue;
    }
    nbrk = nbrk + 1;
    brkvar(nbrk) = i;
    brkpt(nbrk) = brk;
    // Strictly less: among equal smallest breakpoints the lowest index wins.
    if (nbrk == 1 || brk < bkmin) {
      bkmin = brk;
      ibkmin = nbrk;
    }
  }

  add_movers_to_pvec();

  // pvec = W'cdir; its S half carries the factor theta of W = [Y, theta*S].
  if (theta != 1.0) level1::scal(k, theta, pvec.at(k + 1));

  // Every variable is held: the path is the single point x.
  if (nbrk == 0 && nfirst == n + 1) {
    print_point(gcp, n, verbosity);
    return;
  }

  // Slope f1 and curvature f2 of the model on the first segment.
  set_zero(cvec, k2);
  double f2 = -theta * f1;
  const double f2start = f2;
  if (k > 0) {
    middle_product(pairs.sty, pairs.tfac, k, pvec.segment(1, k2), mvec.segment(1, k2), ierr);
    if (ierr != 0) return;
    f2 = f2start - level1::dot(k2, mvec.data(), pvec.data());
  }

  double dtstar = -f1 / f2;
  double tsum = 0.0;
  npiece = 1;
  if (verbosity >= kPrintTrace) print::integer(kMsgBreakpoints, nbrk);

  // Pass the breakpoints in increasing order until a segment holds the
  // minimizer of its quadratic. all_passed: every variable had a breakpoint
  // and all are passed, so every variable already sits at its bound.
  bool all_passed = false;
  if (nbrk > 0) {
    int nleft = nbrk;
    int pass = 1;
    double tprev = 0.0;
    for (;;) {
      // The next breakpoint tj and its variable ibp. The smallest came
      // from the sweep; the heap is built only when a second one is needed.
      double tj = 0.0;
      int ibp = 0;
      if (pass == 1) {
        tj = bkmin;
        ibp = brkvar(ibkmin);
      } else {
        if (pass == 2) {
          if (ibkmin != nbrk) {
            brkpt(ibkmin) = brkpt(nbrk);
            brkvar(ibkmin) = brkvar(nbrk);
          }
          if (nleft >= 2) heap_remove_least(nleft, brkpt, brkvar, HEAP_UNORDERED);
        } else if (nleft >= 2) {
          heap_remove_least(nleft, brkpt, brkvar, HEAP_ORDERED);
        }
        tj = brkpt(nleft);
        ibp = brkvar(nleft);
        // The heap's root is the variable of the next breakpoint: start
        // fetching what passing it reads while this one is processed.
        if (nleft >= 2) prefetch_breakpoint_row(box, x, cdir, gcp, varstat, pairs, brkvar(1));
      }

      // A NaN length counts as a nonempty segment; a NaN in the test
      // passes the breakpoint.
      const double dt = tj - tprev;
      if (dt != 0.0 && verbosity >= kPrintSegments) {
        print::integer(kMsgPiece, npiece);
        print::real(kMsgSlope, f1);
        print::real(kMsgCurvature, f2);
        print::real(kMsgToBreakpoint, dt);
        print::real(kMsgToStationary, dtstar);
      }
      if (dtstar < dt) break;

      // Fix variable ibp exactly at the bound it reaches.
      tsum = tsum + dt;
      nleft = nleft - 1;
      pass = pass + 1;
      const double dibp = cdir(ibp);
      cdir(ibp) = 0.0;
      double zibp = 0.0;
      if (dibp > 0) {
        zibp = box.u(ibp) - x(ibp);
        gcp(ibp) = box.u(ibp);
        varstat(ibp) = VSTAT_AT_UPPER;
      } else {
        zibp = box.l(ibp) - x(ibp);
        gcp(ibp) = box.l(ibp);
        varstat(ibp) = VSTAT_AT_LOWER;
      }
      if (verbosity >= kPrintSegments) print::integer(kMsgFixed, ibp);

      if (nleft == 0 && nbrk == n) {
        dtstar = dt;
        all_passed = true;
        break;
      }

      // The model on the next segment; complete when no pair is stored.
      npiece = npiece + 1;
      const double dibp2 = dibp * dibp;
      f1 = ((f1 + dt * f2) + dibp2) - (theta * dibp) * zibp;
      f2 = f2 - theta * dibp2;

      // The limited-memory terms, from 2k-vectors only.
      if (k > 0) {
        level1::axpy(k2, dt, pvec.data(), cvec.data());
        for (const auto [j, pc] : pairs.by_age()) {
          wrow(j) = pairs.ymat(ibp, pc);
          wrow(k + j) = theta * pairs.smat(ibp, pc);
        }
        middle_product(pairs.sty, pairs.tfac, k, wrow.segment(1, k2), mvec.segment(1, k2), ierr);
        if (ierr != 0) return;
        const double wmc = level1::dot(k2, cvec.data(), mvec.data());
        const double wmp = level1::dot(k2, pvec.data(), mvec.data());
        const double wmw = level1::dot(k2, wrow.data(), mvec.data());
        for (int i = 1; i <= k2; ++i) pvec(i) = pvec(i) - dibp * wrow(i);
        f1 = f1 + dibp * wmc;
        f2 = (f2 + 2.0 * dibp * wmp) - dibp2 * wmw;
      }

      // Keep the curvature positive: the larger of f2 and a small
      // multiple of f2start, where a NaN operand is passed over.
      const double f2min = macheps * f2start;
      if (!(f2 > f2min) && !std::isnan(f2min)) f2 = f2min;

      // Distance to the stationary point on the next segment.
      if (nleft > 0) {
        dtstar = -f1 / f2;
        tprev = tj;
        continue;
      }
      if (bounded) {
        // Nothing moves beyond the last breakpoint.
        f1 = 0.0;
        f2 = 0.0;
        dtstar = 0.0;
      } else {
        dtstar = -f1 / f2;
      }
      break;
    }
  }

  // The minimizer on the current segment; one move of the whole point,
  // which leaves the fixed variables (cdir = 0) exactly at their bounds.
  if (!all_passed) {
    if (verbosity >= kPrintTrace) {
      print::integer(kMsgPiece, npiece);
      print::real(kMsgSlope, f1);
      print::real(kMsgCurvature, f2);
      print::real(kMsgToStationary, dtstar);
    }
    if (dtstar <= 0) dtstar = 0.0;
    tsum = tsum + dtstar;
    level1::axpy(n, tsum, cdir.data(), gcp.data());
  }

  // cvec = W'(gcp - x) for the reduced gradient.
  if (k > 0) {
    for (int i = 1; i <= k2; ++i) cvec(i) = cvec(i) + dtstar * pvec(i);
  }
  print_point(gcp, n, verbosity);
  if (verbosity >= kPrintTrace) print::label(kMsgExit);
}

}  // namespace kestrin

extern "C" void cauchy_(const int* n, const double* x, const double* l, const double* u,
                        const int* nbd, const double* g, int* brkvar, int* varstat, double* brkpt,
                        double* cdir, double* gcp, const int* m, const double* ymat,
                        const double* smat, const double* sty, const double* tfac,
                        const double* theta, const int* ncorr, const int* ioldest, double* pvec,
                        double* cvec, double* wrow, double* mvec, int* npiece, const int* verbosity,
                        const double* subgnorm, int* ierr, const double* macheps) {
  using namespace kestrin;
  const int nv = *n;
  const int m2 = 2 * *m;
  const BoxView box = BoxView::from_abi(nv, l, u, nbd);
  const PairStore pairs =
      PairStore::from_abi(nv, *m, smat, ymat, sty, tfac, *theta, *ncorr, *ioldest);
  const CauchyWork work{DVec(pvec, m2), DVec(cvec, m2), DVec(wrow, m2), DVec(mvec, m2)};
  cauchy_point(box, CDVec(x, nv), CDVec(g, nv), IVec(brkvar, nv), IVec(varstat, nv),
               DVec(brkpt, nv), DVec(cdir, nv), DVec(gcp, nv), pairs, work, *npiece, *verbosity,
               *subgnorm, *ierr, *macheps);
}
