// Objectives shared by test programs that must see the same bits from them.
// The tests, the guard-page and fuzz drivers, the repro digest and the A/B
// comparator evaluate the chained Rosenbrock function here, so that their
// runs see the same bits.
#pragma once

#include <cstddef>

namespace kestrin::testing {

// Chained Rosenbrock over n variables,
//   f(x) = sum_{i=1}^{n-1} 100 (x(i+1) - x(i)^2)^2 + (1 - x(i))^2,
// f returned and the gradient written to g (f = 0 and g = 0 for n <= 1).
// Only + - * /, so that nothing depends on the math library.
inline double chained_rosenbrock_sum(std::size_t n, const double* x, double* g) {
  double f = 0.0;
  for (std::size_t i = 0; i < n; ++i) g[i] = 0.0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double t = x[i + 1] - x[i] * x[i];
    const double s = 1.0 - x[i];
    f += 100.0 * t * t + s * s;
    g[i] += -400.0 * x[i] * t - 2.0 * s;
    g[i + 1] += 200.0 * t;
  }
  return f;
}

// The same, but with one variable a quartic plus a quadratic about 0.5, so
// that n = 1 still has a minimizer away from the start.
inline double chained_rosenbrock_any_n(int n, const double* x, double* g) {
  double f = chained_rosenbrock_sum(n > 0 ? static_cast<std::size_t>(n) : 0, x, g);
  if (n == 1) {
    const double s = x[0] - 0.5;
    f = 50.0 * s * s * s * s + s * s;
    g[0] = 200.0 * s * s * s + 2.0 * s;
  }
  return f;
}

}  // namespace kestrin::testing
