// Start, iteration and end reports.
#pragma once

#include "base/views.hpp"
#include "kestrin.h"

namespace kestrin {

// prn1lb_
void report_start(int n, int m, CDVec l, CDVec u, CDVec x, int verbosity, double macheps);
// prn2lb_ (its printed lines; the three-letter word is step_kind_word)
void report_iteration(int verbosity, int iback, double stepnorm, int niter, double f,
                      double subgnorm);
// The word prn2lb_ stores for a subspace-step outcome: "con", "bnd", "TNT", "---".
const char* step_kind_word(int stepkind);
// prn3lb_
void report_end(int n, CDVec x, double f, int task, int verbosity, int infocode, int k);

// How many leading entries of an n-vector a vector line shows:
// min(n, KESTRIN_REPORT_LEADING). Never negative, so a direct call with n <= 0
// hands the host a count of 0.
inline int leading_count(int n) {
  constexpr int kMaxShown = KESTRIN_REPORT_LEADING;
  if (n <= 0) return 0;
  return n < kMaxShown ? n : kMaxShown;
}

}  // namespace kestrin
