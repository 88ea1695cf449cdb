// Task codes, information codes, bound types and variable statuses.
// One code space serves the caller's `task`, the internal restart hand-off
// and the line search's `searchtask`.
#pragma once

namespace kestrin {

enum Task : int {
  TASK_OUT_OF_RANGE = -999,
  TASK_NEW_ITERATE = 1,
  TASK_START = 2,
  TASK_STEP_EVALUATE = 4,
  TASK_SEARCH_FAILED = 5,
  TASK_STEP_CONVERGED = 6,
  TASK_CONV_PROJGRAD = 7,
  TASK_CONV_REDUCTION = 8,
  TASK_ERR_DECREASE_TOL = 9,
  TASK_ERR_CURVATURE_TOL = 10,
  TASK_ERR_ASCENT = 11,
  TASK_ERR_BOUND_TYPE = 12,
  // n <= 0; this library also ends a start call with it for m <= 0 and for a
  // workspace too long for 32-bit indexing (the dimensions are unusable).
  TASK_ERR_N = 13,
  TASK_ERR_INFEASIBLE = 14,
  TASK_ERR_STEP_ABOVE_MAX = 15,
  TASK_ERR_STEP_BELOW_MIN = 16,
  TASK_ERR_STEP_LIMITS = 17,
  TASK_ERR_MIN_STEP_NEGATIVE = 18,
  TASK_ERR_WIDTH_TOL = 19,
  TASK_EVAL_SEARCH = 20,
  TASK_EVAL_START = 21,
  TASK_SEARCH_RESTART = 22,
  TASK_WARN_ROUNDING = 23,
  TASK_WARN_STEP_AT_MAX = 24,
  TASK_WARN_STEP_AT_MIN = 25,
  TASK_WARN_INTERVAL = 26,
};

inline constexpr int kTaskFirst = 1;
inline constexpr int kTaskLast = 26;

constexpr bool is_convergence(int task) {
  return task >= TASK_STEP_CONVERGED && task <= TASK_CONV_REDUCTION;
}
constexpr bool is_error(int task) {
  return task >= TASK_ERR_DECREASE_TOL && task <= TASK_ERR_WIDTH_TOL;
}
constexpr bool is_warning(int task) {
  return task >= TASK_WARN_ROUNDING && task <= TASK_WARN_INTERVAL;
}

enum Info : int {
  INFO_OK = 0,
  INFO_KMAT_FIRST = -1,
  INFO_KMAT_SECOND = -2,
  INFO_TFAC = -3,
  INFO_ASCENT = -4,
  INFO_LONG_SEARCH = -5,
  INFO_BOUND_TYPE = -6,
  INFO_INFEASIBLE = -7,
  INFO_SINGULAR = -8,
  INFO_SEARCH_LIMIT = -9,
};

enum BoundType : int {
  NBD_NONE = 0,
  NBD_LOWER = 1,
  NBD_BOTH = 2,
  NBD_UPPER = 3,
};

// A status <= 0 is free, > 0 is active (held at a bound or fixed).
enum VarStatus : int {
  VSTAT_FREE_ZEROGRAD = -3,
  VSTAT_UNBOUNDED = -1,
  VSTAT_FREE = 0,
  VSTAT_AT_LOWER = 1,
  VSTAT_AT_UPPER = 2,
  VSTAT_FIXED = 3,
};

constexpr bool is_free(int varstat) {
  return varstat <= VSTAT_FREE;
}

}  // namespace kestrin
