// The stepwise form of a run: the reverse-communication protocol of kestrin_
// behind next()/tell(), with the caps, the stop and the last iterate kept by
// the API.
#include "kestrin/solver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "cpp/problem_checks.hpp"
#include "cpp/report_route.hpp"
#include "cpp/run_state.hpp"
#include "cpp/status_text.hpp"
#include "kestrin.h"

namespace kestrin {
namespace detail {
namespace {

// Whether some value is a bound, `none` meaning no bound on this side.
bool any_bound(std::span<const double> values, double none) {
  return std::any_of(values.begin(), values.end(), [none](double v) { return v != none; });
}

void keep_no_bound(BoundSide& side, std::size_t n) {
  side.given = false;
  // The core's start report prints the leading entries of both bounds.
  side.own.assign(std::min<std::size_t>(n, KESTRIN_REPORT_LEADING), side.none);
  side.data = side.own.data();
}

}  // namespace

void set_bound_side(BoundSide& side, std::size_t n, const std::vector<double>& values,
                    bool borrow) {
  if (!any_bound(values, side.none)) return keep_no_bound(side, n);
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
  if (!any_bound(values, side.none)) return keep_no_bound(side, n);
  side.given = true;
  side.own = std::move(values);
  side.data = side.own.data();
}

}  // namespace detail

namespace {

using detail::Phase;
using detail::RunState;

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

// Bytes of the n-sized arrays and the workspace of a run: work, x, g,
// iwork, nbd and the copied sides of the box. std::nullopt when the count
// exceeds what one object may take (only possible with a 32-bit size_t).
std::optional<std::size_t> run_bytes(std::size_t n, std::size_t workspace, int copied_sides) {
  const std::size_t doubles_per_var = 2 + static_cast<std::size_t>(copied_sides);
  const std::size_t ints_per_var = 3 + 1;
  std::size_t work = 0, vars = 0, ints = 0, total = 0;
  if (__builtin_mul_overflow(workspace, sizeof(double), &work) ||
      __builtin_mul_overflow(n, doubles_per_var * sizeof(double), &vars) ||
      __builtin_mul_overflow(n, ints_per_var * sizeof(int), &ints) ||
      __builtin_add_overflow(work, vars, &total) || __builtin_add_overflow(total, ints, &total) ||
      total > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
    return std::nullopt;
  }
  return total;
}

detail::Refusal out_of_memory(std::size_t n, int m, std::size_t workspace,
                              std::optional<std::size_t> bytes) {
  std::ostringstream text;
  text << "the run's arrays could not be allocated: ";
  if (bytes) {
    text << *bytes << " bytes were asked for";
  } else {
    text << "they need more bytes than one object may take";
  }
  text << " (a workspace of " << workspace << " doubles for n = " << n << ", memory = " << m << ")";
  return {Status::kOutOfMemory, text.str()};
}

// With borrow_bounds the run reads the bounds from `bounds` itself, which
// must outlive it (minimize()); otherwise it keeps its own copy of each side
// that has a bound. Every check, the size of what is to be allocated
// included, comes before the first allocation of an n-sized array; an
// allocation that fails ends the run as refused with kOutOfMemory.
std::unique_ptr<RunState> make_state(std::span<const double> x0, const Bounds& bounds,
                                     const Options& options, bool borrow_bounds) {
  const std::size_t n = x0.size();
  if (auto why = detail::check_settings(n, bounds.lower.size(), bounds.upper.size(), options)) {
    return refused(n, options, *why);
  }
  if (auto why = detail::check_values(x0, bounds.lower, bounds.upper)) {
    return refused(n, options, *why);
  }
  const auto workspace = static_cast<std::size_t>(*workspace_length(n, options.memory));
  const int copied_sides = borrow_bounds ? 0
                                         : int{detail::any_bound(bounds.lower, -kInfinity)} +
                                               int{detail::any_bound(bounds.upper, kInfinity)};
  const std::optional<std::size_t> bytes = run_bytes(n, workspace, copied_sides);
  if (!bytes) return refused(n, options, out_of_memory(n, options.memory, workspace, bytes));

  auto s = std::make_unique<RunState>();
  try {
    s->nvars = n;
    s->n = static_cast<int>(n);
    s->m = options.memory;
    s->nbd = detail::bound_types(n, bounds.lower, bounds.upper);
    detail::set_bound_side(s->lower, n, bounds.lower, borrow_bounds);
    detail::set_bound_side(s->upper, n, bounds.upper, borrow_bounds);
    s->options = options;
    s->x.assign(x0.begin(), x0.end());
    s->g.assign(n, 0.0);
    s->work.assign(workspace, 0.0);
    s->iwork.assign(3 * n, 0);
  } catch (const std::bad_alloc&) {
    s.reset();  // what was allocated goes back before the refusal is made
    return refused(n, options, out_of_memory(n, options.memory, workspace, bytes));
  }
  if (options.threads > 1) {
    s->pool = detail::OwnedPool(kestrin_pool_create(options.threads));
    if (!s->pool) {
      s.reset();
      return refused(n, options,
                     {Status::kInvalidInput, "the system refused to start " +
                                                 std::to_string(options.threads) + " threads"});
    }
  }
  return s;
}

// One call of the entry routine with this run's reports routed to its
// stream. A failure of that stream comes back once the call is complete, so
// that the caller can bring its own bookkeeping up to date first.
std::exception_ptr call_core(RunState& s) {
  // A run that prints nothing keeps the core's every-level messages as notes.
  detail::ReportRoute route(s.options.report_stream,
                            s.options.print_level < 0 ? &s.notes : nullptr);
  kestrin_threaded_(s.pool.get(), &s.n, &s.m, s.x.data(), s.lower.data, s.upper.data, s.nbd.data(),
                    &s.f, s.g.data(), &s.options.factr, &s.options.gradtol, s.work.data(),
                    s.iwork.data(), &s.task, &s.options.print_level, &s.searchtask, s.lstate.data(),
                    s.istate.data(), s.dstate.data());
  return route.failure();
}

double seconds_between(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

double elapsed(const RunState& s) {
  return seconds_between(s.began, std::chrono::steady_clock::now());
}

// Whether every value is finite, told from the exponent bits without a
// branch per value: a value is infinite or NaN exactly when its exponent
// field is all ones, and then adding one unit to the field carries into the
// sign bit. The gradient is checked after every evaluation, so at a thousand
// variables a compare-and-branch per entry costs more than the rest of the
// evaluation's handling.
[[gnu::always_inline]] inline bool finite_by_bits(std::span<const double> v) {
  using Bits4 = std::uint64_t __attribute__((vector_size(4 * sizeof(std::uint64_t))));
  constexpr std::uint64_t kExponent = 0x7ff0000000000000;
  constexpr std::uint64_t kExponentUnit = 0x0010000000000000;
  Bits4 acc0{}, acc1{};
  std::size_t i = 0;
  for (; i + 8 <= v.size(); i += 8) {
    Bits4 b0, b1;
    std::memcpy(&b0, v.data() + i, sizeof b0);
    std::memcpy(&b1, v.data() + i + 4, sizeof b1);
    acc0 |= (b0 & kExponent) + kExponentUnit;
    acc1 |= (b1 & kExponent) + kExponentUnit;
  }
  const Bits4 acc = acc0 | acc1;
  const std::uint64_t sign = ((acc[0] | acc[1]) | (acc[2] | acc[3])) >> 63;
  return sign == 0 && std::all_of(v.begin() + static_cast<std::ptrdiff_t>(i), v.end(),
                                  [](double e) { return std::isfinite(e); });
}

// On x86-64 the same in 256-bit registers where the processor has them,
// chosen by a plain test at each call: a resolver run at load time (an
// ifunc) would run before a sanitizer's runtime is set up.
#if defined(__x86_64__) && defined(__GNUC__)
#define KESTRIN_API_FINITE_AVX2 1
__attribute__((target("avx2"))) bool all_finite_avx2(std::span<const double> v) {
  return finite_by_bits(v);
}
#endif

bool all_finite(std::span<const double> v) {
#ifdef KESTRIN_API_FINITE_AVX2
  if (__builtin_cpu_supports("avx2")) return all_finite_avx2(v);
#endif
  return finite_by_bits(v);
}

// The first value of f, then g, that is not finite.
std::optional<NonFiniteEvent> first_non_finite(double f, std::span<const double> g) {
  if (!std::isfinite(f)) return NonFiniteEvent{0, -1, f, false};
  if (all_finite(g)) return std::nullopt;
  const auto bad = std::find_if(g.begin(), g.end(), [](double e) { return !std::isfinite(e); });
  return NonFiniteEvent{0, bad - g.begin(), *bad, false};
}

// Appends the iterate just delivered to the history, when one is recorded.
void record_history(RunState& s) {
  if (!s.options.record_history) return;
  const Iterate& it = s.iterate;
  s.history.push_back({it.iteration, it.f, it.projected_gradient_norm, it.step_length,
                       it.evaluations, it.elapsed_seconds});
}

// The iterate the core holds in x, f, g (after task 1 and at its endings);
// x and g stay where they are (RunState::last_x()).
void record_core_iterate(RunState& s) {
  s.have_iterate = true;
  Iterate& it = s.iterate;
  it.iteration = s.istate_at(KESTRIN_ISTATE_ITERATIONS);
  it.f = s.f;
  it.projected_gradient_norm = s.dstate_at(KESTRIN_DSTATE_PROJGRAD_NORM);
  it.step_length = s.dstate_at(KESTRIN_DSTATE_STEP_LENGTH);
  it.step_norm =
      s.dstate_at(KESTRIN_DSTATE_STEP_LENGTH) * s.dstate_at(KESTRIN_DSTATE_DIRECTION_NORM);
  it.evaluations = s.evaluations;
  it.elapsed_seconds = elapsed(s);
  s.bind_iterate();
}

// A new iterate whose line search began at the iterate after evaluation
// `began`: the run has recovered from its non-finite values when that
// iterate's values and all of the search's were finite. An iteration whose
// search backed off from a non-finite value does not count, as its short
// step makes the reduction of f look small; nor does one that began at a
// non-finite iterate, where any finite f is a vast reduction.
void note_recovery(RunState& s, int began) {
  if (s.non_finite_pending && s.last_non_finite_evaluation < began) s.non_finite_pending = false;
}

bool is_ending(int task) {
  return task == KESTRIN_TASK_SEARCH_FAILED || task == KESTRIN_TASK_CONV_PROJGRAD ||
         task == KESTRIN_TASK_CONV_REDUCTION;
}

// The status of the core's ending. A convergence is not one while a
// non-finite value told to the core is unrecovered.
Status ending_status(const RunState& s) {
  switch (s.task) {
    case KESTRIN_TASK_CONV_PROJGRAD:
    case KESTRIN_TASK_CONV_REDUCTION:
      if (s.non_finite_pending) return Status::kNonFiniteValue;
      return s.task == KESTRIN_TASK_CONV_PROJGRAD ? Status::kConvergedGradient
                                                  : Status::kConvergedReduction;
    case KESTRIN_TASK_SEARCH_FAILED:
      return Status::kLineSearchFailed;
    default:
      return Status::kInvalidInput;  // refused by the core itself
  }
}

void finish(RunState& s, Status status) {
  s.status = status;
  s.phase = Phase::kDone;
  s.total_seconds = elapsed(s);
}

// The fraction of the way from the line search's best step to a trial point
// where f or g is not finite at which kBackOff puts the next trial point.
constexpr double kBackOffFraction = 0.25;

// kBackOff at a trial point whose f or g is not finite: replaces them in the
// core's f and g by the values there of the quadratic q through the step
// search's best step a (its f and derivative) that has its minimum a quarter
// of the way from a to the trial step t. Told q(t) > f(a), both of the step
// search's interpolations (cubic and quadratic) then propose that minimum,
// and the point is bracketed off. q(t) is also kept above the
// sufficient-decrease line at t, so the substitute is never accepted as a
// step; that only moves the minimum closer to a. The derivative along the
// search direction is told through a multiple of the gradient where the
// search began, whose product with the direction is the search's first
// derivative.
void tell_back_off(RunState& s) {
  const double a = s.dstate_at(KESTRIN_DSTATE_SEARCH_BEST_STEP);
  const double fa = s.dstate_at(KESTRIN_DSTATE_SEARCH_BEST_F);
  const double ga = s.dstate_at(KESTRIN_DSTATE_SEARCH_BEST_SLOPE);
  const double gdzero = s.dstate_at(KESTRIN_DSTATE_SEARCH_SLOPE0);
  const double t = s.dstate_at(KESTRIN_DSTATE_STEP_LENGTH);
  const double fline =
      s.dstate_at(KESTRIN_DSTATE_SEARCH_F0) + t * s.dstate_at(KESTRIN_DSTATE_SEARCH_DECREASE_SLOPE);
  const double h = t - a;
  const double floor = std::max(fa, fline);
  // For q's minimum at a + rho h: q(t) = f(a) + ga h (1 - 1 / (2 rho)).
  double ft = floor + std::abs(ga * h) * (1.0 / (2.0 * kBackOffFraction) - 1.0);
  double gt = 0.0;
  if (ga * h < 0.0 && std::isfinite(ft) && ft > floor) {
    gt = 2.0 * ((ft - fa) / h) - ga;  // q'(t), from the secant slope and q'(a)
  } else {
    // No slope to build on (rounding, or values too large): a value well
    // above the best one and the first derivative back off further still.
    ft = floor + std::max(std::abs(floor), 1.0);
    gt = gdzero;
  }
  const std::span<const double> start_g = s.last_g();  // where the search began
  const double scale = gt / gdzero;
  for (std::size_t i = 0; i < start_g.size(); ++i) s.g[i] = scale * start_g[i];
  s.f = ft;
}

// Whether the values told last were replaced for kBackOff: the core holds a
// substitute, not the objective's values, at the point in x.
bool told_substitute(const RunState& s) {
  return s.options.non_finite == NonFinitePolicy::kBackOff && s.evaluations > 0 &&
         s.last_non_finite_evaluation == s.evaluations;
}

// f and g at x are in the core's arrays (g already written there).
void values_told(RunState& s, double f) {
  s.objective_seconds += seconds_between(s.asked, std::chrono::steady_clock::now());
  s.f = f;
  ++s.evaluations;
  std::optional<NonFiniteEvent> bad = first_non_finite(f, s.g);
  if (bad) {
    bad->evaluation = s.evaluations;
    bad->at_start = s.task == KESTRIN_TASK_EVAL_START;
    if (!s.non_finite) s.non_finite = bad;
    s.last_non_finite_evaluation = s.evaluations;
    s.non_finite_pending = true;
  }
  if (s.task == KESTRIN_TASK_EVAL_START) {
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
    s.initial_f = f;
  }
  if (bad && s.options.non_finite == NonFinitePolicy::kBackOff &&
      s.task == KESTRIN_TASK_EVAL_SEARCH) {
    tell_back_off(s);
    s.phase = Phase::kCallCore;
    return;
  }
  // kBackOff at the start point has no step to shorten and stops as kStop.
  if (bad && s.options.non_finite != NonFinitePolicy::kPassToCore) {
    // The core never sees the values. Mid-run the last iterate, whose values
    // are finite, is where the line search began (in the workspace while
    // task 20 stands); at the start point it is that point with what the
    // objective returned there.
    if (s.task == KESTRIN_TASK_EVAL_START) {
      s.iterate.projected_gradient_norm = std::numeric_limits<double>::quiet_NaN();
      s.iterate.elapsed_seconds = elapsed(s);
    }
    finish(s, Status::kNonFiniteValue);
    return;
  }
  s.phase = Phase::kCallCore;
}

// A reduction ending whose projected gradient, measured against the size of
// f and x, is at least this large deserves a word in the message: f stopped
// decreasing relative to its size, not because x is near a stationary point.
// The measure is scale-free: multiplying f, or any variable, by a constant
// leaves it unchanged (gradtol is absolute and is no guide for a large f).
// Converged runs stay well below it: at a minimizer found to the reduction
// test's tolerance, the first-order change of f for a relative change of x
// is near the square root of that tolerance.
constexpr double kFarRelativeGradient = 0.1;

// max over i of |p(i)| max(|x(i)|, 1) / max(|f|, 1), p the projected
// gradient at the last iterate: the relative change of f that a relative
// change of one variable would give at first order, were the run stopped
// short of a minimizer.
double relative_projected_gradient(const RunState& s) {
  const std::span<const double> x = s.last_x();
  const std::span<const double> g = s.last_g();
  double worst = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    double p = g[i];
    const int type = s.nbd[i];
    if (p < 0.0 && type >= KESTRIN_NBD_BOTH) {
      p = std::max(x[i] - s.upper.at(i), p);
    } else if (p >= 0.0 && type != KESTRIN_NBD_NONE && type <= KESTRIN_NBD_BOTH) {
      p = std::min(x[i] - s.lower.at(i), p);
    }
    worst = std::max(worst, std::abs(p) * std::max(std::abs(x[i]), 1.0));
  }
  return worst / std::max(std::abs(s.iterate.f), 1.0);
}

std::string line_search_failure(const RunState& s, int info) {
  if (info != KESTRIN_INFO_SEARCH_LIMIT) return detail::status_message(s.status, s.task, info);
  const int tried = s.istate_at(KESTRIN_ISTATE_SEARCH_EVALUATIONS);
  std::ostringstream text;
  text << "line search failed: no acceptable point after " << tried
       << (tried == 1 ? " evaluation" : " evaluations") << " in its last search";
  if (s.non_finite && s.last_non_finite_evaluation > s.evaluations - tried) {
    text << ", where the objective returned non-finite values (the latest at evaluation "
         << s.last_non_finite_evaluation << ")";
    if (s.options.non_finite == NonFinitePolicy::kPassToCore) {
      text << "; a NaN passed to the line search leaves it without a usable step (the back-off "
              "policy for non-finite values shortens the step instead)";
    }
  } else {
    text << " (is the gradient right, or do rounding errors dominate?)";
  }
  text << "; the last iterate is kept";
  return text.str();
}

std::string run_message(const RunState& s, int info) {
  if (!s.refusal.empty()) return s.refusal;
  if (s.status == Status::kNonFiniteValue && s.non_finite) {
    if (s.options.non_finite == NonFinitePolicy::kBackOff && s.task == KESTRIN_TASK_NEW_ITERATE) {
      return "stopped: the line search found no point better than one where the objective "
             "returned a non-finite value (the latest at evaluation " +
             std::to_string(s.last_non_finite_evaluation) +
             "; first: " + detail::describe(*s.non_finite) +
             "); the result is the iterate where that search began";
    }
    return detail::non_finite_message(*s.non_finite, s.task);
  }
  if (s.status == Status::kLineSearchFailed) return line_search_failure(s, info);
  std::string text = detail::status_message(s.status, s.task, info);
  if (s.status != Status::kConvergedReduction) return text;
  const double relative = relative_projected_gradient(s);
  if (relative >= kFarRelativeGradient) {
    std::ostringstream note;
    note.precision(3);
    note << "; but the projected gradient is large for the size of f and x (max |p(i)| "
            "max(|x(i)|, 1) / max(|f|, 1) = "
         << relative << "): x may be far from a minimizer (a smaller factr lets the run go on)";
    text += note.str();
  }
  return text;
}

// Everything of the result but x, g, the history and the notes.
Result result_scalars(const RunState& s) {
  Result r;
  r.status = s.status;
  r.task = s.task;
  r.info = s.istate_at(KESTRIN_ISTATE_INFO);
  r.message = run_message(s, r.info);
  r.initial_f = s.initial_f;
  r.initial_projected_gradient_norm = s.initial_projected_gradient_norm;
  r.timing.total_seconds = s.phase == Phase::kDone ? s.total_seconds : elapsed(s);
  r.timing.objective_seconds = s.objective_seconds;
  r.timing.own_seconds = std::max(r.timing.total_seconds - r.timing.objective_seconds, 0.0);
  r.non_finite = s.non_finite;
  if (s.have_iterate) {
    r.f = s.iterate.f;
    r.projected_gradient_norm = s.iterate.projected_gradient_norm;
  } else {
    r.f = std::numeric_limits<double>::quiet_NaN();
    r.projected_gradient_norm = std::numeric_limits<double>::quiet_NaN();
  }
  r.iterations = s.istate_at(KESTRIN_ISTATE_ITERATIONS);
  r.evaluations = s.evaluations;
  r.skipped_updates = s.istate_at(KESTRIN_ISTATE_SKIPPED_UPDATES);
  r.cauchy_segments = s.istate_at(KESTRIN_ISTATE_CAUCHY_SEGMENTS);
  return r;
}

// The result of a run that is over and will not be used again: its x, g,
// history and notes are moved out rather than copied.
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
  r.history = std::move(s.history);
  r.notes = std::move(s.notes);
  return r;
}

// Ends the run while the line search's new point is not yet taken as the
// iterate (task 1 not handled): the result is the iterate where the search
// began, in the core's xprev and rbuf. Once the run has ended, x and g are
// free to hold it.
void end_at_search_start(RunState& s, Status status) {
  const std::span<const double> x = s.last_x();
  const std::span<const double> g = s.last_g();
  std::copy(x.begin(), x.end(), s.x.begin());
  std::copy(g.begin(), g.end(), s.g.begin());
  finish(s, status);
  s.bind_iterate();
}

bool iterations_spent(const RunState& s) {
  return s.istate_at(KESTRIN_ISTATE_ITERATIONS) >= s.options.max_iterations;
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
        record_history(s);
        return Event::kIterate;

      case Phase::kCallCore: {
        // The cap on iterations binds where the core would begin one more.
        if (s.task == KESTRIN_TASK_NEW_ITERATE && iterations_spent(s)) {
          finish(s, Status::kIterationLimit);
          return Event::kDone;
        }
        const bool start_values = s.task == KESTRIN_TASK_EVAL_START;
        const std::exception_ptr failure = call_core(s);
        if (start_values) {
          // The call computed the projected gradient at the start point (and
          // may have gone on to the first trial point in x).
          s.iterate.projected_gradient_norm = s.dstate_at(KESTRIN_DSTATE_PROJGRAD_NORM);
          s.iterate.elapsed_seconds = elapsed(s);
          s.initial_projected_gradient_norm = s.iterate.projected_gradient_norm;
          s.phase = Phase::kFirstIterate;
        } else {
          s.phase = Phase::kHandleReturn;
        }
        if (failure) std::rethrow_exception(failure);
        break;
      }

      case Phase::kHandleReturn:
        switch (s.task) {
          case KESTRIN_TASK_EVAL_SEARCH:
          case KESTRIN_TASK_EVAL_START:
            // max_iterations 0: the first trial point is not evaluated.
            if (s.task == KESTRIN_TASK_EVAL_SEARCH && iterations_spent(s)) {
              finish(s, Status::kIterationLimit);
              return Event::kDone;
            }
            if (s.evaluations >= s.options.max_evaluations) {
              finish(s, Status::kEvaluationLimit);
              return Event::kDone;
            }
            // The start point is always evaluated; the clock is read only
            // under a limit.
            if (s.evaluations > 0 && s.options.max_seconds < kInfinity &&
                elapsed(s) >= s.options.max_seconds) {
              finish(s, Status::kTimeLimit);
              return Event::kDone;
            }
            s.phase = Phase::kAwaitValues;
            s.asked = std::chrono::steady_clock::now();
            return Event::kEvaluate;
          case KESTRIN_TASK_NEW_ITERATE: {
            if (told_substitute(s)) {
              // The search found nothing better than a substitute: the run
              // ends where it began, the last iterate with finite values.
              end_at_search_start(s, Status::kNonFiniteValue);
              return Event::kDone;
            }
            const int began = s.iterate.evaluations;
            s.phase = Phase::kCallCore;
            record_core_iterate(s);
            note_recovery(s, began);
            record_history(s);
            return Event::kIterate;
          }
          default:
            if (is_ending(s.task)) record_core_iterate(s);
            finish(s, ending_status(s));
            return Event::kDone;
        }
    }
  }
}

// Ends the run now with kStopped at its last iterate (Solver::stop()).
void carry_out_stop(RunState& s) {
  s.stop_requested.store(false);
  if (s.phase == Phase::kDone) return;
  // Stopping at an iterate where the core has already ended the run keeps
  // the core's ending.
  if ((s.phase == Phase::kFirstIterate || s.phase == Phase::kHandleReturn) && is_ending(s.task)) {
    record_core_iterate(s);
    finish(s, ending_status(s));
    return;
  }
  if (s.phase == Phase::kHandleReturn && s.task == KESTRIN_TASK_NEW_ITERATE) {
    end_at_search_start(s, Status::kStopped);
    return;
  }
  if (s.phase == Phase::kCallCore && s.task == KESTRIN_TASK_EVAL_START && s.have_iterate) {
    // Stopped with the start point's values told, before the core computed
    // its projected gradient.
    s.iterate.projected_gradient_norm = std::numeric_limits<double>::quiet_NaN();
    s.iterate.elapsed_seconds = elapsed(s);
  }
  finish(s, Status::kStopped);
  s.bind_iterate();
}

// Carries out a stop asked for while this call drives the run.
bool stop_if_requested(RunState& s) {
  if (!s.stop_requested.load()) return false;
  carry_out_stop(s);
  return true;
}

// The claim of one call (next(), tell(), run()) on the run. A second call
// from the objective or the callback, or from another thread while one is
// in progress, is misuse; stop() is the exception (Solver::stop()).
class Driving {
 public:
  Driving(RunState& s, const char* who) : s_(s) {
    std::thread::id none;
    if (!s.driver.compare_exchange_strong(none, std::this_thread::get_id())) {
      throw std::logic_error(std::string("kestrin::Solver::") + who +
                             (none == std::this_thread::get_id()
                                  ? ": called from inside the objective or the callback of run()"
                                  : ": the run is in use by another thread (only stop() may be "
                                    "called then)"));
    }
  }
  ~Driving() { s_.driver.store(std::thread::id()); }
  Driving(const Driving&) = delete;
  Driving& operator=(const Driving&) = delete;

 private:
  RunState& s_;
};

// For result() and save(), which read the whole run: allowed between calls
// and from inside the objective or the callback, not from another thread
// while a call drives the run.
void refuse_other_thread(const RunState& s, const char* who) {
  const std::thread::id driver = s.driver.load();
  if (driver != std::thread::id() && driver != std::this_thread::get_id()) {
    throw std::logic_error(
        std::string("kestrin::Solver::") + who +
        ": the run is in use by another thread (only stop() may be called then)");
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

detail::RunState& Solver::state() const {
  if (!state_) throw std::logic_error("kestrin::Solver: used after it was moved from");
  return *state_;
}

namespace {

// next() within a call that drives the run: a stop asked for before or
// during the step is carried out once it is complete.
Event next_step(RunState& s) {
  // However the call leaves the run, by an exception too, the iterate's
  // spans follow the core's copies of its x and g.
  const struct Rebind {
    RunState& s;
    ~Rebind() { s.bind_iterate(); }
  } rebind{s};
  if (stop_if_requested(s)) return Event::kDone;
  const Event e = advance(s);
  if (e != Event::kDone && stop_if_requested(s)) return Event::kDone;
  return e;
}

}  // namespace

Event Solver::next() {
  RunState& s = state();
  const Driving driving(s, "next");
  return next_step(s);
}

std::span<const double> Solver::x() const {
  return state().x;
}

void Solver::tell(double f, std::span<const double> g) {
  RunState& s = state();
  const Driving driving(s, "tell");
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
  return state().iterate;
}

void Solver::stop() {
  RunState& s = state();
  s.stop_requested.store(true);
  // Between calls the run ends here; while a call drives it (this one's
  // objective or callback, or another thread) that call ends it.
  std::thread::id none;
  if (!s.driver.compare_exchange_strong(none, std::this_thread::get_id())) return;
  carry_out_stop(s);
  s.driver.store(std::thread::id());
}

bool Solver::done() const {
  return state().phase == Phase::kDone;
}
bool Solver::awaiting_values() const {
  return state().phase == Phase::kAwaitValues;
}
Status Solver::status() const {
  return state().status;
}

Result Solver::result() const {
  const RunState& s = state();
  refuse_other_thread(s, "result");
  Result r = result_scalars(s);
  if (s.have_iterate) {
    const std::span<const double> x = s.last_x();
    const std::span<const double> g = s.last_g();
    r.x.assign(x.begin(), x.end());
    r.g.assign(g.begin(), g.end());
  }
  r.history = s.history;
  r.notes = s.notes;
  return r;
}

void Solver::drive(const Objective& f) {
  RunState& s = state();
  const Driving driving(s, "run");
  for (;;) {
    if (s.phase == Phase::kAwaitValues && !s.stop_requested.load()) {
      // Straight into the core's g: a throwing f may leave it half written,
      // which does no harm. The same evaluation is asked for again, the core
      // reads nothing of g before it, and while values are wanted the last
      // iterate's g is not there (RunState::iterate_in_workspace()).
      s.asked = std::chrono::steady_clock::now();
      const double value = f(std::span<const double>(s.x), std::span<double>(s.g));
      values_told(s, value);
      continue;
    }
    switch (next_step(s)) {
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
  state().options.report_stream = stream;
}
void Solver::set_threads(int threads) {
  detail::RunState& s = state();
  if (threads < 1 || threads > KESTRIN_POOL_MAX_THREADS) {
    throw std::invalid_argument("threads must be from 1 to " +
                                std::to_string(KESTRIN_POOL_MAX_THREADS) + " (got " +
                                std::to_string(threads) + ")");
  }
  detail::OwnedPool pool;
  if (threads > 1) {
    pool.reset(kestrin_pool_create(threads));
    if (!pool) {
      throw std::runtime_error("the system refused to start " + std::to_string(threads) +
                               " threads");
    }
  }
  s.pool = std::move(pool);
  s.options.threads = threads;
}
void Solver::set_on_iterate(IterateCallback callback) {
  state().options.on_iterate = std::move(callback);
}
const Options& Solver::options() const {
  return state().options;
}
std::size_t Solver::size() const {
  return state().nvars;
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
