// The problems of the Python tests, solved through the C++ API, printed as
// exact bits: "status iterations evaluations f" on the first line, then x,
// every double as a C99 hexadecimal float.
//
//   kestrin_python_reference rosenbrock|quadratic N none|box|mixed MEMORY
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "kestrin/kestrin.hpp"

namespace {

// Each function's operations in the order the Python tests write them.
double rosenbrock(std::span<const double> x, std::span<double> g) {
  double f = 0.0;
  for (double& gi : g) gi = 0.0;
  for (std::size_t i = 0; i + 1 < x.size(); ++i) {
    const double t = x[i + 1] - x[i] * x[i];
    const double s = 1.0 - x[i];
    f += 100.0 * t * t + s * s;
    g[i] += -400.0 * x[i] * t - 2.0 * s;
    g[i + 1] += 200.0 * t;
  }
  return f;
}

double quadratic(std::span<const double> x, std::span<double> g) {
  double f = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double w = static_cast<double>(i + 1);
    const double d = x[i] - (static_cast<double>(i % 7) - 3.0);
    f += w * (d * d);
    g[i] = 2.0 * w * d;
  }
  return f;
}

kestrin::Bounds bounds_of(const std::string& pattern, std::size_t n) {
  kestrin::Bounds b{std::vector<double>(n, -kestrin::kInfinity),
                    std::vector<double>(n, kestrin::kInfinity)};
  for (std::size_t i = 0; i < n; ++i) {
    if (pattern == "box") {
      b.lower[i] = -1.0;
      b.upper[i] = 0.8;
    } else if (pattern == "mixed") {
      if (i % 4 == 1 || i % 4 == 2) b.lower[i] = -0.5;
      if (i % 4 == 2 || i % 4 == 3) b.upper[i] = 0.5;
    }
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s rosenbrock|quadratic N none|box|mixed MEMORY\n", argv[0]);
    return 2;
  }
  const std::string problem = argv[1];
  const auto n = static_cast<std::size_t>(std::atol(argv[2]));
  kestrin::Options options;
  options.memory = std::atoi(argv[4]);
  options.report_stream = &std::cerr;  // standard output carries the bits
  std::vector<double> x0(n);
  for (std::size_t i = 0; i < n; ++i) x0[i] = i % 2 == 0 ? -1.2 : 1.0;
  const kestrin::Objective f =
      problem == "rosenbrock" ? kestrin::Objective(rosenbrock) : kestrin::Objective(quadratic);
  const kestrin::Result r = kestrin::minimize(f, x0, bounds_of(argv[3], n), options);
  std::printf("%d %d %d %a\n", static_cast<int>(r.status), r.iterations, r.evaluations, r.f);
  for (double v : r.x) std::printf("%a\n", v);
  return 0;
}
