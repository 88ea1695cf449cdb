// The middle matrix T = theta*S'S + L*D^-1*L' from the age-ordered S'Y and S'S
// alone, formed in the upper triangle of tfac and factored in place as J'.

#include "base/codes.hpp"
#include "kernels/fixed_order.hpp"
#include "kernels/kernels.hpp"
#include "kestrin_module.h"
#include "lmatrix/lmatrix.hpp"

namespace kestrin {

namespace {

// factor_middle_matrix for c = C pairs known at compile time (C = 0: at run
// time), so that its loops over the pairs unroll.
template <int C>
int factor_middle(DMat tfac, CDMat sty, CDMat sts, int ncorr, double theta) {
  const int c = C > 0 ? C : ncorr;
  for (int j = 1; j <= c; ++j) tfac(1, j) = theta * sts(1, j);
  for (int i = 2; i <= c; ++i) {
    for (int j = i; j <= c; ++j) {
      // (L D^-1 L')(i, j) over the pairs older than pair i.
      double sum = 0.0;
      for (int k = 1; k <= i - 1; ++k) sum = sum + (sty(i, k) * sty(j, k)) / sty(k, k);
      tfac(i, j) = sum + theta * sts(i, j);
    }
  }
  // With no pair the factor has order 0 and succeeds.
  return cholesky_upper(tfac, c) != 0 ? INFO_TFAC : INFO_OK;
}

}  // namespace

int factor_middle_matrix(DMat tfac, CDMat sty, CDMat sts, int ncorr, double theta) {
  return fixed_order::with_pair_count(ncorr, [&](auto count) {
    return factor_middle<decltype(count)::value>(tfac, sty, sts, ncorr, theta);
  });
}

}  // namespace kestrin

extern "C" void formt_(const int* m, double* tfac, const double* sty, const double* sts,
                       const int* ncorr, const double* theta, int* ierr) {
  const int mm = *m < 0 ? 0 : *m;
  *ierr = kestrin::factor_middle_matrix(kestrin::DMat(tfac, mm, mm, mm),
                                        kestrin::CDMat(sty, mm, mm, mm),
                                        kestrin::CDMat(sts, mm, mm, mm), *ncorr, *theta);
}
