// Why a run ended, and what it ended with.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrin/history.hpp"

namespace kestrin {

// Why a run ended (docs/statuses.md: each status and what to do).
enum class Status {
  kRunning,             // the run has not ended (stepwise form)
  kConvergedGradient,   // projected-gradient infinity norm <= gradtol
  kConvergedReduction,  // relative reduction of f <= factr * 2^-52
  kLineSearchFailed,    // no acceptable step; x, f, g are the iterate where the search began
  kIterationLimit,      // max_iterations completed
  kEvaluationLimit,     // max_evaluations spent
  kStopped,             // stopped by the callback or by Solver::stop()
  kInvalidInput,        // refused before any evaluation: see the message
  kTooLarge,            // the workspace would exceed the core's 32-bit indexing
  kNonFiniteValue,      // the objective returned a non-finite f or g (see Result::non_finite)
  kTimeLimit,           // Options::max_seconds of wall time spent
  kOutOfMemory,         // the run's arrays could not be allocated (see the message)
};

// A short fixed name, e.g. "converged (projected gradient)".
std::string_view to_string(Status status);
std::ostream& operator<<(std::ostream& out, Status status);  // writes to_string(status)

// The first non-finite value the objective returned, when the run saw one
// (see NonFinitePolicy).
struct NonFiniteEvent {
  int evaluation = 0;             // 1-based number of the evaluation
  std::ptrdiff_t component = -1;  // -1: f itself; otherwise the 0-based index into g
  double value = 0.0;             // the value returned (NaN or an infinity)
  bool at_start = false;          // at the start point (before any iterate)
};

// Wall time of a run, in seconds, since its construction or its latest
// resumption (time is not saved with a run). The objective's time is what
// run() and minimize() spend in it; in the stepwise form, the time from
// next() asking for values to tell() giving them.
struct Timing {
  double total_seconds = 0.0;      // the whole run
  double objective_seconds = 0.0;  // inside the objective (f and g)
  double own_seconds = 0.0;        // total - objective: the optimizer's own time
};

// What a run ended with: the last iterate, why, and the counters.
struct Result {
  // Why the run ended.
  Status status = Status::kRunning;
  std::string message;  // why the run ended, in words

  // The last iterate: the final point, f and the gradient there. Empty x and
  // g (and f NaN) when no evaluation was made.
  std::vector<double> x;
  double f = 0.0;                        // f at x
  std::vector<double> g;                 // the gradient at x
  double projected_gradient_norm = 0.0;  // infinity norm of the projected gradient at x

  int iterations = 0;       // completed iterations
  int evaluations = 0;      // evaluations of f and g
  int skipped_updates = 0;  // correction pairs refused by the curvature test
  int cauchy_segments = 0;  // segments explored by all Cauchy searches

  // The core's own codes at the end, for those who know them: the last task
  // code (0 when the core was never called) and the information code.
  int task = 0;
  int info = 0;  // the information code (docs/statuses.md)

  // f and the projected-gradient norm at the (projected) start point; NaN
  // when no evaluation was made (and the norm NaN when a non-finite value at
  // the start point stopped the run before it was formed).
  double initial_f = 0.0;
  double initial_projected_gradient_norm = 0.0;  // at the (projected) start point
  Timing timing;                                 // where the time went
  // One record per iterate when Options::record_history was set.
  History history;
  // Messages of the core that were not printed (print_level < 0), in order,
  // without their surrounding blanks, e.g. "Positive dir derivative in
  // projection" (the first 1000, then one saying that more were dropped).
  std::vector<std::string> notes;
  std::optional<NonFiniteEvent> non_finite;  // the first non-finite value met, if any

  // Whether the status is one of the two convergence tests.
  bool converged() const {
    return status == Status::kConvergedGradient || status == Status::kConvergedReduction;
  }

  // A few lines for a person to read at the end of a run: the ending (with a
  // warning when a reduction ending leaves a projected gradient that is large
  // for the size of f and x), f and the projected-gradient norm, the
  // counters, the first non-finite value met and the notes.
  std::string summary() const;
};

}  // namespace kestrin
