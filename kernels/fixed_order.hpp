// The dense kernels on the small matrices of the pairs (orders up to 2m) with
// the order known at compile time: the same operations in the same order as
// the loops of dpofa.cpp and dtrsl.cpp, each rounded once, with every entry
// kept in a register between its uses. The loops store each entry of the
// solution or of the factor and load it again for the next inner product, and
// at the orders of a few pairs that store-and-reload and the loop control are
// most of a solve's time; here a solve is one straight chain of its divisions
// and the inner products around them.
//
// Where two NaNs meet in an addition or a product, which one comes out
// depends on the order in which the compiled code holds the operands, not on
// the arithmetic; the loops' and these kernels' may differ there. A NaN, once
// made or read, reaches the written result (no operation here drops one), so
// a kernel that ends with a NaN in its result puts back what it was given and
// returns kMetNaN, and the caller takes the loop instead: bit for bit the
// loop's result either way.
//
// Only for operands that do not overlap in memory (the callers check): the
// loops read each entry as it is when they reach it, a copy in registers as it
// was at the start.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "kernels/lanes.hpp"

namespace kestrin::fixed_order {

// The largest orders with a kernel of their own (2m at m = 10, m up to 20);
// larger ones take the loops.
inline constexpr int kMaxSolveOrder = 20;
inline constexpr int kMaxFactorOrder = 20;

// Element (i, j), 0-based, of a column-major matrix of leading dimension ld.
inline std::ptrdiff_t at(int i, int j, std::ptrdiff_t ld) {
  return static_cast<std::ptrdiff_t>(i) + static_cast<std::ptrdiff_t>(j) * ld;
}

// Whether the n entries at b lie apart from every entry of the order x order
// block of r (its columns at the leading dimension ld), so that reading r as
// it was at the start is reading it as the loops do.
inline bool apart(const double* r, std::ptrdiff_t ld, int order, const double* b, int n) {
  const auto r_first = reinterpret_cast<std::uintptr_t>(r);
  const auto r_end = reinterpret_cast<std::uintptr_t>(r + at(order - 1, order - 1, ld) + 1);
  const auto b_first = reinterpret_cast<std::uintptr_t>(b);
  const auto b_end = reinterpret_cast<std::uintptr_t>(b + n);
  return b_end <= r_first || r_end <= b_first;
}

// Whether any of the values is a NaN.
template <std::size_t L>
bool any_nan(const std::array<double, L>& v) {
  bool nan = false;
#pragma GCC unroll 32
  for (std::size_t i = 0; i < L; ++i) nan = nan || v[i] != v[i];
  return nan;
}

// What a kernel returns when it met a NaN and left its operands as they were.
inline constexpr int kMetNaN = -1;

// The first k with r(k, k) exactly 0 (a NaN is not), or 0.
template <int N>
int zero_diagonal(const double* r, std::ptrdiff_t ld) {
  int first = 0;
#pragma GCC unroll 32
  for (int k = N; k >= 1; --k) {
    if (r[at(k - 1, k - 1, ld)] == 0.0) first = k;
  }
  return first;
}

// The solution into b and 0, unless it holds a NaN (kMetNaN, b as it was).
template <std::size_t N>
int store_unless_nan(const std::array<double, N>& x, double* b) {
  if (any_nan(x)) return kMetNaN;
#pragma GCC unroll 32
  for (std::size_t i = 0; i < N; ++i) b[i] = x[i];
  return 0;
}

// The solves return as dtrsl_ does (0, or the first k with r(k, k) exactly
// 0 and b untouched), or kMetNaN.
//
// R' x = b, R upper: b(1) / r(1, 1), then for j = 2..N
// (b(j) - ((0 + r(1, j) b(1)) + ... + r(j-1, j) b(j-1))) / r(j, j).
template <int N>
int solve_upper_transposed(const double* r, std::ptrdiff_t ld, double* b) {
  if (const int k = zero_diagonal<N>(r, ld); k != 0) return k;
  std::array<double, N> x;
#pragma GCC unroll 32
  for (int i = 0; i < N; ++i) x[i] = b[i];
  x[0] = x[0] / r[0];
#pragma GCC unroll 32
  for (int j = 1; j < N; ++j) {
    double sum = 0.0;
#pragma GCC unroll 32
    for (int k = 0; k < j; ++k) sum = sum + r[at(k, j, ld)] * x[k];
    x[j] = (x[j] - sum) / r[at(j, j, ld)];
  }
  return store_unless_nan(x, b);
}

// R' x = b for two right-hand sides b1 and b2 at once, each in one lane of
// a register pair: every lane takes exactly the operations of
// solve_upper_transposed, so that the divisions of the two solves issue
// together (lanes.hpp). Returns as two solves would when both return the
// same (0, or the first zero diagonal entry, both b untouched), or kMetNaN
// with both b untouched.
template <int N>
int solve_upper_transposed_pair(const double* r, std::ptrdiff_t ld, double* b1, double* b2) {
  if (const int k = zero_diagonal<N>(r, ld); k != 0) return k;
  std::array<Lanes2, N> x;
#pragma GCC unroll 32
  for (int i = 0; i < N; ++i) x[i] = lanes(b1[i], b2[i]);
  x[0] = x[0] / splat(r[0]);
#pragma GCC unroll 32
  for (int j = 1; j < N; ++j) {
    Lanes2 sum = splat(0.0);
#pragma GCC unroll 32
    for (int k = 0; k < j; ++k) sum = sum + splat(r[at(k, j, ld)]) * x[k];
    x[j] = (x[j] - sum) / splat(r[at(j, j, ld)]);
  }
  bool nan = false;
#pragma GCC unroll 32
  for (int i = 0; i < N; ++i) nan = nan || x[i][0] != x[i][0] || x[i][1] != x[i][1];
  if (nan) return kMetNaN;
#pragma GCC unroll 32
  for (int i = 0; i < N; ++i) {
    b1[i] = x[i][0];
    b2[i] = x[i][1];
  }
  return 0;
}

// R x = b, R upper: b(N) / r(N, N), then for j = N-1..1 the column j+1 of R
// times -b(j+1) added to b(1..j) (not at all when b(j+1) is zero, as axpy
// does), and b(j) / r(j, j).
template <int N>
int solve_upper(const double* r, std::ptrdiff_t ld, double* b) {
  if (const int k = zero_diagonal<N>(r, ld); k != 0) return k;
  std::array<double, N> x;
#pragma GCC unroll 32
  for (int i = 0; i < N; ++i) x[i] = b[i];
  x[N - 1] = x[N - 1] / r[at(N - 1, N - 1, ld)];
#pragma GCC unroll 32
  for (int j = N - 2; j >= 0; --j) {
    const double alpha = -x[j + 1];
    if (alpha != 0.0) {
#pragma GCC unroll 32
      for (int i = 0; i <= j; ++i) x[i] = x[i] + alpha * r[at(i, j + 1, ld)];
    }
    x[j] = x[j] / r[at(j, j, ld)];
  }
  return store_unless_nan(x, b);
}

// The factor of the packed upper triangle r in place, as cholesky_upper's
// loop does it; returns 0 or the 1-based column whose pivot is <= 0.
template <int N>
[[gnu::always_inline]] inline int factor_in_place(std::array<double, N*(N + 1) / 2>& r) {
#pragma GCC unroll 32
  for (int j = 0; j < N; ++j) {
    double* col = &r[j * (j + 1) / 2];
    double s = 0.0;
#pragma GCC unroll 32
    for (int k = 0; k < j; ++k) {
      const double* ck = &r[k * (k + 1) / 2];
      double dot = 0.0;
#pragma GCC unroll 32
      for (int i = 0; i < k; ++i) dot = dot + ck[i] * col[i];
      double t = col[k] - dot;
      t = t / ck[k];
      col[k] = t;
      s = s + t * t;
    }
    s = col[j] - s;
    if (s <= 0.0) return j + 1;
    col[j] = std::sqrt(s);
  }
  return 0;
}

// The upper Cholesky factor of the leading N x N block of a, column by
// column; returns 0, or the 1-based column whose pivot is <= 0, with the
// columns before it factored and its entries above the diagonal formed (as
// the loop leaves them), or kMetNaN.
template <int N>
int cholesky_upper(double* a, std::ptrdiff_t ld) {
  // Column j's upper part at r[j (j + 1) / 2 + i], i <= j.
  std::array<double, N*(N + 1) / 2> r;
#pragma GCC unroll 32
  for (int j = 0; j < N; ++j) {
#pragma GCC unroll 32
    for (int i = 0; i <= j; ++i) r[j * (j + 1) / 2 + i] = a[at(i, j, ld)];
  }
  const int info = factor_in_place<N>(r);
  if (any_nan(r)) return kMetNaN;
  // The entries the loop writes: the columns before a failed one, and that
  // column's entries above its diagonal.
  const int columns = info == 0 ? N : info - 1;
#pragma GCC unroll 32
  for (int j = 0; j < N; ++j) {
    const int rows = j < columns ? j + 1 : (j == columns ? j : 0);
#pragma GCC unroll 32
    for (int i = 0; i < rows; ++i) a[at(i, j, ld)] = r[j * (j + 1) / 2 + i];
  }
  return info;
}

// fn(std::integral_constant<int, N>{}) for order N in 1..kMaxPairsUnrolled,
// fn(std::integral_constant<int, 0>{}) otherwise: the routines on the pairs'
// small matrices take their number of pairs at compile time, 0 meaning "at
// run time".
inline constexpr int kMaxPairsUnrolled = 20;

template <class Fn, int... I>
decltype(auto) with_pair_count_of(int order, Fn& fn, std::integer_sequence<int, I...>) {
  using Result = decltype(fn(std::integral_constant<int, 0>{}));
  if constexpr (std::is_void_v<Result>) {
    const bool done = ((order == I + 1 && (fn(std::integral_constant<int, I + 1>{}), true)) || ...);
    if (!done) fn(std::integral_constant<int, 0>{});
  } else {
    Result r{};
    const bool done =
        ((order == I + 1 && (r = fn(std::integral_constant<int, I + 1>{}), true)) || ...);
    if (!done) r = fn(std::integral_constant<int, 0>{});
    return r;
  }
}

template <class Fn>
decltype(auto) with_pair_count(int order, Fn&& fn) {
  return with_pair_count_of(order, fn, std::make_integer_sequence<int, kMaxPairsUnrolled>{});
}

// A table of Kernel<1>::fn .. Kernel<count>::fn, indexed by order - 1.
template <class Fn, template <int> class Kernel, int... I>
constexpr std::array<Fn, sizeof...(I)> table(std::integer_sequence<int, I...>) {
  return {Kernel<I + 1>::fn...};
}

template <int N>
struct UpperTransposed {
  static constexpr int (*fn)(const double*, std::ptrdiff_t, double*) = solve_upper_transposed<N>;
};
template <int N>
struct Upper {
  static constexpr int (*fn)(const double*, std::ptrdiff_t, double*) = solve_upper<N>;
};
template <int N>
struct Cholesky {
  static constexpr int (*fn)(double*, std::ptrdiff_t) = cholesky_upper<N>;
};

using SolveFn = int (*)(const double*, std::ptrdiff_t, double*);
using FactorFn = int (*)(double*, std::ptrdiff_t);

inline constexpr auto kUpperTransposed =
    table<SolveFn, UpperTransposed>(std::make_integer_sequence<int, kMaxSolveOrder>{});
inline constexpr auto kUpper =
    table<SolveFn, Upper>(std::make_integer_sequence<int, kMaxSolveOrder>{});
inline constexpr auto kCholesky =
    table<FactorFn, Cholesky>(std::make_integer_sequence<int, kMaxFactorOrder>{});

}  // namespace kestrin::fixed_order
