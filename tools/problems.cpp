#include "tools/problems.hpp"

#include <algorithm>
#include <stdexcept>

#include "tools/rosenbrock.hpp"

namespace kestrin::tools {
namespace {

// Weights 1, 2, 3, 4, 1, 2, ...: a condition number of 4 at every n.
double quadratic_weight(std::size_t i) {
  return static_cast<double>(i % 4 + 1);
}

// sum_i w(i) (x(i) - 1)^2
double weighted_quadratic(std::span<const double> x, std::span<double> g) {
  double f = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double w = quadratic_weight(i);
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
       "extended Rosenbrock (independent pairs), odd variables in [-1, 0.8], even ones in "
       "[0.5, 2], start (0.5, 2, 0.5, 2, ...); answer x(odd) = 0.8, x(even) = 0.64"},
      {"rosenbrock",
       "extended Rosenbrock without bounds, start (-1.2, 1, -1.2, 1, ...); answer x = 1"},
      {"quadratic",
       "sum of w(i) (x(i) - 1)^2, weights 1, 2, 3, 4 repeating, x(i) <= 0.5 for even i, "
       "start 0; answer x(odd) = 1, x(even) = 0.5"},
  };
  return list;
}

BuiltinProblem make_problem(const std::string& name, int n) {
  const std::size_t size = static_cast<std::size_t>(n);
  BuiltinProblem p;
  // Variable i (0-based) is "odd" in the 1-based numbering when i is even.
  auto odd = [](std::size_t i) { return i % 2 == 0; };
  p.answer.resize(size);
  if (name == "bounded-rosenbrock") {
    // A start inside the box that needs a few iterations: x(even) on its
    // upper bound.
    p.x0.resize(size);
    for (std::size_t i = 0; i < size; ++i) p.x0[i] = odd(i) ? 0.5 : 2.0;
    p.bounds = Bounds::uniform(size, -1.0, 0.8);
    for (std::size_t i = 1; i < size; i += 2) {
      p.bounds.lower[i] = 0.5;
      p.bounds.upper[i] = 2.0;
    }
    p.f = extended_rosenbrock;
    // Each pair: x(2k-1) = 0.8 at its upper bound (f falls towards 1 along
    // the valley x(2k) = x(2k-1)^2), x(2k) = 0.64 inside [0.5, 2]; each pair
    // and a lone last variable contribute 0.2^2.
    for (std::size_t i = 0; i < size; ++i) p.answer[i] = odd(i) ? 0.8 : 0.64;
    const std::size_t terms = (size + 1) / 2;  // the pairs and a lone last variable
    p.f_answer = 0.04 * static_cast<double>(terms);
  } else if (name == "rosenbrock") {
    p.x0.resize(size);
    for (std::size_t i = 0; i < size; ++i) p.x0[i] = odd(i) ? -1.2 : 1.0;
    p.f = extended_rosenbrock;
    p.answer.assign(size, 1.0);
  } else if (name == "quadratic") {
    p.x0.assign(size, 0.0);
    p.bounds.upper.assign(size, kInfinity);
    for (std::size_t i = 1; i < size; i += 2) p.bounds.upper[i] = 0.5;
    p.f = weighted_quadratic;
    for (std::size_t i = 0; i < size; ++i) {
      p.answer[i] = odd(i) ? 1.0 : 0.5;
      if (!odd(i)) p.f_answer += quadratic_weight(i) * 0.25;
    }
  } else {
    throw std::invalid_argument("unknown problem " + name);
  }
  return p;
}

}  // namespace kestrin::tools
