// The bounds of the problem as the routines read them.
#pragma once

#include "kernels/views.hpp"

namespace kestrin {

struct BoxView {
  int n = 0;
  CDVec l;    // read only where nbd says a lower bound exists
  CDVec u;    // read only where nbd says an upper bound exists
  CIVec nbd;  // BoundType per variable

  static BoxView from_abi(int n, const double* l, const double* u, const int* nbd) {
    return BoxView{n, CDVec(l, n), CDVec(u, n), CIVec(nbd, n)};
  }
};

}  // namespace kestrin
