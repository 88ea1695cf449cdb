// The task codes kestrin_ documents as returned, for the drivers that run
// arbitrary input (guard pages, fuzzing) and must flag any other code.
#pragma once

#include "kestrin.h"

namespace kestrin::testing {

inline bool documented_return(int task) {
  switch (task) {
    case KESTRIN_TASK_NEW_ITERATE:
    case KESTRIN_TASK_SEARCH_FAILED:
    case KESTRIN_TASK_CONV_PROJGRAD:
    case KESTRIN_TASK_CONV_REDUCTION:
    case KESTRIN_TASK_ERR_BOUND_TYPE:
    case KESTRIN_TASK_ERR_N:
    case KESTRIN_TASK_ERR_INFEASIBLE:
    case KESTRIN_TASK_EVAL_SEARCH:
    case KESTRIN_TASK_EVAL_START:
    case KESTRIN_TASK_OUT_OF_RANGE:
      return true;
    default:
      return false;
  }
}

}  // namespace kestrin::testing
