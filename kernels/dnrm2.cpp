// Euclidean norm of vec(1), vec(1 + istep), ... up to index nlast, in two
// passes scaled by the largest magnitude so that no square can overflow.
// The first argument is the highest index that may be visited, not a count:
// this is not the BLAS routine of the same name.

#include <cmath>

#include "kernels/kernels.hpp"
#include "kestrin_module.h"

namespace kestrin {

namespace {

// The visited indices 1, 1 + step, ... up to and including `last`.
struct Visit {
  int last = 0;  // 0: nothing is visited
  int step = 1;
};

Visit visited(int nlast, int istep) {
  // istep = 0 has no defined count: nothing is read and the norm is 0.
  if (istep == 0) return {};
  if (istep > 0) return {nlast < 1 ? 0 : nlast, istep};
  // A negative step runs downward from element 1 and the vector has nothing
  // below it: element 1 alone is visited when nlast <= 1 (for nlast < 1 the
  // further indices lie outside the vector and are not read), none otherwise.
  return {nlast > 1 ? 0 : 1, 1};
}

// Calls f(index) for every visited index in increasing order. The index runs
// in 64 bits: the step past `last` may exceed the range of int.
template <class F>
void for_each_visited(const Visit& visit, F f) {
  for (long long i = 1; i <= visit.last; i += visit.step) f(static_cast<int>(i));
}

}  // namespace

double scaled_norm2(int nlast, const double* vec, int istep) {
  const Visit visit = visited(nlast, istep);
  if (visit.last == 0) return 0.0;
  const CDVec v(vec, visit.last);

  double scale = 0.0;
  for_each_visited(visit, [&](int i) {
    const double a = std::fabs(v(i));
    // A NaN never replaces the scale.
    if (a > scale) scale = a;
  });
  if (scale == 0.0) return 0.0;

  double sum = 0.0;
  for_each_visited(visit, [&](int i) {
    const double q = v(i) / scale;
    sum = sum + q * q;
  });
  return scale * std::sqrt(sum);
}

}  // namespace kestrin

extern "C" double dnrm2_(const int* nlast, const double* vec, const int* istep) {
  return kestrin::scaled_norm2(*nlast, vec, *istep);
}
