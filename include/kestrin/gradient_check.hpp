// A check of a user's gradient against central differences of f.
//
//   kestrin::GradientCheck c = kestrin::check_gradient(f, x);
//   std::cout << c.summary();
//   if (!c.ok) ...
//
// Each checked component costs two evaluations of f (and the check one more
// at x), so a full check of n variables is 2n + 1 evaluations; set
// GradientCheckOptions::components to check a few of a large problem.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "kestrin/problem.hpp"

namespace kestrin {

// How check_gradient() differences and judges the gradient.
struct GradientCheckOptions {
  // Step h_i = relative_step * max(|x_i|, 1); the default, about the cube
  // root of the machine epsilon, balances truncation and rounding error of a
  // central difference.
  double relative_step = 6.0554544523933395e-06;
  // A component is wrong when its relative error exceeds this (and its
  // error exceeds what rounding in f can explain, see function_precision).
  double tolerance = 1e-6;
  // How many of the worst components the result lists.
  std::size_t worst_count = 5;
  // The relative rounding error assumed in each value of f. A difference
  // (f(x + h e_i) - f(x - h e_i)) / 2h carries an error of up to
  // function_precision * (|f(x + h e_i)| + |f(x - h e_i)|) / 2h from it; a
  // component is called wrong only when it misses by more than that. The
  // default allows a few hundred units in the last place (a sum of many
  // terms).
  double function_precision = 1e-13;
  // The 0-based components to check; empty: every component.
  std::vector<std::size_t> components;
};

// One checked component of the gradient.
struct ComponentError {
  std::size_t index = 0;        // 0-based component
  double analytic = 0.0;        // the objective's g(index)
  double numeric = 0.0;         // the central difference
  double relative_error = 0.0;  // |analytic - numeric| / max(|analytic|, |numeric|, 1);
                                // +inf when a value involved is not finite
  double rounding = 0.0;        // the part of |analytic - numeric| rounding in f can explain
  bool wrong = false;           // beyond tolerance and beyond rounding
};

// What check_gradient() found.
struct GradientCheck {
  bool ok = false;                    // every component within tolerance
  double max_relative_error = 0.0;    // over all checked components
  std::size_t wrong_components = 0;   // components beyond tolerance
  std::vector<ComponentError> worst;  // the worst ones, worst first (wrong ones first)
  std::string verdict;                // one line for a person to read
  // The components compared.
  std::size_t checked_components = 0;
  int evaluations = 0;          // evaluations of f made by the check
  std::string summary() const;  // verdict and a table of the worst components
};

// f is called at x and at x +- h_i e_i, which may lie outside a box the
// objective is meant for. An exception thrown by f propagates. A component
// index beyond x.size() in options.components throws std::out_of_range (a
// component listed twice is checked once); a tolerance or function_precision
// that is negative or not finite, or a relative_step that is not finite and
// positive, throws std::invalid_argument.
GradientCheck check_gradient(const Objective& f, std::span<const double> x,
                             const GradientCheckOptions& options = {});

// Any other callable (a lambda, a functor with counters) is called in place,
// not copied into an Objective first: a stateful functor sees every
// evaluation of the check.
template <class F>
requires(!std::is_same_v<std::remove_cvref_t<F>, Objective> &&
         std::is_invocable_r_v<double, F&, std::span<const double>, std::span<double>>)
    GradientCheck
    check_gradient(F&& f, std::span<const double> x, const GradientCheckOptions& options = {}) {
  return check_gradient(Objective(std::ref(f)), x, options);
}

}  // namespace kestrin
