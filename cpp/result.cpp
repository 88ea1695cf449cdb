// Names and messages of the endings, and the summary of a result.
#include "kestrin/result.hpp"

#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>

#include "cpp/status_text.hpp"
#include "kestrin.h"

namespace kestrin {

// The views refer to string literals, so they stay valid for the whole program. A value outside
// the enumeration leaves the switch and gets the last return.
std::string_view to_string(Status status) {
  switch (status) {
    case Status::kRunning:
      return "running";
    case Status::kConvergedGradient:
      return "converged (projected gradient)";
    case Status::kConvergedReduction:
      return "converged (relative reduction)";
    case Status::kLineSearchFailed:
      return "line search failed";
    case Status::kIterationLimit:
      return "iteration limit";
    case Status::kEvaluationLimit:
      return "evaluation limit";
    case Status::kStopped:
      return "stopped";
    case Status::kInvalidInput:
      return "invalid input";
    case Status::kTooLarge:
      return "problem too large";
    case Status::kNonFiniteValue:
      return "non-finite value";
    case Status::kTimeLimit:
      return "time limit";
    case Status::kOutOfMemory:
      return "out of memory";
  }
  return "unknown status";
}

std::ostream& operator<<(std::ostream& out, Status status) {
  return out << to_string(status);
}

namespace detail {

std::string status_message(Status status, int task, int info) {
  switch (status) {
    case Status::kRunning:
      return "the run has not ended";
    case Status::kConvergedGradient:
      return "converged: the projected-gradient norm is at most gradtol";
    case Status::kConvergedReduction:
      if (info == KESTRIN_INFO_LONG_SEARCH) {
        return "converged: the relative reduction of f is at most factr * 2^-52 (warning: the "
               "last line search needed more than 10 evaluations; the search direction may be "
               "poor)";
      }
      return "converged: the relative reduction of f is at most factr * 2^-52";
    case Status::kLineSearchFailed:
      if (info == KESTRIN_INFO_ASCENT) {
        return "line search failed: the search direction is not a descent direction (is the "
               "gradient right?); the last iterate is kept";
      }
      if (info == KESTRIN_INFO_SEARCH_LIMIT) {
        return "line search failed: no acceptable point after 20 evaluations (is the gradient "
               "right, or do rounding errors dominate?); the last iterate is kept";
      }
      return "line search failed; the last iterate is kept";
    case Status::kIterationLimit:
      return "stopped: max_iterations reached";
    case Status::kEvaluationLimit:
      return "stopped: max_evaluations reached";
    case Status::kStopped:
      return "stopped by the caller";
    case Status::kInvalidInput:
      switch (task) {
        case KESTRIN_TASK_ERR_BOUND_TYPE:
          return "the core refused the run: invalid bound type";
        case KESTRIN_TASK_ERR_N:
          return "the core refused the run: invalid dimensions";
        case KESTRIN_TASK_ERR_INFEASIBLE:
          return "the core refused the run: a lower bound exceeds its upper bound";
        default:
          return "the core refused the run (task " + std::to_string(task) + ")";
      }
    case Status::kTooLarge:
      return "the problem is too large for the core's 32-bit workspace";
    case Status::kNonFiniteValue:
      return "stopped: the objective returned a non-finite value";
    case Status::kTimeLimit:
      return "stopped: max_seconds reached";
    case Status::kOutOfMemory:
      return "the run's arrays could not be allocated";
  }
  return "unknown status";
}

std::string describe(const NonFiniteEvent& event) {
  std::ostringstream text;
  // 17 significant digits, as in the messages of refused input.
  text.precision(17);
  // A negative component stands for f itself, others are an index into the gradient: component 2
  // with an infinite value at evaluation 7 gives "g[2] = inf at evaluation 7 (a trial point)".
  if (event.component < 0) {
    text << "f = " << event.value;
  } else {
    text << "g[" << event.component << "] = " << event.value;
  }
  text << " at evaluation " << event.evaluation
       << (event.at_start ? " (the start point)" : " (a trial point)");
  return text.str();
}

std::string non_finite_message(const NonFiniteEvent& event, int task) {
  if (task == KESTRIN_TASK_CONV_PROJGRAD || task == KESTRIN_TASK_CONV_REDUCTION) {
    return "the objective returned a non-finite value the run did not recover from (first: " +
           describe(event) + "); the optimizer's ending (" +
           std::string(to_string(task == KESTRIN_TASK_CONV_PROJGRAD
                                     ? Status::kConvergedGradient
                                     : Status::kConvergedReduction)) +
           ") is not a convergence";
  }
  return "stopped: the objective returned " + describe(event) +
         (event.at_start ? "" : "; the result is the last iterate, where f and g are finite");
}

}  // namespace detail

// Builds several lines, each ended by a newline: the status, the message, then for a run that was
// evaluated its figures, counts, times and notes.
std::string Result::summary() const {
  std::string text;
  // Used for the numeric lines only, where snprintf cuts at its size. The message and the notes
  // can be of any length and are appended to the string directly.
  char line[200];
  text += "kestrin: ";
  text += to_string(status);
  text += "\n  ";
  text += message;
  text += '\n';
  if (x.empty()) return text;  // refused: nothing was evaluated
  // The number of variables is taken from the size of x, which is not empty here.
  std::snprintf(line, sizeof line, "  f = %.15g   |proj g| = %.6g   n = %zu\n", f,
                projected_gradient_norm, x.size());
  text += line;
  std::snprintf(line, sizeof line,
                "  %d iterations, %d evaluations, %d skipped updates, %d Cauchy segments\n",
                iterations, evaluations, skipped_updates, cauchy_segments);
  text += line;
  std::snprintf(line, sizeof line, "  %.3f s: %.3f s in f and g, %.3f s own\n",
                timing.total_seconds, timing.objective_seconds, timing.own_seconds);
  text += line;
  // A kNonFiniteValue message says it already.
  if (non_finite && status != Status::kNonFiniteValue) {
    text += "  the objective returned " + detail::describe(*non_finite) + '\n';
  }
  for (const std::string& note : notes) text += "  note: " + note + '\n';
  return text;
}

}  // namespace kestrin
