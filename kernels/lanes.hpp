// Two doubles handled as one value, every operation applied lane by lane.
//
// Each lane goes through exactly the operations a scalar loop would apply to
// it, in the same order, each rounded once (IEEE add, multiply and divide are
// the same in a vector register as in a scalar one; nothing is fused, since
// the core is built without contraction). So a loop that finishes two
// independent entries at a time gives the bits the scalar loop gives, while
// the costly divisions issue two per instruction.
#pragma once

#include <cstring>

namespace kestrin {

using Lanes2 = double __attribute__((vector_size(2 * sizeof(double))));

inline Lanes2 lanes(double a, double b) {
  return Lanes2{a, b};
}
inline Lanes2 splat(double a) {
  return Lanes2{a, a};
}
// The two consecutive doubles at p.
inline Lanes2 load2(const double* p) {
  Lanes2 r;
  std::memcpy(&r, p, sizeof r);
  return r;
}
// Stores r at p and p + 1.
inline void store2(double* p, Lanes2 r) {
  std::memcpy(p, &r, sizeof r);
}
// Entries v0 and v1 of a vector (anything with at(i) and (i)), and their
// store, one access each when they are consecutive.
template <class Vector>
[[gnu::always_inline]] inline Lanes2 entries2(const Vector& a, int v0, int v1) {
  return v1 == v0 + 1 ? load2(a.at(v0)) : lanes(a(v0), a(v1));
}
template <class Vector>
[[gnu::always_inline]] inline void put_entries2(const Vector& a, int v0, int v1, Lanes2 r) {
  if (v1 == v0 + 1) {
    store2(a.at(v0), r);
  } else {
    a(v0) = r[0];
    a(v1) = r[1];
  }
}
// a where x < y, b otherwise (also when x or y is NaN), chosen without a
// branch: for choices that follow the sign of a gradient, which changes from
// one variable to the next in no pattern a branch predictor could learn. The
// bits of the chosen value pass unchanged.
inline double pick_if_less(double x, double y, double a, double b) {
  const auto less = splat(x) < splat(y);
  return (less ? splat(a) : splat(b))[0];
}
// Rows v0 and v1 of column c of a column-major matrix (anything with at(i, j)
// and (i, j)): one load when they are consecutive, as in a free list that
// runs through consecutive variables, two otherwise.
template <class Matrix>
[[gnu::always_inline]] inline Lanes2 rows2(const Matrix& a, int v0, int v1, int c) {
  return v1 == v0 + 1 ? load2(a.at(v0, c)) : lanes(a(v0, c), a(v1, c));
}

}  // namespace kestrin
