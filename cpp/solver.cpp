// The stepwise form of a run: the reverse-communication protocol of kestrin_
// behind next()/tell(), with the caps, the stop and the last iterate kept by
// the API.
#include "kestrin/solver.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "cpp/problem_checks.hpp"
#include "cpp/report_route.hpp"
#include "cpp/run_state.hpp"
#include "cpp/status_text.hpp"
#include "driver/codes.hpp"
#include "kestrin.h"
#include "report/report.hpp"

namespace kestrin {
namespace detail {
namespace {

bool any_bound(const BoundSide& side, std::span<const double> values) {
  return std::any_of(values.begin(), values.end(), [&side](double v) { return v != side.none; });
}

void keep_no_bound(BoundSide& side, std::size_t n) {
  side.given = false;
  // The core's start report prints the leading entries of both bounds.
  side.own.assign(static_cast<std::size_t>(leading_count(static_cast<int>(n))), side.none);
  side.data = side.own.data();
}

}  // namespace

void set_bound_side(BoundSide& side, std::size_t n, const std::vector<double>& values,
                    bool borrow) {
  if (!any_bound(side, values)) return keep_no_bound(side, n);
  side.given = true;
  if (borrow) {
    side.own.clear();
    side.data = values.data();
  } else {
    side.own = values;
    side.data = side.own.data();
  }
}

void set_bound_side(BoundSide& side, std::size_t n, std::vector<double>&& values) {
  if (!any_bound(side, values)) return keep_no_bound(side, n);
  side.given = true;
  side.own = std::move(values);
  side.data = side.own.data();
}

}  // namespace detail

namespace {

using detail::Phase;
using detail::RunState;
namespace slot = detail::slot;

std::unique_ptr<RunState> refused(std::size_t n, const Options& options,
                                  const detail::Refusal& why) {
  auto s = std::make_unique<RunState>();
  s->nvars = n;
  s->options = options;
  s->status = why.status;
  s->refusal = why.message;
  s->phase = Phase::kDone;
  s->task = 0;  // the core was never called
  return s;
}

// With borrow_bounds the run reads the bounds from `bounds` itself, which
// must outlive it (minimize()); otherwise it keeps its own copy of each side
// that has a bound.
std::unique_ptr<RunState> make_state(std::span<const double> x0, const Bounds& bounds,
                                     const Options& options, bool borrow_bounds) {
  const std::size_t n = x0.size();
  if (auto why = detail::check_settings(n, bounds.lower.size(), bounds.upper.size(), options)) {
    return refused(n, options, *why);
  }
  if (auto why = detail::check_values(x0, bounds.lower, bounds.upper)) {
    return refused(n, options, *why);
  }

  auto s = std::make_unique<RunState>();
  s->nvars = n;
  s->n = static_cast<int>(n);
  s->m = options.memory;
  s->nbd = detail::bound_types(n, bounds.lower, bounds.upper);
  detail::set_bound_side(s->lower, n, bounds.lower, borrow_bounds);
  detail::set_bound_side(s->upper, n, bounds.upper, borrow_bounds);
  s->options = options;
  s->x.assign(x0.begin(), x0.end());
  s->g.assign(n, 0.0);
  s->work.assign(static_cast<std::size_t>(*workspace_length(n, options.memory)), 0.0);
  s->iwork.assign(3 * n, 0);
  return s;
}

// One call of the entry routine with this run's reports routed to its
// stream. A failure of that stream comes back once the call is complete, so
// that the caller can bring its own bookkeeping up to date first.
std::exception_ptr call_core(RunState& s) {
  detail::ReportRoute route(s.options.report_stream);
  kestrin_(&s.n, &s.m, s.x.data(), s.lower.data, s.upper.data, s.nbd.data(), &s.f, s.g.data(),
           &s.options.factr, &s.options.gradtol, s.work.data(), s.iwork.data(), &s.task,
           &s.options.print_level, &s.searchtask, s.lstate.data(), s.istate.data(),
           s.dstate.data());
  return route.failure();
}

double elapsed(const RunState& s) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - s.began).count();
}

// The iterate the core holds in x, f, g (after task 1 and at its endings);
// x and g stay where they are (RunState::last_x()).
void record_core_iterate(RunState& s) {
  s.have_iterate = true;
  Iterate& it = s.iterate;
  it.iteration = s.istate_at(slot::kIterations);
  it.f = s.f;
  it.projected_gradient_norm = s.dstate_at(slot::kProjectedGradientNorm);
  it.step_length = s.dstate_at(slot::kStepLength);
  it.step_norm = s.dstate_at(slot::kStepLength) * s.dstate_at(slot::kDirectionNorm);
  it.evaluations = s.evaluations;
  it.elapsed_seconds = elapsed(s);
  s.bind_iterate();
}

bool is_ending(int task) {
  return task == TASK_SEARCH_FAILED || task == TASK_CONV_PROJGRAD || task == TASK_CONV_REDUCTION;
}

Status ending_status(int task) {
  switch (task) {
    case TASK_CONV_PROJGRAD:
      return Status::kConvergedGradient;
    case TASK_CONV_REDUCTION:
      return Status::kConvergedReduction;
    case TASK_SEARCH_FAILED:
      return Status::kLineSearchFailed;
    default:
      return Status::kInvalidInput;  // refused by the core itself
  }
}

void finish(RunState& s, Status status) {
  s.status = status;
  s.phase = Phase::kDone;
}

// f and g at x are in the core's arrays (g already written there).
void values_told(RunState& s, double f) {
  s.f = f;
  ++s.evaluations;
  if (s.task == TASK_EVAL_START) {
    // Iteration 0 is the start point as projected by the start call; the
    // call with these values may move x on to a trial point, and then the
    // core keeps the start point where its line search began.
    s.have_iterate = true;
    s.iterate.iteration = 0;
    s.iterate.f = f;
    s.iterate.projected_gradient_norm = 0.0;
    s.iterate.step_length = 0.0;
    s.iterate.step_norm = 0.0;
    s.iterate.evaluations = s.evaluations;
    s.bind_iterate();
  }
  s.phase = Phase::kCallCore;
}

// Everything of the result but x and g.
Result result_scalars(const RunState& s) {
  Result r;
  r.status = s.status;
  r.task = s.task;
  r.info = s.istate_at(slot::kInfo);
  r.message = s.refusal.empty() ? detail::status_message(s.status, s.task, r.info) : s.refusal;
  if (s.have_iterate) {
    r.f = s.iterate.f;
    r.projected_gradient_norm = s.iterate.projected_gradient_norm;
  } else {
    r.f = std::numeric_limits<double>::quiet_NaN();
    r.projected_gradient_norm = std::numeric_limits<double>::quiet_NaN();
  }
  r.iterations = s.istate_at(slot::kIterations);
  r.evaluations = s.evaluations;
  r.skipped_updates = s.istate_at(slot::kSkippedUpdates);
  r.cauchy_segments = s.istate_at(slot::kCauchySegments);
  return r;
}

// The result of a run that is over and will not be used again: its x and g
// are moved out rather than copied.
Result take_result(RunState& s) {
  Result r = result_scalars(s);
  if (s.have_iterate) {
    if (s.iterate_in_workspace()) {
      const std::span<const double> x = s.last_x();
      const std::span<const double> g = s.last_g();
      std::copy(x.begin(), x.end(), s.x.begin());
      std::copy(g.begin(), g.end(), s.g.begin());
    }
    r.x = std::move(s.x);
    r.g = std::move(s.g);
  }
  return r;
}

bool iterations_spent(const RunState& s) {
  return s.istate_at(slot::kIterations) >= s.options.max_iterations;
}

// The protocol up to the next event: Solver::next().
Event advance(RunState& s) {
  for (;;) {
    switch (s.phase) {
      case Phase::kDone:
      case Phase::kCount:
        return Event::kDone;

      case Phase::kAwaitValues:
        throw std::logic_error("kestrin::Solver::next: tell() f and g at x() first");

      case Phase::kFirstIterate:
        s.phase = Phase::kHandleReturn;
        return Event::kIterate;

      case Phase::kCallCore: {
        // The cap on iterations binds where the core would begin one more.
        if (s.task == TASK_NEW_ITERATE && iterations_spent(s)) {
          finish(s, Status::kIterationLimit);
          return Event::kDone;
        }
        const bool start_values = s.task == TASK_EVAL_START;
        const std::exception_ptr failure = call_core(s);
        if (start_values) {
          // The call computed the projected gradient at the start point (and
          // may have gone on to the first trial point in x).
          s.iterate.projected_gradient_norm = s.dstate_at(slot::kProjectedGradientNorm);
          s.iterate.elapsed_seconds = elapsed(s);
          s.phase = Phase::kFirstIterate;
        } else {
          s.phase = Phase::kHandleReturn;
        }
        if (failure) std::rethrow_exception(failure);
        break;
      }

      case Phase::kHandleReturn:
        switch (s.task) {
          case TASK_EVAL_SEARCH:
          case TASK_EVAL_START:
            // max_iterations 0: the first trial point is not evaluated.
            if (s.task == TASK_EVAL_SEARCH && iterations_spent(s)) {
              finish(s, Status::kIterationLimit);
              return Event::kDone;
            }
            if (s.evaluations >= s.options.max_evaluations) {
              finish(s, Status::kEvaluationLimit);
              return Event::kDone;
            }
            s.phase = Phase::kAwaitValues;
            return Event::kEvaluate;
          case TASK_NEW_ITERATE:
            s.phase = Phase::kCallCore;
            record_core_iterate(s);
            return Event::kIterate;
          default:
            if (is_ending(s.task)) record_core_iterate(s);
            finish(s, ending_status(s.task));
            return Event::kDone;
        }
    }
  }
}

}  // namespace

Solver::Solver(std::unique_ptr<detail::RunState> state) : state_(std::move(state)) {}
Solver::Solver(std::span<const double> x0, const Bounds& bounds, const Options& options)
    : state_(make_state(x0, bounds, options, false)) {}
Solver::Solver(std::span<const double> x0, const Options& options)
    : Solver(x0, Bounds{}, options) {}
Solver::Solver(Solver&&) noexcept = default;
Solver& Solver::operator=(Solver&&) noexcept = default;
Solver::~Solver() = default;

Event Solver::next() {
  RunState& s = *state_;
  // However the call leaves the run, by an exception too, the iterate's
  // spans follow the core's copies of its x and g.
  const struct Rebind {
    RunState& s;
    ~Rebind() { s.bind_iterate(); }
  } rebind{s};
  return advance(s);
}

std::span<const double> Solver::x() const {
  return state_->x;
}

void Solver::tell(double f, std::span<const double> g) {
  RunState& s = *state_;
  if (s.phase != Phase::kAwaitValues) {
    throw std::logic_error("kestrin::Solver::tell: no evaluation was asked for");
  }
  if (g.size() != s.g.size()) {
    throw std::invalid_argument("kestrin::Solver::tell: the gradient has " +
                                std::to_string(g.size()) + " values for " +
                                std::to_string(s.g.size()) + " variables");
  }
  std::copy(g.begin(), g.end(), s.g.begin());
  values_told(s, f);
}

const Iterate& Solver::iterate() const {
  return state_->iterate;
}

void Solver::stop() {
  RunState& s = *state_;
  if (s.phase == Phase::kDone) return;
  // Stopping at an iterate where the core has already ended the run keeps
  // the core's ending.
  if ((s.phase == Phase::kFirstIterate || s.phase == Phase::kHandleReturn) && is_ending(s.task)) {
    record_core_iterate(s);
    finish(s, ending_status(s.task));
    return;
  }
  if (s.phase == Phase::kHandleReturn && s.task == TASK_NEW_ITERATE) {
    // The line search's new point was never taken as the iterate: the run
    // ends at the one where the search began, in the core's xprev and rbuf.
    // Once the run has ended, x and g are free to hold it.
    const std::span<const double> x = s.last_x();
    const std::span<const double> g = s.last_g();
    std::copy(x.begin(), x.end(), s.x.begin());
    std::copy(g.begin(), g.end(), s.g.begin());
  }
  finish(s, Status::kStopped);
  s.bind_iterate();
}

bool Solver::done() const {
  return state_->phase == Phase::kDone;
}
Status Solver::status() const {
  return state_->status;
}

Result Solver::result() const {
  const RunState& s = *state_;
  Result r = result_scalars(s);
  if (s.have_iterate) {
    const std::span<const double> x = s.last_x();
    const std::span<const double> g = s.last_g();
    r.x.assign(x.begin(), x.end());
    r.g.assign(g.begin(), g.end());
  }
  return r;
}

void Solver::drive(const Objective& f) {
  RunState& s = *state_;
  for (;;) {
    if (s.phase == Phase::kAwaitValues) {
      // Straight into the core's g: a throwing f may leave it half written,
      // which does no harm. The same evaluation is asked for again, the core
      // reads nothing of g before it, and while values are wanted the last
      // iterate's g is not there (RunState::iterate_in_workspace()).
      const double value = f(std::span<const double>(s.x), std::span<double>(s.g));
      values_told(s, value);
      continue;
    }
    switch (next()) {
      case Event::kEvaluate:
        break;
      case Event::kIterate:
        if (s.options.on_iterate && s.options.on_iterate(s.iterate) == Action::kStop) stop();
        break;
      case Event::kDone:
        return;
    }
  }
}

Result Solver::run(const Objective& f) {
  drive(f);
  return result();
}

void Solver::set_report_stream(std::ostream* stream) {
  state_->options.report_stream = stream;
}
void Solver::set_on_iterate(IterateCallback callback) {
  state_->options.on_iterate = std::move(callback);
}
const Options& Solver::options() const {
  return state_->options;
}
std::size_t Solver::size() const {
  return state_->nvars;
}

Result minimize(const Objective& f, std::span<const double> x0, const Bounds& bounds,
                const Options& options) {
  // The caller's bounds outlive the run, so it reads them in place; and the
  // solver ends with it, so the result takes its x and g.
  Solver solver(make_state(x0, bounds, options, true));
  solver.drive(f);
  return take_result(*solver.state_);
}

Result minimize(const Objective& f, std::span<const double> x0, const Options& options) {
  return minimize(f, x0, Bounds{}, options);
}

}  // namespace kestrin
