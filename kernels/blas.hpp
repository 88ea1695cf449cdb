// The BLAS level-1 routines the library calls, always with unit strides.
// Where a routine's definition names one of these calls, the call stays: the
// order of its sums is part of the library's results.
#pragma once

extern "C" {
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
void dcopy_(const int* n, const double* x, const int* incx, double* y, const int* incy);
void daxpy_(const int* n, const double* alpha, const double* x, const int* incx, double* y,
            const int* incy);
void dscal_(const int* n, const double* alpha, double* x, const int* incx);
}

namespace kestrin::blas {

inline constexpr int kUnit = 1;

// x'y over n elements.
inline double dot(int n, const double* x, const double* y) {
  return ddot_(&n, x, &kUnit, y, &kUnit);
}
// y <- x over n elements.
inline void copy(int n, const double* x, double* y) { dcopy_(&n, x, &kUnit, y, &kUnit); }
// y <- alpha * x + y over n elements.
inline void axpy(int n, double alpha, const double* x, double* y) {
  daxpy_(&n, &alpha, x, &kUnit, y, &kUnit);
}
// x <- alpha * x over n elements.
inline void scal(int n, double alpha, double* x) { dscal_(&n, &alpha, x, &kUnit); }

}  // namespace kestrin::blas
