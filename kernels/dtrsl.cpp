// Solution of one triangular system T x = b or T' x = b, T upper or lower,
// with the right-hand side overwritten by the solution.

#include "kernels/fixed_order.hpp"
#include "kernels/kernels.hpp"
#include "kernels/level1.hpp"
#include "kestrin_module.h"

namespace kestrin {

namespace {

// The non-transposed solves update the rest of b by a column of T as soon as
// one entry of x is known; the transposed ones form one inner product per
// entry. Every division is by the diagonal entry itself, never a reciprocal.

void solve_lower(CDMat t, int n, DVec b) {
  b(1) = b(1) / t(1, 1);
  for (int j = 2; j <= n; ++j) {
    level1::axpy(n - j + 1, -b(j - 1), t.at(j, j - 1), b.at(j));
    b(j) = b(j) / t(j, j);
  }
}

void solve_upper(CDMat t, int n, DVec b) {
  b(n) = b(n) / t(n, n);
  for (int j = n - 1; j >= 1; --j) {
    level1::axpy(j, -b(j + 1), t.at(1, j + 1), b.at(1));
    b(j) = b(j) / t(j, j);
  }
}

void solve_lower_transposed(CDMat t, int n, DVec b) {
  b(n) = b(n) / t(n, n);
  for (int j = n - 1; j >= 1; --j) {
    b(j) = b(j) - level1::dot(n - j, t.at(j + 1, j), b.at(j + 1));
    b(j) = b(j) / t(j, j);
  }
}

void solve_upper_transposed(CDMat t, int n, DVec b) {
  b(1) = b(1) / t(1, 1);
  for (int j = 2; j <= n; ++j) {
    b(j) = b(j) - level1::dot(j - 1, t.at(1, j), b.at(1));
    b(j) = b(j) / t(j, j);
  }
}

}  // namespace

int triangular_solve(CDMat t, int order, DVec rhs, int mode) {
  // An empty system has nothing to check and nothing to solve.
  if (order < 1) return 0;
  // C++ remainder and quotient truncate toward zero, so a negative mode reads
  // as its absolute value and digits above the tens are ignored.
  const bool upper = mode % 10 != 0;
  const bool transposed = (mode % 100) / 10 != 0;
  // The solves with the factors of the pairs' matrices, at their orders: a
  // kernel checks the diagonal as below, and one that meets a NaN leaves rhs
  // as it was, for the loop.
  if (upper && order <= fixed_order::kMaxSolveOrder && t.ld() >= order &&
      fixed_order::apart(t.data(), t.ld(), order, rhs.data(), order)) {
    const auto& kernel = transposed ? fixed_order::kUpperTransposed : fixed_order::kUpper;
    const int info = kernel[order - 1](t.data(), t.ld(), rhs.data());
    if (info != fixed_order::kMetNaN) return info;
  }
  for (int k = 1; k <= order; ++k) {
    // Only an exact zero counts; a NaN diagonal entry does not.
    if (t(k, k) == 0.0) return k;
  }
  if (upper) {
    if (transposed) {
      solve_upper_transposed(t, order, rhs);
    } else {
      solve_upper(t, order, rhs);
    }
  } else {
    if (transposed) {
      solve_lower_transposed(t, order, rhs);
    } else {
      solve_lower(t, order, rhs);
    }
  }
  return 0;
}

}  // namespace kestrin

extern "C" void dtrsl_(const double* tmat, const int* ldim, const int* nord, double* rhs,
                       const int* mode, int* ierr) {
  const int ld = *ldim < 0 ? 0 : *ldim;
  const int order = *nord < 0 ? 0 : *nord;
  *ierr = kestrin::triangular_solve(kestrin::CDMat(tmat, ld, order, order), order,
                                    kestrin::DVec(rhs, order), *mode);
}
