// Cholesky factorization of a symmetric positive definite matrix, upper form:
// A = R'R with R upper triangular, column by column from left to right.

#include <cmath>

#include "kernels/fixed_order.hpp"
#include "kernels/kernels.hpp"
#include "kernels/level1.hpp"
#include "kestrin_module.h"

namespace kestrin {

int cholesky_upper(DMat a, int order) {
  // The factors of the pairs' matrices, at their orders; entries that share
  // memory (a leading dimension below the order) take the loop, and so does
  // a matrix with which the kernel met a NaN (it leaves a as it was).
  if (order >= 1 && order <= fixed_order::kMaxFactorOrder && a.ld() >= order) {
    const int info = fixed_order::kCholesky[order - 1](a.data(), a.ld());
    if (info != fixed_order::kMetNaN) return info;
  }
  for (int j = 1; j <= order; ++j) {
    double s = 0.0;
    for (int k = 1; k <= j - 1; ++k) {
      // Row k of R'R against column j: the part already known is r(1..k-1, k)
      // times r(1..k-1, j), both held in place above the diagonal.
      double t = a(k, j) - level1::dot(k - 1, a.at(1, k), a.at(1, j));
      t = t / a(k, k);
      a(k, j) = t;
      s = s + t * t;
    }
    s = a(j, j) - s;
    // A zero pivot fails like a negative one; a NaN pivot does not fail.
    if (s <= 0.0) return j;
    a(j, j) = std::sqrt(s);
  }
  return 0;
}

}  // namespace kestrin

extern "C" void dpofa_(double* amat, const int* ldim, const int* nord, int* ierr) {
  const int ld = *ldim < 0 ? 0 : *ldim;
  const int order = *nord;
  if (order <= 0) {
    *ierr = 0;
    return;
  }
  *ierr = kestrin::cholesky_upper(kestrin::DMat(amat, ld, order, order), order);
}
