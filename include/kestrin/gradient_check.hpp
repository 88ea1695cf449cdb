// A check of a user's gradient against central differences of f.
//
//   kestrin::GradientCheck c = kestrin::check_gradient(f, x);
//   std::cout << c.summary();
//   if (!c.ok) ...
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "kestrin/problem.hpp"

namespace kestrin {

struct GradientCheckOptions {
  // Step h_i = relative_step * max(|x_i|, 1); the default, about the cube
  // root of the machine epsilon, balances truncation and rounding error of a
  // central difference.
  double relative_step = 6.0554544523933395e-06;
  // A component is wrong when its relative error exceeds this.
  double tolerance = 1e-6;
  // How many of the worst components the result lists.
  std::size_t worst_count = 5;
};

struct ComponentError {
  std::size_t index = 0;        // 0-based component
  double analytic = 0.0;        // the objective's g(index)
  double numeric = 0.0;         // the central difference
  double relative_error = 0.0;  // |analytic - numeric| / max(|analytic|, |numeric|, 1)
};

struct GradientCheck {
  bool ok = false;                    // every component within tolerance
  double max_relative_error = 0.0;    // over all components
  std::size_t wrong_components = 0;   // components beyond tolerance
  std::vector<ComponentError> worst;  // the worst ones, worst first
  std::string verdict;                // one line for a person to read
  std::string summary() const;        // verdict and a table of the worst components
};

GradientCheck check_gradient(const Objective& f, std::span<const double> x,
                             const GradientCheckOptions& options = {});

}  // namespace kestrin
