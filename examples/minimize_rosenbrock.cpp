// Minimizes the chained Rosenbrock function of 25 variables in a box with
// the one-call form of the C++ API, printing one progress line per iteration.
#include <iostream>
#include <kestrin/kestrin.hpp>
#include <span>
#include <vector>

double rosenbrock(std::span<const double> x, std::span<double> g) {
  double f = 0.0;
  std::fill(g.begin(), g.end(), 0.0);
  for (std::size_t i = 0; i + 1 < x.size(); ++i) {
    const double t = x[i + 1] - x[i] * x[i], s = 1.0 - x[i];
    f += 100.0 * t * t + s * s;
    g[i] += -400.0 * x[i] * t - 2.0 * s;
    g[i + 1] += 200.0 * t;
  }
  return f;
}

int main() {
  const std::size_t n = 25;
  std::vector<double> x0(n, 3.0);  // outside the box: projected
  kestrin::Bounds box = kestrin::Bounds::uniform(n, -1.0, 0.8);
  for (std::size_t i = 1; i < n; i += 2) box.lower[i] = 0.5, box.upper[i] = 2.0;

  kestrin::Options options;  // m = 5, factr = 1e7, gradtol = 1e-5
  options.on_iterate = kestrin::ProgressPrinter(std::cout);
  const kestrin::Result r = kestrin::minimize(rosenbrock, x0, box, options);
  std::cout << r.summary();
  return r.converged() ? 0 : 1;
}
