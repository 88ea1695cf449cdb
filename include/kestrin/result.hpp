// Why a run ended, and what it ended with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrin {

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
};

// A short fixed name, e.g. "converged (projected gradient)".
std::string_view to_string(Status status);

struct Result {
  Status status = Status::kRunning;
  std::string message;  // why the run ended, in words

  // The last iterate: the final point, f and the gradient there. Empty x and
  // g (and f NaN) when no evaluation was made.
  std::vector<double> x;
  double f = 0.0;
  std::vector<double> g;
  double projected_gradient_norm = 0.0;

  int iterations = 0;       // completed iterations
  int evaluations = 0;      // evaluations of f and g
  int skipped_updates = 0;  // correction pairs refused by the curvature test
  int cauchy_segments = 0;  // segments explored by all Cauchy searches

  // The core's own codes at the end, for those who know them: the last task
  // code (0 when the core was never called) and the information code.
  int task = 0;
  int info = 0;

  bool converged() const {
    return status == Status::kConvergedGradient || status == Status::kConvergedReduction;
  }

  // A few lines for a person to read at the end of a run: the ending, f and
  // the projected-gradient norm, the counters.
  std::string summary() const;
};

}  // namespace kestrin
