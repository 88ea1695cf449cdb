// Dense kernels on column-major matrices: Cholesky factor, triangular solve,
// scaled two-norm.
#pragma once

#include "base/views.hpp"

namespace kestrin {

// dpofa_: factors the symmetric positive definite matrix whose upper triangle
// is given in the leading `order` x `order` block of a as R'R, R upper
// triangular, in place. Returns 0, or the first column whose pivot is <= 0.
int cholesky_upper(DMat a, int order);

// dtrsl_: solves with the triangle of t chosen by `mode` (units digit: upper
// when nonzero; tens digit: transposed when nonzero). Returns 0, or the first
// index k with t(k, k) exactly 0 (rhs untouched then).
int triangular_solve(CDMat t, int order, DVec rhs, int mode);

// dnrm2_: Euclidean norm of vec(1), vec(1 + istep), ... up to index nlast,
// scaled by the largest magnitude.
double scaled_norm2(int nlast, const double* vec, int istep);

// Solve modes used by the library on an upper factor R.
inline constexpr int kSolveUpperTransposed = 11;  // R' x = b
inline constexpr int kSolveUpper = 1;             // R x = b

}  // namespace kestrin
