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

// The bound value meaning "no bound": -kInfinity below, +kInfinity above.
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
  std::vector<double> lower;  // per variable, or empty: no lower bounds
  std::vector<double> upper;  // per variable, or empty: no upper bounds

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

// What an iterate callback asks for: go on, or end the run.
enum class Action {
  kContinue,  // go on
  kStop,      // end the run with Status::kStopped
};

// Called with every new iterate, iteration 0 included; kStop ends the run with
// Status::kStopped (ignored when the run has already ended at that iterate).
using IterateCallback = std::function<Action(const Iterate&)>;

// What a run does when the objective returns a non-finite f or g (NaN or an
// infinity in f or in any entry of g). Whatever the policy, Result::non_finite
// records the first such value: the evaluation, f or which component of g, the
// value. At the start point there is nothing to back off to: every policy but
// kPassToCore ends the run there as kStop does.
//
// kStop ends the run at that evaluation with Status::kNonFiniteValue; the
// values never reach the optimizer. The result is the last iterate, whose f
// and g are finite: where the current line search began. At the start point,
// where there is no such iterate yet, it is the (projected) start point with
// the values returned there.
//
// kBackOff treats a trial point of a line search where f or g is not finite
// (NaN or an infinity alike) as one where f is too high: the line search is
// told a finite f above its best so far, with the gradient of the quadratic
// through its best step that has its minimum a quarter of the way from that
// step towards the trial point. The next trial point is there, and so on
// while the values stay non-finite, so the search shrinks its step into the
// region where the objective is defined. The non-finite values never reach
// the optimizer. Should a line search end at such a point (it found nothing
// better than the substitute), the run ends with Status::kNonFiniteValue at
// the iterate where that search began. A search that keeps meeting
// non-finite values for 20 evaluations fails as any line search does
// (Status::kLineSearchFailed, saying how many values were not finite).
//
// kPassToCore hands the values on unchanged, for those who know what the
// line search does with them: an infinite f makes it back off, while a NaN
// fails every comparison of the step search, which then extrapolates to ever
// longer steps, or produces a trial step that is not a number, and fails.
// The run recovers from its non-finite values once it completes an iteration
// that began at an iterate with finite f and g and whose line search met only
// finite values. (The iteration that backed off does not count: its short
// step makes the reduction of f look small. Nor does one from a non-finite
// start point, where any finite f is a vast reduction.) An ending the
// optimizer calls convergence before the run has recovered is reported as
// Status::kNonFiniteValue; other endings keep their status.
//
// With every policy, converged() is never true for a run whose final f or g
// is not finite or that saw a non-finite value it did not recover from (the
// recovery rule above applies to kBackOff too).
enum class NonFinitePolicy {
  kStop,        // end the run with Status::kNonFiniteValue; the result is the last finite iterate
  kPassToCore,  // hand the value to the optimizer unchanged (a NaN usually fails its line search)
  kBackOff,     // at a trial point, make the line search back off; at the start point, stop
};

// The settings of a run, with their defaults (docs/tolerances.md: choosing
// memory, factr and gradtol).
struct Options {
  // m, the number of correction pairs kept (>= 1). 3 to 20 is the useful
  // range: the workspace is 2mn + 11m^2 + 5n + 8m doubles, so its m^2 part
  // costs memory whatever n is (m = 3000 takes 792 MB even with n = 2), and
  // a memory beyond the iterations a run makes is never filled.
  int memory = 5;
  double factr = 1e7;         // stop when the relative reduction of f is <= factr * 2^-52 (>= 0)
  double gradtol = 1e-5;      // stop when the projected-gradient infinity norm is <= gradtol (>= 0)
  int max_iterations = 1000;  // >= 0; kUnlimited for no cap
  int max_evaluations = 10000;  // >= 1; kUnlimited for no cap
  // The core's own reports: < 0 none (the few messages the core gives at
  // every level go to Result::notes instead); 0 the explanation of an unusual
  // ending; 1 to 98 also a start block and the final f; 99 also five lines
  // per iteration; 100 also the final x; 101 also the start point and bounds.
  int print_level = -1;
  // Where the core's reports go at print_level >= 0, one line per item;
  // nullptr: standard output. Not saved with a run.
  std::ostream* report_stream = nullptr;
  // Not saved with a run.
  IterateCallback on_iterate;
  NonFinitePolicy non_finite = NonFinitePolicy::kStop;  // what a NaN or infinite f or g does
  bool record_history = false;                          // fill Result::history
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
