// errclb_, active_ and projgr_: the input checks of a start call, the
// projection of the start point into the box, and the projected-gradient norm.
#include "driver/checks.hpp"

#include <cmath>
#include <string_view>

#include "base/codes.hpp"
#include "base/minmax.hpp"
#include "kernels/lanes.hpp"
#include "kestrin_module.h"
#include "parallel/split.hpp"
#include "report/print.hpp"

namespace kestrin {
namespace {

// Input-error lines print at every level.
constexpr std::string_view kErrorN = "  ERROR: N .LE. 0";
constexpr std::string_view kErrorM = "  ERROR: M .LE. 0";
constexpr std::string_view kErrorFactr = "  ERROR: FACTR .LT. 0";

// Levels of the start-point messages.
constexpr int kLevelStartNotes = 0;
constexpr int kLevelAtBoundsCount = 1;

}  // namespace

void check_input(int n, int m, double factr, const BoxView& box, int& task, int& infocode, int& k) {
  if (n <= 0) {
    task = TASK_ERR_N;
    print::label(kErrorN);
    return;
  }
  if (m <= 0) {
    // No pair could be stored (the storage is indexed modulo m): the run is
    // refused like one with no variables.
    print::label(kErrorM);
    task = TASK_ERR_N;
    return;
  }
  if (factr < 0.0) {
    // Harmless for the run (the reduction test then ends it only when f does
    // not decrease), so it goes on; the bounds are still checked. factr = 0
    // is accepted as "never stop by reduction" and a NaN passes.
    print::label(kErrorFactr);
  }
  for (int i = 1; i <= n; ++i) {
    const int type = box.nbd(i);
    if (type < NBD_NONE || type > NBD_UPPER) {
      task = TASK_ERR_BOUND_TYPE;
      infocode = INFO_BOUND_TYPE;
      k = i;
    } else if (type == NBD_BOTH && box.l(i) > box.u(i)) {
      task = TASK_ERR_INFEASIBLE;
      infocode = INFO_INFEASIBLE;
      k = i;
    }
  }
}

StartFlags project_start(const BoxView& box, DVec x, IVec varstat, int verbosity) {
  StartFlags flags;
  int at_bounds = 0;
  for (int i = 1; i <= box.n; ++i) {
    const int type = box.nbd(i);
    if (type <= NBD_NONE) continue;
    if (type <= NBD_BOTH && x(i) <= box.l(i)) {
      // The upper bound is then not examined, even for a variable with both.
      if (x(i) < box.l(i)) {
        x(i) = box.l(i);
        flags.projected = true;
      }
      ++at_bounds;
    } else if (type >= NBD_BOTH && x(i) >= box.u(i)) {
      if (x(i) > box.u(i)) {
        x(i) = box.u(i);
        flags.projected = true;
      }
      ++at_bounds;
    }
  }
  for (int i = 1; i <= box.n; ++i) {
    const int type = box.nbd(i);
    if (type == NBD_BOTH) {
      flags.hasbounds = true;
      // A NaN width leaves the variable free.
      varstat(i) = (box.u(i) - box.l(i) <= 0.0) ? VSTAT_FIXED : VSTAT_FREE;
    } else {
      flags.allboxed = false;
      if (type != NBD_NONE) {
        flags.hasbounds = true;
        varstat(i) = VSTAT_FREE;
      } else {
        varstat(i) = VSTAT_UNBOUNDED;
      }
    }
  }
  if (verbosity >= kLevelStartNotes) {
    if (flags.projected) print::label("initial X infeasible. Restart with projection.");
    if (!flags.hasbounds) print::label("This problem is unconstrained.");
  }
  if (verbosity >= kLevelAtBoundsCount) {
    print::integer(" Variables exactly at bounds for X0 ", at_bounds);
  }
  return flags;
}

namespace {

// |entry i of the projected gradient|: g(i), cut at the distance x(i) - u(i)
// when g(i) < 0 and x - l otherwise (a NaN g(i) included), where that bound
// exists.
[[gnu::always_inline]] inline double projected_entry(const BoxView& box, CDVec x, CDVec g, int i) {
  const int type = box.nbd(i);
  double gi = g(i);
  if (type != NBD_NONE) {
    if (gi < 0.0) {
      if (type >= NBD_BOTH) gi = max_ignoring_nan(x(i) - box.u(i), gi);
    } else if (type <= NBD_BOTH) {
      // Also reached by a NaN gi, which becomes the distance to the lower bound.
      gi = min_ignoring_nan(x(i) - box.l(i), gi);
    }
  }
  return std::fabs(gi);
}

// The same for entries i and i + 1 of two variables of one bound type, lane
// by lane and without a branch on the signs of the gradient: each bound the
// type has is read and its distance formed, and each lane takes the one its
// sign picks, with the same rule for NaN operands.
template <int type>
[[gnu::always_inline]] inline Lanes2 projected_pair(const BoxView& box, CDVec x, CDVec g, int i) {
  constexpr bool has_lower = type == NBD_LOWER || type == NBD_BOTH;
  constexpr bool has_upper = type == NBD_BOTH || type == NBD_UPPER;
  const Lanes2 gi = load2(g.at(i));
  Lanes2 cut = gi;
  if constexpr (has_lower || has_upper) {
    const Lanes2 xi = load2(x.at(i));
    const auto below = gi < splat(0.0);
    Lanes2 upper_cut = gi;
    Lanes2 lower_cut = gi;
    if constexpr (has_upper) {
      // max_ignoring_nan(du, gi) for a number gi.
      const Lanes2 du = xi - load2(box.u.at(i));
      upper_cut = ((du < gi) | (du != du)) ? gi : du;
    }
    if constexpr (has_lower) {
      // min_ignoring_nan(dl, gi).
      const Lanes2 dl = xi - load2(box.l.at(i));
      lower_cut = ((gi < dl) | (dl != dl)) ? gi : dl;
    }
    cut = below ? upper_cut : lower_cut;
  }
  // The magnitude; a zero may keep its sign, which no maximum here can
  // tell from +0.
  return cut < splat(0.0) ? -cut : cut;
}

// The norm's maximum over variables first .. last.
double range_norm(const BoxView& box, CDVec x, CDVec g, int first, int last) {
  const int n = last;
  double norm = 0.0;
  Lanes2 paired = splat(0.0);
  int i = first;
  for (; i < n; i += 2) {
    Lanes2 a;
    switch (box.nbd(i) == box.nbd(i + 1) ? box.nbd(i) : -1) {
      case NBD_NONE:
        a = projected_pair<NBD_NONE>(box, x, g, i);
        break;
      case NBD_LOWER:
        a = projected_pair<NBD_LOWER>(box, x, g, i);
        break;
      case NBD_BOTH:
        a = projected_pair<NBD_BOTH>(box, x, g, i);
        break;
      case NBD_UPPER:
        a = projected_pair<NBD_UPPER>(box, x, g, i);
        break;
      default:
        // Two types, or one the checks refuse: one entry at a time.
        norm = max_ignoring_nan(norm, projected_entry(box, x, g, i));
        norm = max_ignoring_nan(norm, projected_entry(box, x, g, i + 1));
        continue;
    }
    paired = paired < a ? a : paired;
  }
  if (i == n) norm = max_ignoring_nan(norm, projected_entry(box, x, g, i));
  return max_ignoring_nan(max_ignoring_nan(norm, paired[0]), paired[1]);
}

}  // namespace

// The largest of the entries' magnitudes, NaNs passed over. A maximum is
// exact in any order, so the lanes, the entries of other bound types and the
// ranges of a pool's threads may keep maxima of their own.
double projected_gradient_norm(const BoxView& box, CDVec x, CDVec g, parallel::Pool* pool) {
  const int parts = parallel::part_count(pool, box.n);
  if (parts == 1) return range_norm(box, x, g, 1, box.n);
  parallel::PerRange<double> norms[parallel::kMaxThreads];
  parallel::for_ranges(pool, box.n, parts, [&](int r, parallel::Range range) {
    norms[r].value = range_norm(box, x, g, range.first, range.last);
  });
  double norm = 0.0;
  for (int r = 0; r < parts; ++r) norm = max_ignoring_nan(norm, norms[r].value);
  return norm;
}

}  // namespace kestrin

extern "C" void errclb_(const int* n, const int* m, const double* factr, const double* l,
                        const double* u, const int* nbd, int* task, int* infocode, int* k) {
  using namespace kestrin;
  check_input(*n, *m, *factr, BoxView::from_abi(*n, l, u, nbd), *task, *infocode, *k);
}

extern "C" void active_(const int* n, const double* l, const double* u, const int* nbd, double* x,
                        int* varstat, const int* verbosity, int* projected, int* hasbounds,
                        int* allboxed) {
  using namespace kestrin;
  const StartFlags flags =
      project_start(BoxView::from_abi(*n, l, u, nbd), DVec(x, *n), IVec(varstat, *n), *verbosity);
  *projected = to_logical(flags.projected);
  *hasbounds = to_logical(flags.hasbounds);
  *allboxed = to_logical(flags.allboxed);
}

extern "C" void projgr_(const int* n, const double* l, const double* u, const int* nbd,
                        const double* x, const double* g, double* subgnorm) {
  using namespace kestrin;
  *subgnorm = projected_gradient_norm(BoxView::from_abi(*n, l, u, nbd), CDVec(x, *n), CDVec(g, *n));
}
