// The bounds of the problem as the routines read them.
#pragma once

#include "base/codes.hpp"
#include "base/views.hpp"

namespace kestrin {

struct BoxView {
  int n = 0;
  CDVec l;    // read only where nbd says a lower bound exists
  CDVec u;    // read only where nbd says an upper bound exists
  CIVec nbd;  // BoundType per variable

  static BoxView from_abi(int n, const double* l, const double* u, const int* nbd) {
    return BoxView{n, CDVec(l, n), CDVec(u, n), CIVec(nbd, n)};
  }

  // v as a value of variable i inside its bounds: a bound that v crosses is
  // taken instead. A NaN v or bound takes part in no comparison.
  double inside(int i, double v) const {
    const int type = nbd(i);
    if ((type == NBD_LOWER || type == NBD_BOTH) && v < l(i)) return l(i);
    if ((type == NBD_BOTH || type == NBD_UPPER) && v > u(i)) return u(i);
    return v;
  }

  // The longest step t, at most `limit`, along direction d from the value
  // `from` of variable i that the bound d points to allows: 0 when `from`
  // is at or past that bound, `limit` when the bound is out of reach or
  // there is none that way (d = 0 or NaN included). The line search's step
  // limit and the subspace step's backtracking into the box both take it.
  [[gnu::always_inline]] double step_limit(int i, double from, double d, double limit) const {
    const int type = nbd(i);
    if (type == NBD_NONE) return limit;
    if (d < 0.0 && type <= NBD_BOTH) {
      const double room = l(i) - from;
      if (room >= 0.0) return 0.0;
      if (d * limit < room) return room / d;
    } else if (d > 0.0 && type >= NBD_BOTH) {
      const double room = u(i) - from;
      if (room <= 0.0) return 0.0;
      if (d * limit > room) return room / d;
    }
    return limit;
  }
};

}  // namespace kestrin
