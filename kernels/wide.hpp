// Four or eight doubles handled as one value (256- and 512-bit registers),
// and the choice of a pass's form by the pool's level: the plain loop, or
// the same loop with W entries at a time, each lane one entry through the
// plain loop's operations in its order (so the same bits at every level).
//
// A wide value never crosses a call that is not inlined: its passing would
// differ between targets. Loads and stores go through memcpy, and a scalar
// operand of a vector operation stands for itself in every lane.
#pragma once

#include <cstring>
#include <type_traits>

#include "parallel/dispatch.hpp"

namespace kestrin {

// W doubles as one value (the attribute needs a literal size).
template <int W>
struct WideOf;
template <>
struct WideOf<4> {
  using type = double __attribute__((vector_size(4 * sizeof(double))));
};
template <>
struct WideOf<8> {
  using type = double __attribute__((vector_size(8 * sizeof(double))));
};
template <int W>
using Wide = typename WideOf<W>::type;

// The lane count a form is built for: 1 for the plain loop.
template <int W>
using Width = std::integral_constant<int, W>;

// Whether variables v[0..W-1] are W consecutive ones, so that their entries
// load as one.
template <int W>
[[gnu::always_inline]] inline bool consecutive(const int* v) {
  bool all = true;
#pragma GCC unroll 8
  for (int l = 1; l < W; ++l) all = all & (v[l] == v[0] + l);
  return all;
}

// Entries v[0..W-1] of a vector (anything with at(i) and (i)): one load
// when they are consecutive, lane by lane otherwise.
template <int W, class Vector>
[[gnu::always_inline]] inline void load_entries(Wide<W>& r, const Vector& a, const int* v,
                                                bool together) {
  if (together) {
    std::memcpy(&r, a.at(v[0]), sizeof r);
  } else {
    double lane[W];
#pragma GCC unroll 8
    for (int l = 0; l < W; ++l) lane[l] = a(v[l]);
    std::memcpy(&r, lane, sizeof r);
  }
}

// Rows v[0..W-1] of column c of a column-major matrix, the same way.
template <int W, class Matrix>
[[gnu::always_inline]] inline void load_rows(Wide<W>& r, const Matrix& a, const int* v, int c,
                                             bool together) {
  if (together) {
    std::memcpy(&r, a.at(v[0], c), sizeof r);
  } else {
    double lane[W];
#pragma GCC unroll 8
    for (int l = 0; l < W; ++l) lane[l] = a(v[l], c);
    std::memcpy(&r, lane, sizeof r);
  }
}

// The entry points of the wide forms: body(Width<W>{}) compiled for the
// instruction set of W lanes. `body` must be inlined into them (a lambda
// marked always_inline), so that its code is built for that set.
template <class Body>
KESTRIN_TARGET_AVX2 void run_avx2(const Body& body) {
  body(Width<4>{});
}
template <class Body>
KESTRIN_TARGET_AVX512 void run_avx512(const Body& body) {
  body(Width<8>{});
}

// body(Width<W>{}) at the width of `level`: 8 with AVX-512, 4 with AVX2, 1
// (the plain loop, built for the baseline) otherwise.
template <class Body>
void at_level(parallel::Level level, const Body& body) {
  switch (level) {
    case parallel::Level::kAvx512:
      run_avx512(body);
      return;
    case parallel::Level::kAvx2:
      run_avx2(body);
      return;
    case parallel::Level::kBaseline:
      break;
  }
  body(Width<1>{});
}

}  // namespace kestrin
