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
};

}  // namespace kestrin
