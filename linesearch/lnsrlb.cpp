// lnsrlb_: the line search driver. Bounds the step, picks the first trial
// step, runs the step search and places each trial point in x.
#include <cmath>
#include <string_view>

#include "base/codes.hpp"
#include "kernels/lanes.hpp"
#include "kernels/level1.hpp"
#include "kestrin_module.h"
#include "linesearch/linesearch.hpp"
#include "parallel/split.hpp"
#include "report/print.hpp"

namespace kestrin {

namespace {

// Printed at every print level.
constexpr std::string_view kAscentMessage = " ascent direction in projection gd = ";

constexpr double kNoStepLimit = 1e10;  // no bound limits the step
constexpr double kUnitStep = 1.0;      // reaches gcp; the first step of a bounded first iteration

// The step search as the driver runs it; maxstep is the search's steplimit.
constexpr double kDecreaseTol = 0.001;
constexpr double kCurvatureTol = 0.9;
constexpr double kWidthTol = 0.1;
constexpr double kMinStep = 0.0;

// What the start of a search sums over the variables.
struct StartSums {
  double dirsq = 0.0;  // dir'dir
  double gd = 0.0;     // g'dir, the slope at the start
  double limit = kNoStepLimit;
};

// Whether the step limit of variables i and i + 1, both of bound type
// `type`, could fall below `limit`: the tests of BoxView::step_limit, lane by
// lane and without a branch on the signs of the direction, which follow no
// pattern a predictor could learn. When false, both leave `limit` as it is.
template <int type>
[[gnu::always_inline]] inline bool may_limit_pair(const BoxView& box, CDVec x, CDVec dir, int i,
                                                  double limit) {
  constexpr bool has_lower = type == NBD_LOWER || type == NBD_BOTH;
  constexpr bool has_upper = type == NBD_BOTH || type == NBD_UPPER;
  if constexpr (!has_lower && !has_upper) {
    return false;
  } else {
    const Lanes2 d = load2(dir.at(i));
    const Lanes2 from = load2(x.at(i));
    const Lanes2 reach = d * splat(limit);
    const Lanes2 zero = splat(0.0);
    auto either = zero < zero;  // no lane
    if constexpr (has_lower) {
      const Lanes2 room = load2(box.l.at(i)) - from;
      either = either | ((d < zero) & ((room >= zero) | (reach < room)));
    }
    if constexpr (has_upper) {
      const Lanes2 room = load2(box.u.at(i)) - from;
      either = either | ((d > zero) & ((room <= zero) | (reach > room)));
    }
    return (either[0] | either[1]) != 0;
  }
}

// may_limit_pair for variables i and i + 1 of any types: true unless both
// are of one type and cannot lower the limit.
[[gnu::always_inline]] inline bool may_limit(const BoxView& box, CDVec x, CDVec dir, int i,
                                             double limit) {
  switch (box.nbd(i) == box.nbd(i + 1) ? box.nbd(i) : -1) {
    case NBD_NONE:
      return false;
    case NBD_LOWER:
      return may_limit_pair<NBD_LOWER>(box, x, dir, i, limit);
    case NBD_BOTH:
      return may_limit_pair<NBD_BOTH>(box, x, dir, i, limit);
    case NBD_UPPER:
      return may_limit_pair<NBD_UPPER>(box, x, dir, i, limit);
    default:
      return true;
  }
}

// The start's one pass: dir'dir and g'dir (each from +0 in increasing index),
// the copies of x and g from which a failed search is undone, and, with
// `limited`, the largest step along dir that keeps every variable inside its
// bounds, at most kNoStepLimit (taken in increasing index, each variable's
// limit starting from the one before). Variables go two at a time, so that
// a pair of one bound type that cannot lower the limit is passed over with
// one test.
template <bool limited>
StartSums start_pass(const BoxView& box, CDVec x, CDVec g, CDVec dir, DVec rbuf, DVec xprev) {
  StartSums sums;
  const auto take = [&](int i) {
    const double di = dir(i);
    sums.dirsq = sums.dirsq + di * di;
    sums.gd = sums.gd + g(i) * di;
    xprev(i) = x(i);
    rbuf(i) = g(i);
  };
  const int n = box.n;
  int i = 1;
  for (; i < n; i += 2) {
    take(i);
    take(i + 1);
    if constexpr (limited) {
      if (may_limit(box, x, dir, i, sums.limit)) {
        sums.limit = box.step_limit(i, x(i), dir(i), sums.limit);
        sums.limit = box.step_limit(i + 1, x(i + 1), dir(i + 1), sums.limit);
      }
    }
  }
  if (i == n) {
    take(i);
    if constexpr (limited) sums.limit = box.step_limit(i, x(i), dir(i), sums.limit);
  }
  return sums;
}

// The start pass split among a pool's threads, the same bits: the copies of
// x and g over fixed ranges, and the three ordered quantities as whole
// chains, each on one thread in increasing index: dir'dir, g'dir and (with
// `limited`) the step limit, formed by the pairwise tests of start_pass.
template <bool limited>
StartSums start_pass_split(const BoxView& box, CDVec x, CDVec g, CDVec dir, DVec rbuf, DVec xprev,
                           parallel::Pool* pool, int parts) {
  const int n = box.n;
  StartSums sums;
  const int units = limited ? 3 : 2;
  auto job = [&](int t) {
    const parallel::Range r = parallel::range_of(n, parts, t);
    for (int i = r.first; i <= r.last; ++i) {
      xprev(i) = x(i);
      rbuf(i) = g(i);
    }
    for (int unit = t; unit < units; unit += parts) {
      if (unit == 0) {
        double dirsq = 0.0;
        for (int i = 1; i <= n; ++i) dirsq = dirsq + dir(i) * dir(i);
        sums.dirsq = dirsq;
      } else if (unit == 1) {
        double gd = 0.0;
        for (int i = 1; i <= n; ++i) gd = gd + g(i) * dir(i);
        sums.gd = gd;
      } else {
        double limit = kNoStepLimit;
        int i = 1;
        for (; i < n; i += 2) {
          if (may_limit(box, x, dir, i, limit)) {
            limit = box.step_limit(i, x(i), dir(i), limit);
            limit = box.step_limit(i + 1, x(i + 1), dir(i + 1), limit);
          }
        }
        if (i == n) limit = box.step_limit(i, x(i), dir(i), limit);
        sums.limit = limit;
      }
    }
  };
  pool->run(parts, job);
  return sums;
}

// The first trial step. Only the first iteration of a problem not boxed in on
// every side asks for a step of unit length in x, as its direction is an
// unscaled gradient step; a NaN 1 / dirnorm gives steplimit.
double first_step(double dirnorm, double steplimit, int niter, bool allboxed) {
  if (niter != 0 || allboxed) return kUnitStep;
  const double unit_length = 1.0 / dirnorm;
  if (std::isnan(unit_length) || steplimit < unit_length) return steplimit;
  return unit_length;
}

// Returns g'dir at the start.
double begin_line_search(const BoxView& box, CDVec x, double f, CDVec g, CDVec dir, DVec rbuf,
                         DVec xprev, int niter, bool allboxed, bool hasbounds, LineSearchState& s,
                         parallel::Pool* pool) {
  // The first iteration's direction comes from a Cauchy point that stays in
  // the box; a unit step reaches it.
  const bool limited = hasbounds && niter != 0;
  const int parts = parallel::part_count(pool, box.n);
  StartSums sums;
  if (parts > 1) {
    sums = limited ? start_pass_split<true>(box, x, g, dir, rbuf, xprev, pool, parts)
                   : start_pass_split<false>(box, x, g, dir, rbuf, xprev, pool, parts);
  } else {
    sums = limited ? start_pass<true>(box, x, g, dir, rbuf, xprev)
                   : start_pass<false>(box, x, g, dir, rbuf, xprev);
  }
  s.dirsq = sums.dirsq;
  s.dirnorm = std::sqrt(s.dirsq);
  s.steplimit = hasbounds && niter == 0 ? kUnitStep : sums.limit;
  s.steplen = first_step(s.dirnorm, s.steplimit, niter, allboxed);
  s.searchtask = TASK_START;
  s.fprev = f;
  s.nlsevals = 0;
  s.iback = 0;
  return sums.gd;
}

// Trial values of variables i and i + 1, both of bound type `type`, lane by
// lane: the same sum and the same choice of bound as BoxView::inside.
template <bool unit, int type>
[[gnu::always_inline]] inline Lanes2 trial_pair(const BoxView& box, double steplen, CDVec dir,
                                                CDVec xprev, CDVec gcp, int i) {
  Lanes2 v = unit ? load2(gcp.at(i)) : splat(steplen) * load2(dir.at(i)) + load2(xprev.at(i));
  if constexpr (type == NBD_BOTH) {
    const Lanes2 lower = load2(box.l.at(i));
    const Lanes2 upper = load2(box.u.at(i));
    v = v < lower ? lower : (v > upper ? upper : v);
  } else if constexpr (type == NBD_LOWER) {
    const Lanes2 lower = load2(box.l.at(i));
    v = v < lower ? lower : v;
  } else if constexpr (type == NBD_UPPER) {
    const Lanes2 upper = load2(box.u.at(i));
    v = v > upper ? upper : v;
  }
  return v;
}

// The trial point in x, in one pass: xprev + steplen * dir, or for the unit
// step gcp itself, copied so that no rounding moves it. The rounding of that
// sum, or of the step that made gcp, can put a bounded variable past its
// bound by a few units in the last place: the objective is only ever asked
// for values inside the box, so it takes the bound. Returns true when a
// trial value is not a number where the iterate's is (0 * inf, inf - inf
// along an infinite direction): such a point is never handed out.
template <bool unit, bool bounded>
bool place_trial_range(const BoxView& box, DVec x, double steplen, CDVec dir, CDVec xprev,
                       CDVec gcp, int first, int last) {
  bool not_a_number = false;
  const auto place = [&](int i) {
    double v = unit ? gcp(i) : steplen * dir(i) + xprev(i);
    if constexpr (bounded) v = box.inside(i, v);
    x(i) = v;
    if (std::isnan(v) && !std::isnan(xprev(i))) not_a_number = true;
  };
  const int n = last;
  int i = first;
  if constexpr (bounded) {
    // Two variables of one bound type at a time, lane by lane.
    for (; i < n; i += 2) {
      Lanes2 v;
      switch (box.nbd(i) == box.nbd(i + 1) ? box.nbd(i) : -1) {
        case NBD_NONE:
          v = trial_pair<unit, NBD_NONE>(box, steplen, dir, xprev, gcp, i);
          break;
        case NBD_LOWER:
          v = trial_pair<unit, NBD_LOWER>(box, steplen, dir, xprev, gcp, i);
          break;
        case NBD_BOTH:
          v = trial_pair<unit, NBD_BOTH>(box, steplen, dir, xprev, gcp, i);
          break;
        case NBD_UPPER:
          v = trial_pair<unit, NBD_UPPER>(box, steplen, dir, xprev, gcp, i);
          break;
        default:
          place(i);
          place(i + 1);
          continue;
      }
      store2(x.at(i), v);
      const auto nan = v != v;
      if (nan[0] | nan[1]) {
        if (std::isnan(v[0]) && !std::isnan(xprev(i))) not_a_number = true;
        if (std::isnan(v[1]) && !std::isnan(xprev(i + 1))) not_a_number = true;
      }
    }
  }
  for (; i <= n; ++i) place(i);
  return not_a_number;
}

// place_trial_range over every variable; with a pool, over fixed ranges,
// whose flags are or-ed.
template <bool unit, bool bounded>
bool place_trial(const BoxView& box, DVec x, double steplen, CDVec dir, CDVec xprev, CDVec gcp,
                 parallel::Pool* pool) {
  const int parts = parallel::part_count(pool, box.n);
  if (parts == 1) {
    return place_trial_range<unit, bounded>(box, x, steplen, dir, xprev, gcp, 1, box.n);
  }
  parallel::PerRange<bool> flags[parallel::kMaxThreads];
  parallel::for_ranges(pool, box.n, parts, [&](int r, parallel::Range range) {
    flags[r].value =
        place_trial_range<unit, bounded>(box, x, steplen, dir, xprev, gcp, range.first, range.last);
  });
  bool not_a_number = false;
  for (int r = 0; r < parts; ++r) not_a_number = not_a_number || flags[r].value;
  return not_a_number;
}

}  // namespace

void line_search(const BoxView& box, DVec x, double f, CDVec g, CDVec dir, DVec rbuf, DVec xprev,
                 CDVec gcp, int niter, bool allboxed, bool hasbounds, LineSearchState& s,
                 parallel::Pool* pool) {
  const int n = box.n;
  if (s.task != TASK_EVAL_SEARCH) {
    s.gd = begin_line_search(box, x, f, g, dir, rbuf, xprev, niter, allboxed, hasbounds, s, pool);
  } else {
    s.gd = level1::dot(n, g.at(1), dir.at(1));
  }
  if (s.nlsevals == 0) {
    s.gdstart = s.gd;
    if (s.gd >= 0.0) {
      // Not a descent direction: the main iteration decides what follows.
      print::real(kAscentMessage, s.gd);
      s.infocode = INFO_ASCENT;
      return;
    }
  }

  const StepSearchTolerances tol{kDecreaseTol, kCurvatureTol, kWidthTol, kMinStep, s.steplimit};
  step_search(f, s.gd, s.steplen, tol, s.searchtask, s.searchint, s.searchreal);
  s.stepnorm = s.dirnorm * s.steplen;

  if (search_ended(s.searchtask)) {
    // x is the point just evaluated. An f that is not a number never becomes
    // an iterate: the search has failed (the main iteration restores the
    // iterate where it began).
    if (std::isnan(f)) {
      s.infocode = INFO_SEARCH_LIMIT;
      return;
    }
    s.task = TASK_NEW_ITERATE;
    return;
  }

  // Another evaluation; a start error of the step search also lands here and
  // asks for f and g at the unchanged first step.
  const bool unit = s.steplen == kUnitStep;
  const bool not_a_number =
      unit ? (hasbounds ? place_trial<true, true>(box, x, s.steplen, dir, xprev, gcp, pool)
                        : place_trial<true, false>(box, x, s.steplen, dir, xprev, gcp, pool))
           : (hasbounds ? place_trial<false, true>(box, x, s.steplen, dir, xprev, gcp, pool)
                        : place_trial<false, false>(box, x, s.steplen, dir, xprev, gcp, pool));
  if (not_a_number) {
    s.infocode = INFO_SEARCH_LIMIT;
    return;
  }
  s.task = TASK_EVAL_SEARCH;
  s.iback = s.nlsevals;
  s.nlsevals = s.nlsevals + 1;
  s.nevals = s.nevals + 1;
}

}  // namespace kestrin

extern "C" void lnsrlb_(const int* n, const double* l, const double* u, const int* nbd, double* x,
                        const double* f, double* fprev, double* gd, double* gdstart,
                        const double* g, const double* dir, double* rbuf, double* xprev,
                        const double* gcp, double* steplen, double* dirnorm, double* dirsq,
                        double* stepnorm, double* steplimit, const int* niter, int* nlsevals,
                        int* iback, int* nevals, int* infocode, int* task, const int* allboxed,
                        const int* hasbounds, int* searchtask, int* searchint, double* searchreal) {
  using namespace kestrin;
  const int nv = *n;
  LineSearchState s{*fprev,
                    *gd,
                    *gdstart,
                    *steplen,
                    *dirnorm,
                    *dirsq,
                    *stepnorm,
                    *steplimit,
                    *nlsevals,
                    *iback,
                    *nevals,
                    *infocode,
                    *task,
                    *searchtask,
                    IVec(searchint, kSearchIntSize),
                    DVec(searchreal, kSearchRealSize)};
  line_search(BoxView::from_abi(nv, l, u, nbd), DVec(x, nv), *f, CDVec(g, nv), CDVec(dir, nv),
              DVec(rbuf, nv), DVec(xprev, nv), CDVec(gcp, nv), *niter, to_bool(*allboxed),
              to_bool(*hasbounds), s, nullptr);
}
