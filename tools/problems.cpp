#include "tools/problems.hpp"

#include <algorithm>
#include <stdexcept>

namespace kestrin::tools {
namespace {

// sum_{i=1}^{n-1} 100 (x(i+1) - x(i)^2)^2 + (1 - x(i))^2
double chained_rosenbrock(std::span<const double> x, std::span<double> g) {
  double f = 0.0;
  std::fill(g.begin(), g.end(), 0.0);
  for (std::size_t i = 0; i + 1 < x.size(); ++i) {
    const double t = x[i + 1] - x[i] * x[i];
    const double s = 1.0 - x[i];
    f += 100.0 * t * t + s * s;
    g[i] += -400.0 * x[i] * t - 2.0 * s;
    g[i + 1] += 200.0 * t;
  }
  return f;
}

// sum_{i=1}^{n} i (x(i) - 1)^2
double weighted_quadratic(std::span<const double> x, std::span<double> g) {
  double f = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double w = static_cast<double>(i + 1);
    const double d = x[i] - 1.0;
    f += w * d * d;
    g[i] = 2.0 * w * d;
  }
  return f;
}

}  // namespace

const std::vector<ProblemInfo>& problem_list() {
  static const std::vector<ProblemInfo> list = {
      {"bounded-rosenbrock",
       "chained Rosenbrock, odd variables in [-1, 0.8], even ones in [0.5, 2], start 3"},
      {"rosenbrock", "chained Rosenbrock without bounds, start (-1.2, 1, -1.2, 1, ...)"},
      {"quadratic", "sum of i (x(i) - 1)^2, x(i) <= 0.5 for even i, start 0"},
  };
  return list;
}

BuiltinProblem make_problem(const std::string& name, int n) {
  const std::size_t size = static_cast<std::size_t>(n);
  BuiltinProblem p;
  if (name == "bounded-rosenbrock") {
    p.x0.assign(size, 3.0);
    p.bounds = Bounds::uniform(size, -1.0, 0.8);
    for (std::size_t i = 1; i < size; i += 2) {
      p.bounds.lower[i] = 0.5;
      p.bounds.upper[i] = 2.0;
    }
    p.f = chained_rosenbrock;
  } else if (name == "rosenbrock") {
    p.x0.resize(size);
    for (std::size_t i = 0; i < size; ++i) p.x0[i] = i % 2 == 0 ? -1.2 : 1.0;
    p.f = chained_rosenbrock;
  } else if (name == "quadratic") {
    p.x0.assign(size, 0.0);
    p.bounds.upper.assign(size, kInfinity);
    for (std::size_t i = 1; i < size; i += 2) p.bounds.upper[i] = 0.5;
    p.f = weighted_quadratic;
  } else {
    throw std::invalid_argument("unknown problem " + name);
  }
  return p;
}

}  // namespace kestrin::tools
