// Objectives shared by test programs that must see the same bits from them.
#pragma once

namespace kestrin::testing {

// Chained Rosenbrock over n variables, f returned and the gradient written
// to g; with one variable a quartic plus a quadratic about 0.5, so that n = 1
// still has a minimizer away from the start. Only + - * /, so that nothing
// depends on the math library.
inline double chained_rosenbrock(int n, const double* x, double* g) {
  double f = 0.0;
  for (int i = 0; i < n; ++i) g[i] = 0.0;
  for (int i = 0; i + 1 < n; ++i) {
    const double t = x[i + 1] - x[i] * x[i];
    const double s = 1.0 - x[i];
    f += 100.0 * t * t + s * s;
    g[i] += -400.0 * x[i] * t - 2.0 * s;
    g[i + 1] += 200.0 * t;
  }
  if (n == 1) {
    const double s = x[0] - 0.5;
    f = 50.0 * s * s * s * s + s * s;
    g[0] = 200.0 * s * s * s + 2.0 * s;
  }
  return f;
}

}  // namespace kestrin::testing
