// check_gradient: the objective's gradient against central differences of f,
// one component at a time.
#include "kestrin/gradient_check.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrin {
namespace {

// |a - b| relative to the larger of |a|, |b| and 1 (absolute for small
// gradients, where a relative error would blow up).
double relative_error(double analytic, double numeric) {
  const double scale = std::max({std::abs(analytic), std::abs(numeric), 1.0});
  const double error = std::abs(analytic - numeric) / scale;
  return std::isfinite(error) ? error : kInfinity;
}

// Wrong ones first, then by relative error; equal errors keep index order.
bool worse(const ComponentError& a, const ComponentError& b) {
  if (a.wrong != b.wrong) return a.wrong;
  if (a.relative_error != b.relative_error) return a.relative_error > b.relative_error;
  return a.index < b.index;
}

ComponentError check_component(const Objective& f, std::vector<double>& point,
                               std::span<double> scratch, std::size_t i, double analytic,
                               const GradientCheckOptions& options) {
  const double xi = point[i];
  const double h = options.relative_step * std::max(std::abs(xi), 1.0);
  // The points actually evaluated; their distance, not 2h, divides the
  // difference, so the rounding of x +- h does not enter the quotient.
  const double forward = xi + h;
  const double backward = xi - h;
  point[i] = forward;
  const double f_forward = f(point, scratch);
  point[i] = backward;
  const double f_backward = f(point, scratch);
  point[i] = xi;

  ComponentError e;
  e.index = i;
  e.analytic = analytic;
  e.numeric = (f_forward - f_backward) / (forward - backward);
  e.relative_error = relative_error(analytic, e.numeric);
  e.rounding = options.function_precision * (std::abs(f_forward) + std::abs(f_backward)) /
               (forward - backward);
  e.wrong = !std::isfinite(e.relative_error) ||
            (e.relative_error > options.tolerance && std::abs(analytic - e.numeric) > e.rounding);
  return e;
}

std::string verdict_of(const GradientCheck& c, const ComponentError* worst, double f0,
                       std::size_t n, std::size_t within_rounding) {
  char line[240];
  if (worst == nullptr) {
    std::snprintf(line, sizeof line, "gradient check: no component checked (n = %zu)", n);
    return line;
  }
  const ComponentError& w = *worst;
  if (!std::isfinite(f0)) {
    std::snprintf(line, sizeof line, "gradient check FAILED: f(x) = %g is not finite", f0);
  } else if (c.ok) {
    const bool sampled = c.checked_components < n;
    std::snprintf(line, sizeof line,
                  "gradient check passed: the gradient agrees with central differences in %s%zu "
                  "%sof %zu components (largest relative error %.3g, at g[%zu])",
                  c.checked_components > 1 ? "all " : "", c.checked_components,
                  sampled ? "checked " : "", n, w.relative_error, w.index);
    std::string text = line;
    if (within_rounding > 0) {
      // Said, so that a pass that leaned on the allowance is not mistaken
      // for a tight one, and worded so that it does not read as a failure.
      std::snprintf(line, sizeof line,
                    "; for %zu of them the agreement is within the rounding error of f, as "
                    "close as a difference quotient can tell",
                    within_rounding);
      text += line;
    }
    return text;
  } else {
    std::snprintf(line, sizeof line,
                  "gradient check FAILED: %zu of %zu checked components disagree with central "
                  "differences (worst: g[%zu], relative error %.3g)",
                  c.wrong_components, c.checked_components, w.index, w.relative_error);
  }
  return line;
}

// A tolerance, step or precision that is not a number compares false with
// every error, which would pass any gradient; a negative one fails all.
void check_settings(const GradientCheckOptions& options) {
  auto refuse = [](const char* name, double value, const char* what) {
    char line[160];
    std::snprintf(line, sizeof line, "check_gradient: %s must be %s (got %g)", name, what, value);
    throw std::invalid_argument(line);
  };
  if (!(std::isfinite(options.tolerance) && options.tolerance >= 0.0)) {
    refuse("tolerance", options.tolerance, "finite and at least 0");
  }
  if (!(std::isfinite(options.relative_step) && options.relative_step > 0.0)) {
    refuse("relative_step", options.relative_step, "finite and positive");
  }
  if (!(std::isfinite(options.function_precision) && options.function_precision >= 0.0)) {
    refuse("function_precision", options.function_precision, "finite and at least 0");
  }
}

}  // namespace

GradientCheck check_gradient(const Objective& f, std::span<const double> x,
                             const GradientCheckOptions& options) {
  const std::size_t n = x.size();
  check_settings(options);
  for (std::size_t i : options.components) {
    if (i >= n) {
      throw std::out_of_range("check_gradient: component " + std::to_string(i) + " is beyond the " +
                              std::to_string(n) + " variables");
    }
  }
  // Each component is checked once, however often it is listed.
  std::vector<std::size_t> components;
  std::vector<bool> listed(options.components.empty() ? 0 : n, false);
  for (std::size_t i : options.components) {
    if (!listed[i]) components.push_back(i);
    listed[i] = true;
  }
  std::vector<double> point(x.begin(), x.end());
  std::vector<double> g(n);
  std::vector<double> scratch(n);

  GradientCheck c;
  const double f0 = f(point, g);
  c.evaluations = 1;
  std::vector<ComponentError> errors;
  auto check = [&](std::size_t i) {
    errors.push_back(check_component(f, point, scratch, i, g[i], options));
    c.evaluations += 2;
  };
  if (options.components.empty()) {
    for (std::size_t i = 0; i < n; ++i) check(i);
  } else {
    for (std::size_t i : components) check(i);
  }

  c.checked_components = errors.size();
  std::size_t within_rounding = 0;
  for (const ComponentError& e : errors) {
    c.max_relative_error = std::max(c.max_relative_error, e.relative_error);
    if (e.wrong) ++c.wrong_components;
    if (!e.wrong && e.relative_error > options.tolerance) ++within_rounding;
  }
  // A gradient taken where f is not finite is not one to trust.
  c.ok = c.wrong_components == 0 && c.checked_components > 0 && std::isfinite(f0);
  // The verdict names the worst component even when worst_count is 0.
  const auto sorted = static_cast<std::ptrdiff_t>(
      std::min(std::max<std::size_t>(options.worst_count, 1), errors.size()));
  std::partial_sort(errors.begin(), errors.begin() + sorted, errors.end(), worse);
  c.verdict = verdict_of(c, errors.empty() ? nullptr : &errors.front(), f0, n, within_rounding);
  const auto shown = static_cast<std::ptrdiff_t>(std::min(options.worst_count, errors.size()));
  c.worst.assign(errors.begin(), errors.begin() + shown);
  return c;
}

std::string GradientCheck::summary() const {
  std::string text = verdict + "\n";
  if (worst.empty()) return text;
  char line[200];
  std::snprintf(line, sizeof line, "  %10s  %23s  %23s  %10s\n", "component", "analytic",
                "central difference", "rel. error");
  text += line;
  for (const ComponentError& e : worst) {
    std::snprintf(line, sizeof line, "  %10zu  %23.15e  %23.15e  %10.3e%s\n", e.index, e.analytic,
                  e.numeric, e.relative_error, e.wrong ? "  wrong" : "");
    text += line;
  }
  return text;
}

}  // namespace kestrin
