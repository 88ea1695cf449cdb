// Product with the 2c x 2c middle matrix M of the compact representation,
// M = [ -D, L' ; L, theta*S'S ]^-1, from S'Y and the factor J' of
// T = theta*S'S + L*D^-1*L' without forming M. The block matrix is factored as
// [ D^1/2, 0 ; -L*D^-1/2, J ] * [ -D^1/2, D^-1/2*L' ; 0, J' ], so the product
// is one forward and one backward step, each with a triangular solve by J.

#include <cmath>

#include "kernels/fixed_order.hpp"
#include "kernels/kernels.hpp"
#include "kestrin_module.h"
#include "lmatrix/lmatrix.hpp"

namespace kestrin {

namespace {

// triangular_solve by the factor J' of the C pairs, straight into the
// kernel of that order where it applies (as triangular_solve would take it).
template <int C>
int solve_by_factor(CDMat tfac, int c, DVec b, int mode) {
  if constexpr (C > 0 && C <= fixed_order::kMaxSolveOrder) {
    if (tfac.ld() >= C && fixed_order::apart(tfac.data(), tfac.ld(), C, b.data(), C)) {
      const int info =
          mode == kSolveUpper
              ? fixed_order::solve_upper<C>(tfac.data(), tfac.ld(), b.data())
              : fixed_order::solve_upper_transposed<C>(tfac.data(), tfac.ld(), b.data());
      if (info != fixed_order::kMetNaN) return info;
    }
  }
  return triangular_solve(tfac, c, b, mode);
}

// middle_product for c = C pairs known at compile time (C = 0: at run time),
// so that its loops over the pairs unroll.
template <int C>
void middle(CDMat sty, CDMat tfac, int ncorr, CDVec vin, DVec prod, int& ierr) {
  const int c = C > 0 ? C : ncorr;
  // The Y halves are entries 1..c, the S halves entries c+1..2c.
  const CDVec vs = vin.segment(c + 1, c);
  const DVec ps = prod.segment(c + 1, c);

  // Forward step, S half: J p_s = v_s + L D^-1 v_y.
  ps(1) = vs(1);
  for (int i = 2; i <= c; ++i) {
    double sum = 0.0;
    for (int k = 1; k <= i - 1; ++k) sum = sum + (sty(i, k) * vin(k)) / sty(k, k);
    ps(i) = vs(i) + sum;
  }
  ierr = solve_by_factor<C>(tfac, c, ps, kSolveUpperTransposed);
  if (ierr != 0) return;

  // Forward step, Y half: p_y = D^-1/2 v_y.
  for (int i = 1; i <= c; ++i) prod(i) = vin(i) / std::sqrt(sty(i, i));

  // Backward step, S half: J' p_s = p_s.
  ierr = solve_by_factor<C>(tfac, c, ps, kSolveUpper);
  if (ierr != 0) return;

  // Backward step, Y half: p_y = -D^-1/2 p_y + D^-1 L' p_s, with the final p_s.
  for (int i = 1; i <= c; ++i) prod(i) = -(prod(i) / std::sqrt(sty(i, i)));
  for (int i = 1; i <= c; ++i) {
    double sum = 0.0;
    for (int k = i + 1; k <= c; ++k) sum = sum + (sty(k, i) * ps(k)) / sty(i, i);
    // Added even when empty (i = c): -0 + 0 is +0.
    prod(i) = prod(i) + sum;
  }
}

}  // namespace

void middle_product(CDMat sty, CDMat tfac, int ncorr, CDVec vin, DVec prod, int& ierr) {
  if (ncorr <= 0) return;
  fixed_order::with_pair_count(ncorr, [&](auto count) {
    middle<decltype(count)::value>(sty, tfac, ncorr, vin, prod, ierr);
  });
}

}  // namespace kestrin

extern "C" void bmv_(const int* m, const double* sty, const double* tfac, const int* ncorr,
                     const double* vin, double* prod, int* ierr) {
  const int c = *ncorr;
  if (c <= 0) return;
  const kestrin::CDMat sty_view(sty, *m, *m, *m);
  const kestrin::CDMat tfac_view(tfac, *m, *m, *m);
  kestrin::middle_product(sty_view, tfac_view, c, kestrin::CDVec(vin, 2 * c),
                          kestrin::DVec(prod, 2 * c), *ierr);
}
