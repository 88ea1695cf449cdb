// max and min with a stated rule for NaN operands, for the formulas whose
// operands may not be numbers (a NaN bound, iterate or function value).
#pragma once

#include <cmath>

namespace kestrin {

// max(a, b) and min(a, b) where a NaN operand never wins against a number;
// on a tie the first operand is returned.
inline double max_ignoring_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? b : a;
}
inline double min_ignoring_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b < a ? b : a;
}

// max and min with the operands in the order the formula writes them: the
// first operand stands unless the second is strictly larger (smaller), so a
// NaN second operand never wins and a NaN first operand stays.
inline double max_in_order(double first, double second) {
  return second > first ? second : first;
}
inline double min_in_order(double first, double second) {
  return second < first ? second : first;
}

}  // namespace kestrin
