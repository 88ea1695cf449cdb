// The stepwise (ask/tell) form of a run, with save and resume, and the
// one-call form built on it.
#pragma once

#include <concepts>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "kestrin/problem.hpp"
#include "kestrin/result.hpp"

namespace kestrin {

namespace detail {
struct RunState;

// A callable f(x, g) returning f(x), other than an Objective itself: the
// runs take such an object by reference and call it, not a copy of it.
template <class F>
concept ObjectiveCallable =
    !std::same_as<std::remove_cvref_t<F>, Objective> &&
    std::is_invocable_r_v<double, F&, std::span<const double>, std::span<double>>;
}  // namespace detail

// A saved run that cannot be resumed: wrong magic or version, truncated,
// corrupted, inconsistent, or a file that cannot be read or written.
class StateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the run needs next, as returned by Solver::next().
enum class Event {
  kEvaluate,  // evaluate f and g at x(), then tell() them
  kIterate,   // a new iterate, see iterate(); call next() to go on or stop() to end
  kDone,      // the run has ended, see result()
};

// One run of the optimizer. It owns every array of the core's protocol, so
// it can be saved at any point and resumed later, in this process or
// another, and continues bit for bit as if it had not been interrupted.
//
//   kestrin::Solver run(x0, bounds, options);
//   for (auto e = run.next(); e != kestrin::Event::kDone; e = run.next())
//     if (e == kestrin::Event::kEvaluate) run.tell(f(run.x(), g), g);
//   kestrin::Result r = run.result();
//
// Solvers are independent: runs in different threads never share state, and
// each run's reports go to its own stream (set per thread for the duration
// of each call into the core).
//
// Refused input does not throw: the solver is constructed ended, with status
// kInvalidInput or kTooLarge and a message saying what is wrong, or
// kOutOfMemory when its arrays cannot be allocated (the message gives the
// bytes asked for). Misuse of the protocol (tell() when no evaluation is
// wanted, next() before tell(), a gradient of the wrong size, any use of a
// moved-from solver but assignment and destruction) throws std::logic_error,
// as do next() and tell() from inside the objective of run() (run() tells
// the values the objective returns) and any member but stop() from another
// thread while a call drives the run.
//
// tell() follows Options::non_finite like run(): with kStop a non-finite f
// or g ends the run there (done() is then true).
class Solver {
 public:
  // Copies x0 and each side of bounds that bounds some variable (a side that
  // is empty or all infinite is kept as no bound, without a copy).
  Solver(std::span<const double> x0, const Bounds& bounds, const Options& options = {});
  explicit Solver(std::span<const double> x0, const Options& options = {});
  // Move-only; a moved-from solver may only be assigned to or destroyed
  // (anything else throws std::logic_error).
  Solver(Solver&&) noexcept;
  Solver& operator=(Solver&&) noexcept;  // move-only, as above
  ~Solver();

  // Runs the core until it needs something from the caller or the run ends.
  // The caps are applied here: an iteration cap when the core would go past
  // max_iterations, an evaluation cap when it asks for one evaluation more.
  Event next();
  // The point where f and g are wanted (after kEvaluate); size n.
  std::span<const double> x() const;
  // Supplies f and g at x(); g.size() must be n.
  void tell(double f, std::span<const double> g);
  // The latest iterate (after kIterate, and at any time after the first one;
  // before it, x and g are empty). Its x and g view the run's own arrays.
  const Iterate& iterate() const;
  // Ends the run with Status::kStopped; the result is the last iterate
  // (none when the start point's values were never told). Between calls it
  // ends the run at once. During a call that drives the run (from the
  // objective or the callback of run(), or from another thread while
  // next(), tell() or run() is in progress; stop() is the one member that
  // may be called from another thread then) it asks that call to end the
  // run at its next step: once the objective returns (that evaluation is
  // counted; the core does not see its values), once the callback returns,
  // or once the core's current call completes. done() reads true from then.
  void stop();

  bool done() const;  // whether the run has ended
  // Whether the run waits for f and g at x(): after kEvaluate until tell(),
  // and so in a solver resumed from a snapshot saved in between (then tell()
  // comes first, next() refuses until it has).
  bool awaiting_values() const;
  Status status() const;  // kRunning while not done
  // The last iterate and the counters, copied; status kRunning while not
  // done.
  Result result() const;

  // Drives the run to its end with f, calling the iterate callback at every
  // new iterate, and returns result(). f is handed x() and the run's own
  // gradient array to fill, so it must write every entry of g and not rely
  // on what g holds on entry. An exception thrown by f propagates and leaves
  // the solver waiting for that same evaluation (what f wrote into g before
  // throwing does not matter); one thrown by the callback propagates after
  // the iterate was delivered. Either way run() may be called again (or the
  // run saved) and the run goes on exactly as if uninterrupted.
  // An exception from the report stream propagates once the core's call is
  // complete (that call's remaining report lines are lost, nothing else).
  // The objective itself is called, by reference, for the duration of the
  // call: a functor's own state (counters, caches) sees every evaluation.
  Result run(const Objective& f);
  template <detail::ObjectiveCallable F>
  Result run(F&& f) {
    return run(Objective(std::ref(f)));
  }

  // Routing of the core's reports and the callback; neither is saved.
  void set_report_stream(std::ostream* stream);
  void set_on_iterate(IterateCallback callback);  // the callback at every new iterate
  // Options::threads for the rest of the run (a resumed run starts on one
  // thread, as the count is not saved); the results stay the same bits.
  // Throws std::invalid_argument outside 1..64, std::runtime_error when the
  // system refuses the threads.
  void set_threads(int threads);
  const Options& options() const;  // the run's options
  std::size_t size() const;        // n

  // A versioned little-endian snapshot of the whole run. Throws
  // std::logic_error for a solver whose input was refused.
  std::vector<std::byte> save() const;
  void save(const std::filesystem::path& file) const;
  // Throw StateError for a buffer or file that is not a complete, intact
  // snapshot. The resumed solver has no callback and reports to standard
  // output until set otherwise.
  static Solver resume(std::span<const std::byte> snapshot);
  static Solver resume(const std::filesystem::path& file);

 private:
  friend Result minimize(const Objective& f, std::span<const double> x0, const Bounds& bounds,
                         const Options& options);
  explicit Solver(std::unique_ptr<detail::RunState> state);
  detail::RunState& state() const;  // throws std::logic_error once moved from
  void drive(const Objective& f);   // run() without the result
  std::unique_ptr<detail::RunState> state_;
};

// The one-call form: minimizes f from x0 within bounds, as Solver::run()
// does, with less memory: the run reads the bounds in place rather than
// copying them, so they must not change until minimize() returns (not from f,
// the callback or another thread), and the result takes the run's own x and g
// instead of copies. Besides the core's workspace, the run keeps x, g and the
// bound types. The objective itself is called, as by Solver::run().
Result minimize(const Objective& f, std::span<const double> x0, const Bounds& bounds,
                const Options& options = {});
// Without bounds.
Result minimize(const Objective& f, std::span<const double> x0, const Options& options = {});

// The same for any callable of the Objective's form, called by reference.
template <detail::ObjectiveCallable F>
Result minimize(F&& f, std::span<const double> x0, const Bounds& bounds,
                const Options& options = {}) {
  return minimize(Objective(std::ref(f)), x0, bounds, options);
}
template <detail::ObjectiveCallable F>
Result minimize(F&& f, std::span<const double> x0, const Options& options = {}) {
  return minimize(Objective(std::ref(f)), x0, Bounds{}, options);
}

}  // namespace kestrin
