// Task codes, information codes, bound types and variable statuses.
// One code space serves the caller's `task`, the internal restart hand-off
// and the line search's `searchtask`.
#pragma once

#include "kestrin.h"

namespace kestrin {

// The codes of the interface are those of the public header; the names here
// are the same without the KESTRIN_ prefix.

enum Task : int {
  TASK_OUT_OF_RANGE = KESTRIN_TASK_OUT_OF_RANGE,
  TASK_NEW_ITERATE = KESTRIN_TASK_NEW_ITERATE,
  TASK_START = KESTRIN_TASK_START,
  TASK_STEP_EVALUATE = KESTRIN_TASK_STEP_EVALUATE,
  TASK_SEARCH_FAILED = KESTRIN_TASK_SEARCH_FAILED,
  TASK_STEP_CONVERGED = KESTRIN_TASK_STEP_CONVERGED,
  TASK_CONV_PROJGRAD = KESTRIN_TASK_CONV_PROJGRAD,
  TASK_CONV_REDUCTION = KESTRIN_TASK_CONV_REDUCTION,
  TASK_ERR_DECREASE_TOL = KESTRIN_TASK_ERR_DECREASE_TOL,
  TASK_ERR_CURVATURE_TOL = KESTRIN_TASK_ERR_CURVATURE_TOL,
  TASK_ERR_ASCENT = KESTRIN_TASK_ERR_ASCENT,
  TASK_ERR_BOUND_TYPE = KESTRIN_TASK_ERR_BOUND_TYPE,
  // n <= 0; this library also ends a start call with it for m <= 0 and for a
  // workspace too long for 32-bit indexing (the dimensions are unusable).
  TASK_ERR_N = KESTRIN_TASK_ERR_N,
  TASK_ERR_INFEASIBLE = KESTRIN_TASK_ERR_INFEASIBLE,
  TASK_ERR_STEP_ABOVE_MAX = KESTRIN_TASK_ERR_STEP_ABOVE_MAX,
  TASK_ERR_STEP_BELOW_MIN = KESTRIN_TASK_ERR_STEP_BELOW_MIN,
  TASK_ERR_STEP_LIMITS = KESTRIN_TASK_ERR_STEP_LIMITS,
  TASK_ERR_MIN_STEP_NEGATIVE = KESTRIN_TASK_ERR_MIN_STEP_NEGATIVE,
  TASK_ERR_WIDTH_TOL = KESTRIN_TASK_ERR_WIDTH_TOL,
  TASK_EVAL_SEARCH = KESTRIN_TASK_EVAL_SEARCH,
  TASK_EVAL_START = KESTRIN_TASK_EVAL_START,
  TASK_SEARCH_RESTART = KESTRIN_TASK_SEARCH_RESTART,
  TASK_WARN_ROUNDING = KESTRIN_TASK_WARN_ROUNDING,
  TASK_WARN_STEP_AT_MAX = KESTRIN_TASK_WARN_STEP_AT_MAX,
  TASK_WARN_STEP_AT_MIN = KESTRIN_TASK_WARN_STEP_AT_MIN,
  TASK_WARN_INTERVAL = KESTRIN_TASK_WARN_INTERVAL,
};

inline constexpr int kTaskFirst = KESTRIN_TASK_NEW_ITERATE;
inline constexpr int kTaskLast = KESTRIN_TASK_WARN_INTERVAL;

constexpr bool is_convergence(int task) {
  return task >= TASK_STEP_CONVERGED && task <= TASK_CONV_REDUCTION;
}
constexpr bool is_error(int task) {
  return task >= TASK_ERR_DECREASE_TOL && task <= TASK_ERR_WIDTH_TOL;
}

enum Info : int {
  INFO_OK = KESTRIN_INFO_OK,
  INFO_KMAT_FIRST = KESTRIN_INFO_KMAT_FIRST,
  INFO_KMAT_SECOND = KESTRIN_INFO_KMAT_SECOND,
  INFO_TFAC = KESTRIN_INFO_TFAC,
  INFO_ASCENT = KESTRIN_INFO_ASCENT,
  INFO_LONG_SEARCH = KESTRIN_INFO_LONG_SEARCH,
  INFO_BOUND_TYPE = KESTRIN_INFO_BOUND_TYPE,
  INFO_INFEASIBLE = KESTRIN_INFO_INFEASIBLE,
  INFO_SINGULAR = KESTRIN_INFO_SINGULAR,
  INFO_SEARCH_LIMIT = KESTRIN_INFO_SEARCH_LIMIT,
};

enum BoundType : int {
  NBD_NONE = KESTRIN_NBD_NONE,
  NBD_LOWER = KESTRIN_NBD_LOWER,
  NBD_BOTH = KESTRIN_NBD_BOTH,
  NBD_UPPER = KESTRIN_NBD_UPPER,
};

// A status <= 0 is free, > 0 is active (held at a bound or fixed).
enum VarStatus : int {
  VSTAT_FREE_ZEROGRAD = KESTRIN_VSTAT_FREE_ZEROGRAD,
  VSTAT_UNBOUNDED = KESTRIN_VSTAT_UNBOUNDED,
  VSTAT_FREE = KESTRIN_VSTAT_FREE,
  VSTAT_AT_LOWER = KESTRIN_VSTAT_AT_LOWER,
  VSTAT_AT_UPPER = KESTRIN_VSTAT_AT_UPPER,
  VSTAT_FIXED = KESTRIN_VSTAT_FIXED,
};

constexpr bool is_free(int varstat) {
  return varstat <= VSTAT_FREE;
}

// What the subspace step did in an iteration, kept in the saved state and
// printed as a word by the iteration report.
enum StepKind : int {
  STEP_NONE = KESTRIN_STEP_NONE,          // no subspace step in this iteration
  STEP_INSIDE = KESTRIN_STEP_INSIDE,      // the Newton point of the free variables lies in the box
  STEP_ON_BOUND = KESTRIN_STEP_ON_BOUND,  // the projection into the box met a bound
  STEP_TRUNCATED = 5,                     // has a word of its own, but no routine produces it
};

}  // namespace kestrin
