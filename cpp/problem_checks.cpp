#include "cpp/problem_checks.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

#include "kestrin.h"

namespace kestrin {

// The number of doubles the workspace takes, or nothing when an argument is below 1 or the length
// exceeds the int range. For n = 1000 and m = 5 it is 10000 + 275 + 5000 + 40 = 15315.
std::optional<std::int64_t> workspace_length(std::size_t n, int m) {
  constexpr std::int64_t kLimit = std::numeric_limits<int>::max();
  // n is compared while still unsigned, so the cast below cannot turn a huge count into a negative
  // one.
  if (n < 1 || m < 1 || n > static_cast<std::size_t>(kLimit)) return std::nullopt;
  const std::int64_t nn = static_cast<std::int64_t>(n);
  const std::int64_t mm = m;
  // 2mn + 11m^2 + 5n + 8m with every term checked: n and m near 2^31 would
  // overflow 64 bits in 11m^2 alone.
  std::int64_t mn = 0, m2 = 0, t = 0, total = 0;
  if (__builtin_mul_overflow(mm, nn, &mn) || __builtin_mul_overflow(mm, mm, &m2)) {
    return std::nullopt;
  }
  if (__builtin_mul_overflow(mn, std::int64_t{2}, &total)) return std::nullopt;
  if (__builtin_mul_overflow(m2, std::int64_t{11}, &t) ||
      __builtin_add_overflow(total, t, &total)) {
    return std::nullopt;
  }
  // The products 5 * nn and 8 * mm need no check of their own: both factors are at most 2^31 - 1.
  if (__builtin_add_overflow(total, 5 * nn, &total) ||
      __builtin_add_overflow(total, 8 * mm, &total)) {
    return std::nullopt;
  }
  if (total > kLimit) return std::nullopt;
  return total;
}

namespace detail {
namespace {

template <class... Parts>
Refusal refuse(Status status, const Parts&... parts) {
  std::ostringstream text;
  // Enough digits to tell neighbouring doubles apart, so that two bounds differing in the last bit
  // do not print as equal.
  text.precision(17);
  (text << ... << parts);
  return Refusal{status, text.str()};
}

// The largest n whose workspace fits the 32-bit indexing with memory m
// (0 when 11m^2 + 8m alone is too much): the layout length grows by 2m + 5
// with each variable.
std::size_t largest_n(int m) {
  constexpr std::int64_t kLimit = std::numeric_limits<int>::max();
  const std::int64_t mm = m;
  // Asks whether 11m^2 exceeds the limit by dividing, as the product itself could overflow 64
  // bits. m must be at least 1, or this divides by zero; check_settings sees to that first.
  if (mm > kLimit / (11 * mm)) return 0;
  const std::int64_t fixed = 11 * mm * mm + 8 * mm;
  if (fixed >= kLimit) return 0;
  // For m = 5 the fixed part is 315 and each variable adds 15, so the largest n is 2147483332 /
  // 15, rounded down to 143165555.
  return static_cast<std::size_t>((kLimit - fixed) / (2 * mm + 5));
}

// The largest memory whose workspace fits with n variables (0 when none
// does), by bisection on the monotone layout length.
int largest_memory(std::size_t n) {
  if (!workspace_length(n, 1)) return 0;
  // Throughout the loop a memory of fits is accepted and one of too_many is refused. The upper
  // start holds because 11m^2 alone is far over the limit there. The loop ends when the two are
  // neighbours.
  int fits = 1, too_many = std::numeric_limits<int>::max();
  while (too_many - fits > 1) {
    // Halving the difference avoids the int overflow that fits + too_many could cause.
    const int mid = fits + (too_many - fits) / 2;
    (workspace_length(n, mid) ? fits : too_many) = mid;
  }
  return fits;
}

// A tolerance must be a number >= 0; NaN fails the test.
bool nonnegative(double v) {
  // Positive infinity passes.
  return v >= 0.0;
}

}  // namespace

std::optional<Refusal> check_settings(std::size_t n, std::size_t nlower, std::size_t nupper,
                                      const Options& options) {
  if (n == 0) return refuse(Status::kInvalidInput, "the start point is empty: no variables");
  if (nlower != 0 && nlower != n) {
    return refuse(Status::kInvalidInput, "bounds.lower has ", nlower, " values for ", n,
                  " variables (give one per variable, or none)");
  }
  if (nupper != 0 && nupper != n) {
    return refuse(Status::kInvalidInput, "bounds.upper has ", nupper, " values for ", n,
                  " variables (give one per variable, or none)");
  }
  if (options.memory < 1) {
    return refuse(Status::kInvalidInput, "memory must be at least 1 (got ", options.memory, ")");
  }
  if (options.threads < 1 || options.threads > KESTRIN_POOL_MAX_THREADS) {
    return refuse(Status::kInvalidInput, "threads must be from 1 to ", KESTRIN_POOL_MAX_THREADS,
                  " (got ", options.threads, ")");
  }
  if (!nonnegative(options.factr)) {
    return refuse(Status::kInvalidInput, "factr must be a number >= 0 (got ", options.factr, ")");
  }
  if (!nonnegative(options.gradtol)) {
    return refuse(Status::kInvalidInput, "gradtol must be a number >= 0 (got ", options.gradtol,
                  ")");
  }
  if (!nonnegative(options.max_seconds)) {
    return refuse(Status::kInvalidInput, "max_seconds must be a number >= 0 (got ",
                  options.max_seconds, ")");
  }
  if (options.max_iterations < 0) {
    return refuse(Status::kInvalidInput, "max_iterations must be >= 0 (got ",
                  options.max_iterations, ")");
  }
  if (options.max_evaluations < 1) {
    return refuse(Status::kInvalidInput, "max_evaluations must be >= 1 (got ",
                  options.max_evaluations, ")");
  }
  if (!workspace_length(n, options.memory)) {
    const char* const why =
        " is too large: the workspace of 2mn + 11m^2 + 5n + 8m doubles would exceed 2^31 - 1";
    if (const std::size_t largest = largest_n(options.memory); largest > 0) {
      return refuse(Status::kTooLarge, "n = ", n, " with memory ", options.memory, why,
                    "; the largest n that fits with memory ", options.memory, " is ", largest);
    }
    if (const int memory = largest_memory(n); memory > 0) {
      return refuse(Status::kTooLarge, "n = ", n, " with memory ", options.memory, why,
                    " for any n; the largest memory that fits with n = ", n, " is ", memory);
    }
    return refuse(Status::kTooLarge, "n = ", n, " with memory ", options.memory, why);
  }
  return std::nullopt;
}

std::optional<Refusal> check_bounds(std::size_t n, std::span<const double> lower,
                                    std::span<const double> upper) {
  for (std::size_t i = 0; i < n; ++i) {
    const double lo = lower.empty() ? -kInfinity : lower[i];
    const double hi = upper.empty() ? kInfinity : upper[i];
    // NaN has to be caught before the comparisons below, which are all false for it and would let
    // it through.
    if (std::isnan(lo)) return refuse(Status::kInvalidInput, "bounds.lower[", i, "] is NaN");
    if (std::isnan(hi)) return refuse(Status::kInvalidInput, "bounds.upper[", i, "] is NaN");
    // Needs its own test: with an upper bound of +inf as well, lo > hi is false. The same holds
    // for -inf on the upper side.
    if (lo == kInfinity) {
      return refuse(Status::kInvalidInput, "bounds.lower[", i, "] is +inf: no feasible point");
    }
    if (hi == -kInfinity) {
      return refuse(Status::kInvalidInput, "bounds.upper[", i, "] is -inf: no feasible point");
    }
    // Equal bounds pass; they fix the variable at one value.
    if (lo > hi) {
      return refuse(Status::kInvalidInput, "bounds.lower[", i, "] = ", lo, " > bounds.upper[", i,
                    "] = ", hi, ": no feasible point");
    }
  }
  return std::nullopt;
}

std::optional<Refusal> check_values(std::span<const double> x0, std::span<const double> lower,
                                    std::span<const double> upper) {
  for (std::size_t i = 0; i < x0.size(); ++i) {
    if (!std::isfinite(x0[i])) {
      return refuse(Status::kInvalidInput, "x0[", i, "] = ", x0[i], " is not finite");
    }
  }
  if (lower.empty() && upper.empty()) return std::nullopt;
  return check_bounds(x0.size(), lower, upper);
}

std::vector<int> bound_types(std::size_t n, std::span<const double> lower,
                             std::span<const double> upper) {
  std::vector<int> nbd(n);
  for (std::size_t i = 0; i < n; ++i) {
    const bool has_lower = !lower.empty() && lower[i] > -kInfinity;
    const bool has_upper = !upper.empty() && upper[i] < kInfinity;
    nbd[i] = has_lower ? (has_upper ? KESTRIN_NBD_BOTH : KESTRIN_NBD_LOWER)
                       : (has_upper ? KESTRIN_NBD_UPPER : KESTRIN_NBD_NONE);
  }
  return nbd;
}

}  // namespace detail
}  // namespace kestrin
