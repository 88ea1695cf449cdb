// The problem a run minimizes and the settings of the run: bounds, the
// objective, the options with their defaults, and what a caller sees of each
// new iterate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace kestrin {

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A cap that never binds: the core counts iterations and evaluations in
// 32-bit integers.
inline constexpr int kUnlimited = std::numeric_limits<int>::max();

// f(x, g): returns f(x) and writes the gradient at x into every entry of g
// (g.size() == x.size()); what g holds on entry is unspecified. It may throw;
// the exception reaches the caller of the run. minimize() and Solver::run()
// also take any other callable of this form and call that object itself, by
// reference, never a copy.
using Objective = std::function<double(std::span<const double> x, std::span<double> g)>;

// Simple bounds, lower(i) <= x(i) <= upper(i). -kInfinity in lower or
// +kInfinity in upper means "no bound on that side"; an empty vector means no
// bound on that side for every variable. Otherwise each vector has one value
// per variable. NaN bounds, lower(i) = +inf, upper(i) = -inf and
// lower(i) > upper(i) are refused.
struct Bounds {
  std::vector<double> lower;
  std::vector<double> upper;

  // The same interval for all n variables.
  static Bounds uniform(std::size_t n, double lower, double upper) {
    return {std::vector<double>(n, lower), std::vector<double>(n, upper)};
  }
};

// What the callback and the stepwise form see of an iterate. Iteration 0 is
// the start point after its projection into the box. The spans view the
// run's own arrays and stay valid until the run advances.
struct Iterate {
  int iteration = 0;                     // completed iterations
  double f = 0.0;                        // f at x
  std::span<const double> x;             // the iterate
  std::span<const double> g;             // the gradient at x
  double projected_gradient_norm = 0.0;  // infinity norm of the projected gradient
  double step_length = 0.0;              // step length of the last line search (0 at iteration 0)
  double step_norm = 0.0;                // Euclidean norm of the last step (0 at iteration 0)
  int evaluations = 0;                   // evaluations of f and g so far
  double elapsed_seconds = 0.0;          // wall time since the run began or was resumed
};

enum class Action { kContinue, kStop };

// Called with every new iterate, iteration 0 included; kStop ends the run with
// Status::kStopped (ignored when the run has already ended at that iterate).
using IterateCallback = std::function<Action(const Iterate&)>;

// What a run does when the objective returns a non-finite f or g (NaN or an
// infinity in f or in any entry of g). Either way Result::non_finite records
// the first such value: the evaluation, f or which component of g, the value.
//
// kStop ends the run at that evaluation with Status::kNonFiniteValue; the
// values never reach the optimizer. The result is the last iterate, whose f
// and g are finite: where the current line search began. At the start point,
// where there is no such iterate yet, it is the (projected) start point with
// the values returned there.
//
// kPassToCore hands the values on unchanged: at a trial point the line
// search usually shortens the step. The run recovers from its non-finite
// values once it completes an iteration that began at an iterate with finite
// f and g and whose line search met only finite values. (The iteration that
// backed off does not count: its short step makes the reduction of f look
// small. Nor does one from a non-finite start point, where any finite f is a
// vast reduction.) An ending the optimizer calls convergence before the run
// has recovered is reported as Status::kNonFiniteValue; other endings keep
// their status. So converged() is never true for a run whose final f or g is
// not finite or that saw a non-finite value it did not recover from.
enum class NonFinitePolicy {
  kStop,        // end the run with Status::kNonFiniteValue; the result is the last finite iterate
  kPassToCore,  // hand the value to the optimizer (its line search may back off)
};

struct Options {
  int memory = 5;             // m, the number of correction pairs kept (>= 1)
  double factr = 1e7;         // stop when the relative reduction of f is <= factr * 2^-52 (>= 0)
  double gradtol = 1e-5;      // stop when the projected-gradient infinity norm is <= gradtol (>= 0)
  int max_iterations = 1000;  // >= 0; kUnlimited for no cap
  int max_evaluations = 10000;  // >= 1; kUnlimited for no cap
  int print_level = -1;         // the core's own reports: < 0 none (the few messages the
                                // core gives at every level go to Result::notes instead),
                                // 0 the ending explanation, 1 start and end,
                                // 99 every iteration, 100/101 also vectors
  // Where the core's reports go at print_level >= 0, one line per item;
  // nullptr: standard output. Not saved with a run.
  std::ostream* report_stream = nullptr;
  // Not saved with a run.
  IterateCallback on_iterate;
  NonFinitePolicy non_finite = NonFinitePolicy::kStop;
  bool record_history = false;  // fill Result::history
  // Wall-time limit (>= 0), checked before every evaluation after the first:
  // the run ends with Status::kTimeLimit at its last iterate. Time counts from
  // the construction of the run or its latest resumption.
  double max_seconds = kInfinity;
  // Threads for the core's passes over the variables, the calling one
  // included (1 to 64): with more than 1 the run owns a pool of that many,
  // whose workers sleep while the objective runs. Every result is the same,
  // bit for bit, at every count; small problems (below some 30000
  // variables) gain nothing. Not saved with a run.
  int threads = 1;
};

// Length of the core's double workspace, 2mn + 11m^2 + 5n + 8m, when n >= 1,
// m >= 1 and it fits the core's 32-bit indexing (at most 2^31 - 1);
// std::nullopt otherwise.
std::optional<std::int64_t> workspace_length(std::size_t n, int m);

}  // namespace kestrin
