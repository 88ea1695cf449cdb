// The level-1 vector operations of the library, with unit strides, exactly as
// the reference routines define them: every inner product is one sum started
// from zero and taken in increasing index order, an update with a zero
// multiplier returns without touching its vector (so a NaN there stays), and
// a length of zero or less does nothing (the inner product is then +0).
//
// They are the library's own: inline, internal, never exported. The results
// do not depend on whichever BLAS a process has loaded, and nothing here can
// take the place of a caller's BLAS routine.
#pragma once

namespace kestrin::level1 {

// x'y over n elements: ((0 + x1*y1) + x2*y2) + ...
inline double dot(int n, const double* x, const double* y) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum = sum + x[i] * y[i];
  return sum;
}

// y <- x over n elements, first to last.
inline void copy(int n, const double* x, double* y) {
  for (int i = 0; i < n; ++i) y[i] = x[i];
}

// y <- y + alpha * x over n elements; nothing at all when alpha is zero.
inline void axpy(int n, double alpha, const double* x, double* y) {
  if (alpha == 0.0) return;
  for (int i = 0; i < n; ++i) y[i] = y[i] + alpha * x[i];
}

// x <- alpha * x over n elements (alpha = 1 still multiplies).
inline void scal(int n, double alpha, double* x) {
  for (int i = 0; i < n; ++i) x[i] = alpha * x[i];
}

}  // namespace kestrin::level1
