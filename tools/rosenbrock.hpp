// The extended Rosenbrock function, shared by kestrin-solve's built-in
// problems and the bench so that both evaluate the same bits.
#pragma once

#include <cstddef>
#include <span>

namespace kestrin::tools {

// Sum over the pairs (x(2k-1), x(2k)) of 100 (x(2k) - x(2k-1)^2)^2 +
// (1 - x(2k-1))^2, and (1 - x(n))^2 for the last variable of an odd n; f
// returned, g written. The pairs are independent, so the number of
// iterations does not grow with n (in the chained form, where every variable
// is coupled to the next, it grows like n).
inline double extended_rosenbrock(std::span<const double> x, std::span<double> g) {
  double f = 0.0;
  const std::size_t n = x.size();
  std::size_t i = 0;
  for (; i + 1 < n; i += 2) {
    const double t = x[i + 1] - x[i] * x[i];
    const double s = 1.0 - x[i];
    f += 100.0 * t * t + s * s;
    g[i] = -400.0 * x[i] * t - 2.0 * s;
    g[i + 1] = 200.0 * t;
  }
  if (i < n) {
    const double s = 1.0 - x[i];
    f += s * s;
    g[i] = -2.0 * s;
  }
  return f;
}

}  // namespace kestrin::tools
