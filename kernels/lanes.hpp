// Two doubles handled as one value, every operation applied lane by lane.
//
// Each lane goes through exactly the operations a scalar loop would apply to
// it, in the same order, each rounded once (IEEE add, multiply and divide are
// the same in a vector register as in a scalar one; nothing is fused, since
// the core is built without contraction). So a loop that finishes two
// independent entries at a time gives the bits the scalar loop gives, while
// the costly divisions issue two per instruction.
#pragma once

namespace kestrin {

using Lanes2 = double __attribute__((vector_size(2 * sizeof(double))));

inline Lanes2 lanes(double a, double b) {
  return Lanes2{a, b};
}
inline Lanes2 splat(double a) {
  return Lanes2{a, a};
}

}  // namespace kestrin
