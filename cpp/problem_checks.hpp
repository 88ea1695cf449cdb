// The checks a run's input passes before the core sees it, and the bound
// types derived from lower/upper values.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestrin/problem.hpp"
#include "kestrin/result.hpp"

namespace kestrin::detail {

struct Refusal {
  Status status = Status::kInvalidInput;  // kInvalidInput, kTooLarge or kOutOfMemory
  std::string message;
};

// Dimensions and settings: the variable count, the sizes of the bound
// vectors, memory, tolerances and caps, and the 32-bit workspace limit.
std::optional<Refusal> check_settings(std::size_t n, std::size_t nlower, std::size_t nupper,
                                      const Options& options);

// Values: a finite start point and bounds that leave a feasible box. A
// bound vector is of size n, or empty for no bound on that side.
std::optional<Refusal> check_values(std::span<const double> x0, std::span<const double> lower,
                                    std::span<const double> upper);

// The bounds alone (x0 checked by the function above), n values or empty.
std::optional<Refusal> check_bounds(std::size_t n, std::span<const double> lower,
                                    std::span<const double> upper);

// One bound type per variable: no bound where lower is -inf (or empty) and
// upper +inf (or empty).
std::vector<int> bound_types(std::size_t n, std::span<const double> lower,
                             std::span<const double> upper);

}  // namespace kestrin::detail
