// A C++ program on the installed C++ API, compiled with the compiler's default
// language standard (the package's usage requirements must bring C++20), that
// also uses LAPACK: minimizes a bounded least-squares problem and checks the
// program's own LAPACK results.
#include <cmath>
#include <cstdio>
#include <kestrin/kestrin.hpp>
#include <span>
#include <vector>

#include "svd_check.h"

int main() {
  // sum_i (x(i) - c(i))^2 on [0, 1]^3, c = (2, -1, 0.5): solution (1, 0, 0.5).
  const std::vector<double> c{2.0, -1.0, 0.5};
  auto f = [&c](std::span<const double> x, std::span<double> g) {
    double sum = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      sum += (x[i] - c[i]) * (x[i] - c[i]);
      g[i] = 2.0 * (x[i] - c[i]);
    }
    return sum;
  };
  kestrin::Options options;
  options.gradtol = 1e-10;
  const kestrin::Result r = kestrin::minimize(f, std::vector<double>{0.5, 0.5, 0.0},
                                              kestrin::Bounds::uniform(3, 0, 1), options);
  const bool solved = r.converged() && std::abs(r.x[0] - 1.0) <= 1e-8 && std::abs(r.x[1]) <= 1e-8 &&
                      std::abs(r.x[2] - 0.5) <= 1e-8;
  std::printf("cpp consumer: x = %.17g %.17g %.17g: %s\n", r.x[0], r.x[1], r.x[2],
              solved ? "solved" : "NOT SOLVED");
  return svd_check() != 0 || !solved ? 1 : 0;
}
