// What a resumed run must hold before the core is called with it. The core
// trusts its saved state and workspace as it wrote them: the free list and
// the change list index the variables, the statuses pick which bounds are
// read, the pair counts address columns of the correction storage, the
// has-bounds flag decides whether the box is looked at at all. A snapshot
// is sealed by a checksum that anyone can recompute, so each of these is
// compared with what a run can leave behind.
#include "cpp/snapshot_check.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "kestrin.h"

namespace kestrin::detail {
namespace {

// A variable's status at the Cauchy point: <= 0 free, > 0 held at a bound.
constexpr bool is_free(int varstat) {
  return varstat <= KESTRIN_VSTAT_FREE;
}

// A step search code that ends the line search: both conditions met, a
// convergence, or one of the warnings above the internal restart hand-off.
constexpr bool search_ended(int searchtask) {
  return (searchtask >= KESTRIN_TASK_STEP_CONVERGED && searchtask <= KESTRIN_TASK_CONV_REDUCTION) ||
         searchtask > KESTRIN_TASK_SEARCH_RESTART;
}

constexpr double kMachEps = 2.220446049250313e-16;  // 2^-52, as the core keeps it
constexpr int kCountMax = std::numeric_limits<int>::max() - 16;

bool finite(std::span<const double> v) {
  return std::all_of(v.begin(), v.end(), [](double e) { return std::isfinite(e); });
}

// The statuses a run gives a variable of each bound type: a variable
// without bounds is never refreshed from -1, one boxed with equal bounds is
// fixed from the start, the others move among free, free with a zero
// gradient and held at a bound they have.
bool status_fits(int status, int type, double lower, double upper) {
  switch (type) {
    case KESTRIN_NBD_NONE:
      return status == KESTRIN_VSTAT_UNBOUNDED;
    case KESTRIN_NBD_LOWER:
      return status == KESTRIN_VSTAT_FREE || status == KESTRIN_VSTAT_FREE_ZEROGRAD ||
             status == KESTRIN_VSTAT_AT_LOWER;
    case KESTRIN_NBD_UPPER:
      return status == KESTRIN_VSTAT_FREE || status == KESTRIN_VSTAT_FREE_ZEROGRAD ||
             status == KESTRIN_VSTAT_AT_UPPER;
    case KESTRIN_NBD_BOTH:
      if (upper - lower <= 0.0) return status == KESTRIN_VSTAT_FIXED;
      return status == KESTRIN_VSTAT_FREE || status == KESTRIN_VSTAT_FREE_ZEROGRAD ||
             status == KESTRIN_VSTAT_AT_LOWER || status == KESTRIN_VSTAT_AT_UPPER;
    default:
      return false;
  }
}

// x within the box the bound types describe.
bool inside_box(const RunState& s, std::span<const double> x) {
  for (std::size_t i = 0; i < x.size(); ++i) {
    const int type = s.nbd[i];
    if ((type == KESTRIN_NBD_LOWER || type == KESTRIN_NBD_BOTH) && x[i] < s.lower.at(i))
      return false;
    if ((type == KESTRIN_NBD_UPPER || type == KESTRIN_NBD_BOTH) && x[i] > s.upper.at(i))
      return false;
  }
  return true;
}

bool is_info(int code) {
  switch (code) {
    case KESTRIN_INFO_OK:
    case KESTRIN_INFO_KMAT_FIRST:
    case KESTRIN_INFO_KMAT_SECOND:
    case KESTRIN_INFO_TFAC:
    case KESTRIN_INFO_ASCENT:
    case KESTRIN_INFO_LONG_SEARCH:
    case KESTRIN_INFO_BOUND_TYPE:
    case KESTRIN_INFO_INFEASIBLE:
    case KESTRIN_INFO_SINGULAR:
    case KESTRIN_INFO_SEARCH_LIMIT:
      return true;
    default:
      return false;
  }
}

// A non-finite value told to the core and not yet recovered from: the only
// way a non-finite f, g or point gets into the core's arrays.
bool non_finite_passed(const RunState& s) {
  return s.options.non_finite == NonFinitePolicy::kPassToCore && s.non_finite.has_value() &&
         s.non_finite_pending;
}

bool is_ending(int task) {
  return task == KESTRIN_TASK_SEARCH_FAILED || task == KESTRIN_TASK_CONV_PROJGRAD ||
         task == KESTRIN_TASK_CONV_REDUCTION;
}

using Fault = std::optional<std::string>;

Fault check_flags(const RunState& s) {
  const bool any_bound = std::any_of(s.nbd.begin(), s.nbd.end(), [](int t) { return t != 0; });
  const bool all_boxed =
      std::all_of(s.nbd.begin(), s.nbd.end(), [](int t) { return t == KESTRIN_NBD_BOTH; });
  for (int slot : {KESTRIN_LSTATE_PROJECTED, KESTRIN_LSTATE_HAS_BOUNDS, KESTRIN_LSTATE_ALL_BOXED,
                   KESTRIN_LSTATE_PAIR_ADDED}) {
    const int v = s.lstate[static_cast<std::size_t>(slot - 1)];
    if (v != 0 && v != 1) return "a logical of the saved state is neither 0 nor 1";
  }
  if ((s.lstate[KESTRIN_LSTATE_HAS_BOUNDS - 1] == 1) != any_bound) {
    return "the has-bounds flag does not agree with the bounds";
  }
  if ((s.lstate[KESTRIN_LSTATE_ALL_BOXED - 1] == 1) != all_boxed) {
    return "the all-boxed flag does not agree with the bounds";
  }
  return std::nullopt;
}

// The statuses, the free list (free variables in increasing order from the
// front, active ones from the back), the free and active counts and the
// change list of the last Cauchy search; before the first one, the list the
// start call writes (every variable free, in order).
Fault check_free_set(const RunState& s) {
  const int n = s.n;
  const std::size_t nn = s.nvars;
  const std::span<const int> freelist(s.iwork.data(), nn);
  const std::span<const int> varstat(s.iwork.data() + nn, nn);
  const std::span<const int> chglist(s.iwork.data() + 2 * nn, nn);
  for (std::size_t i = 0; i < nn; ++i) {
    if (!status_fits(varstat[i], s.nbd[i], s.lower.at(i), s.upper.at(i))) {
      return "the status of variable " + std::to_string(i + 1) + " does not fit its bound type";
    }
  }
  const int nfreev = s.istate_at(KESTRIN_ISTATE_FREE_COUNT);
  const int niter = s.istate_at(KESTRIN_ISTATE_ITERATIONS);
  if (s.istate_at(KESTRIN_ISTATE_ACTIVE_COUNT) + nfreev != n &&
      !(s.istate_at(KESTRIN_ISTATE_ACTIVE_COUNT) == 0 && nfreev == n)) {
    return "the free and active counts do not add up to n";
  }
  bool identity = nfreev == n;
  for (int i = 1; identity && i <= n; ++i)
    identity = freelist[static_cast<std::size_t>(i - 1)] == i;
  // What the free-set bookkeeping writes for these statuses.
  std::vector<int> canonical(nn);
  int free_count = 0;
  int back = n;
  for (int i = 1; i <= n; ++i) {
    if (is_free(varstat[static_cast<std::size_t>(i - 1)])) {
      canonical[static_cast<std::size_t>(free_count++)] = i;
    } else {
      canonical[static_cast<std::size_t>(--back)] = i;
    }
  }
  const bool partition =
      nfreev == free_count && std::equal(canonical.begin(), canonical.end(), freelist.begin());
  // The start call's list (every variable free, in order) stands until the
  // first free-set bookkeeping, the first call to write the leaving
  // variables' position (0 until then). After it, every Cauchy search that
  // changes the statuses is followed in the same call by the list rebuilt
  // from them: whatever the iteration count, the list is their partition.
  const int lvstart = s.istate_at(KESTRIN_ISTATE_LEAVING_START);
  if (!partition && !(identity && lvstart == 0)) {
    return "the free list is not the partition of the variables their statuses make";
  }

  const int nentv = s.istate_at(KESTRIN_ISTATE_ENTERED_COUNT);
  if (lvstart == 0) {
    // Before the first search direction: at the start point.
    if (nentv != 0 || niter != 0 ||
        (s.task != KESTRIN_TASK_EVAL_START && s.task != KESTRIN_TASK_CONV_PROJGRAD)) {
      return "the change list's positions are not valid";
    }
    return std::nullopt;
  }
  if (nentv > nfreev || n + 1 - lvstart > n - nfreev ||
      (s.lstate[KESTRIN_LSTATE_HAS_BOUNDS - 1] == 0 && (nentv != 0 || lvstart != n + 1))) {
    return "the change list's counts do not fit the free set";
  }
  // Entering variables are free now, leaving ones active, each once.
  std::vector<char> seen(nn + 1, 0);
  auto fits = [&](int k, bool entering) {
    if (k < 1 || k > n || seen[static_cast<std::size_t>(k)] != 0) return false;
    seen[static_cast<std::size_t>(k)] = 1;
    return is_free(varstat[static_cast<std::size_t>(k - 1)]) == entering;
  };
  for (int i = 1; i <= nentv; ++i) {
    if (!fits(chglist[static_cast<std::size_t>(i - 1)], true)) {
      return "the change list holds a variable that did not enter the free set";
    }
  }
  for (int i = lvstart; i <= n; ++i) {
    if (!fits(chglist[static_cast<std::size_t>(i - 1)], false)) {
      return "the change list holds a variable that did not leave the free set";
    }
  }
  return std::nullopt;
}

// The correction pairs: stored = min(added, m) columns in circular order
// from the oldest, which stays at column 1 until the storage is full.
Fault check_pairs(const RunState& s) {
  const int m = s.m;
  const int ncorr = s.istate_at(KESTRIN_ISTATE_STORED_PAIRS);
  const int nupdt = s.istate_at(KESTRIN_ISTATE_PAIRS_ADDED);
  const int ioldest = s.istate_at(KESTRIN_ISTATE_OLDEST_PAIR);
  const int inewest = s.istate_at(KESTRIN_ISTATE_NEWEST_PAIR);
  if (nupdt < 0 || ncorr != std::min(nupdt, m)) {
    return "the count of stored pairs does not fit the count of pairs added";
  }
  if (nupdt <= m) {
    if (ioldest != 1 || (ncorr > 0 && inewest != ncorr)) {
      return "the oldest and newest pair's columns do not fit the pairs stored";
    }
  } else if (inewest != (ioldest + m - 2) % m + 1) {
    return "the oldest and newest pair's columns do not fit the pairs stored";
  }
  if (s.lstate[KESTRIN_LSTATE_PAIR_ADDED - 1] == 1 && ncorr == 0) {
    return "a pair is marked as just added but none is stored";
  }
  return std::nullopt;
}

// The core's count of evaluations asked for against the API's count of
// values told, wherever the protocol stands; and the line search's counts.
Fault check_counts(const RunState& s) {
  const int nevals = s.istate_at(KESTRIN_ISTATE_EVALUATIONS);
  const int nlsevals = s.istate_at(KESTRIN_ISTATE_SEARCH_EVALUATIONS);
  const int iback = s.istate_at(KESTRIN_ISTATE_BACKTRACKS);
  const int niter = s.istate_at(KESTRIN_ISTATE_ITERATIONS);
  // Each count grows from 0 by at most one per call, so none is near the
  // largest int.
  for (int slot :
       {KESTRIN_ISTATE_EVALUATIONS, KESTRIN_ISTATE_SEARCH_EVALUATIONS, KESTRIN_ISTATE_BACKTRACKS,
        KESTRIN_ISTATE_ITERATIONS, KESTRIN_ISTATE_PAIRS_ADDED, KESTRIN_ISTATE_SKIPPED_UPDATES}) {
    if (s.istate_at(slot) < 0 || s.istate_at(slot) > kCountMax) {
      return "a count of the saved state is out of range (slot " + std::to_string(slot) + ")";
    }
  }
  // What the core's own check of its saved state asks on every call: a
  // state it refuses would end the run as invalid input mid-way.
  if (s.istate_at(KESTRIN_ISTATE_LATEST_SEGMENTS) < 0 ||
      s.istate_at(KESTRIN_ISTATE_LATEST_SEGMENTS) > s.n + 1) {
    return "the latest Cauchy search's segment count is out of range";
  }
  // The step search's code as each task leaves it: asking for a trial
  // point's values, not begun before the start point's, ended at a new
  // iterate.
  if ((s.task == KESTRIN_TASK_EVAL_SEARCH && s.searchtask != KESTRIN_TASK_STEP_EVALUATE) ||
      (s.task == KESTRIN_TASK_EVAL_START && s.searchtask != 0) ||
      (s.task == KESTRIN_TASK_NEW_ITERATE && !search_ended(s.searchtask))) {
    return "the step search's code does not fit the task";
  }
  if (s.task == KESTRIN_TASK_EVAL_SEARCH) {
    if (nlsevals < 1) return "a line search asks for values but counts none";
    const int phase = s.istate_at(KESTRIN_ISTATE_SEARCH_PHASE);
    if (s.searchtask == KESTRIN_TASK_STEP_EVALUATE && phase != KESTRIN_SEARCH_PHASE_AUXILIARY &&
        phase != KESTRIN_SEARCH_PHASE_DIRECT) {
      return "the step search's phase is not valid";
    }
  }
  if (s.task == KESTRIN_TASK_NEW_ITERATE && niter < 1) return "a new iterate without an iteration";
  // Values are asked for only below the cap.
  if (std::int64_t{s.evaluations} + (s.phase == Phase::kAwaitValues ? 1 : 0) >
      s.options.max_evaluations) {
    return "the run has more evaluations than max_evaluations allows";
  }
  // One pair at most per iteration, added once the caller has taken note
  // of the iteration's new iterate.
  if (s.istate_at(KESTRIN_ISTATE_PAIRS_ADDED) >
      niter - (s.task == KESTRIN_TASK_NEW_ITERATE ? 1 : 0)) {
    return "more pairs were added than iterations made";
  }
  const bool asked_not_told =
      s.task == KESTRIN_TASK_EVAL_SEARCH && s.phase != Phase::kCallCore;  // a trial point is out
  std::int64_t expected = s.evaluations;
  if (s.task == KESTRIN_TASK_EVAL_START) {
    expected = 0;  // the start point is counted by the call that gets its values
  } else if (asked_not_told) {
    expected = std::int64_t{s.evaluations} + 1;
  }
  if (nevals != expected) {
    return "the core's count of evaluations (" + std::to_string(nevals) +
           ") does not fit the values told (" + std::to_string(s.evaluations) + ")";
  }
  if (s.task == KESTRIN_TASK_EVAL_START &&
      (s.evaluations > 1 || niter != 0 || s.istate_at(KESTRIN_ISTATE_PAIRS_ADDED) != 0)) {
    return "the run is at its start point but has counts of a later point";
  }
  if (s.task != KESTRIN_TASK_EVAL_START && !s.have_iterate)
    return "the run has gone on without an iterate";
  // The start point's values: asked for, then told (which makes iteration 0).
  if (s.task == KESTRIN_TASK_EVAL_START &&
      (s.evaluations != (s.phase == Phase::kCallCore ? 1 : 0) ||
       s.have_iterate != (s.evaluations == 1))) {
    return "the start point's values do not fit the run's progress";
  }
  if (iback != std::max(nlsevals - 1, 0)) {
    return "the line search's counts do not agree";
  }
  if (nlsevals > nevals) return "the line search counts more evaluations than the run";
  const int stepkind = s.istate_at(KESTRIN_ISTATE_STEP_KIND);
  if (stepkind != KESTRIN_STEP_NONE && stepkind != KESTRIN_STEP_INSIDE &&
      stepkind != KESTRIN_STEP_ON_BOUND) {
    return "the subspace step's kind is not valid";
  }
  if (!is_info(s.istate_at(KESTRIN_ISTATE_INFO))) return "the information code is not valid";
  // A failure's code is acted on in the call that sets it (a restart resets
  // it): a run the core goes on with holds none.
  if (s.istate_at(KESTRIN_ISTATE_INFO) != KESTRIN_INFO_OK && !is_ending(s.task)) {
    return "the information code of a failure is kept by a run that goes on";
  }
  if (s.dstate_at(KESTRIN_DSTATE_MACHEPS) != kMachEps ||
      s.dstate_at(KESTRIN_DSTATE_RELATIVE_TOLERANCE) != s.options.factr * kMachEps) {
    return "the saved tolerances do not fit factr";
  }
  return std::nullopt;
}

// The last iterate: its evaluation among the run's, and within a line
// search before the search's own evaluations.
Fault check_iterate(const RunState& s, bool core_live) {
  if (!s.have_iterate) {
    if (s.evaluations != 0) return "the run has evaluations but no iterate";
    return std::nullopt;
  }
  const Iterate& it = s.iterate;
  if (it.evaluations < 1 || it.evaluations > s.evaluations || it.iteration < 0) {
    return "the last iterate's evaluation count does not fit the run's";
  }
  if (core_live) {
    const int niter = s.istate_at(KESTRIN_ISTATE_ITERATIONS);
    if (it.iteration != niter && it.iteration != niter - 1) {
      return "the last iterate's iteration does not fit the run's";
    }
    if (s.task == KESTRIN_TASK_EVAL_SEARCH) {
      // The evaluations before the current line search's.
      const int before =
          s.istate_at(KESTRIN_ISTATE_EVALUATIONS) - s.istate_at(KESTRIN_ISTATE_SEARCH_EVALUATIONS);
      if (it.evaluations > before) {
        return "the last iterate's evaluation count does not fit the line search";
      }
    }
  }
  const std::span<const double> x = s.last_x();
  const std::span<const double> g = s.last_g();
  if (!inside_box(s, x)) return "the last iterate lies outside the box";
  const bool values_finite = std::isfinite(it.f) && finite(g) && finite(x);
  if (!values_finite && !(s.non_finite && s.last_non_finite_evaluation >= it.evaluations)) {
    return "the last iterate holds a value that is not finite, with no such value on record";
  }
  for (std::size_t i = 1; i < s.history.size(); ++i) {
    if (s.history[i].evaluations < s.history[i - 1].evaluations ||
        s.history[i].iteration < s.history[i - 1].iteration) {
      return "the history's counts are out of order";
    }
  }
  if (!s.history.empty() && (s.history.back().evaluations > s.evaluations ||
                             s.history.back().iteration > std::max(it.iteration, 0))) {
    return "the history goes beyond the run";
  }
  return std::nullopt;
}

// What the core will read of x, f and g on its next call: a point in the
// box, and values that are finite unless a non-finite one was passed on.
Fault check_point(const RunState& s) {
  if (!inside_box(s, s.x)) return "x lies outside the box";
  if (s.phase == Phase::kAwaitValues) {
    if (!finite(s.x) && !non_finite_passed(s)) return "x is not finite";
    return std::nullopt;  // f and g are about to be told
  }
  // f and g are the values of the latest evaluation: non-finite ones only
  // when that evaluation is the one on record as non-finite.
  if (!(std::isfinite(s.f) && finite(s.g) && finite(s.x)) &&
      !(non_finite_passed(s) && s.last_non_finite_evaluation == s.evaluations)) {
    return "f, g or x is not finite, with no such value passed to the core";
  }
  return std::nullopt;
}

// A finished run: its ending agrees with the core's, and a convergence is
// at finite values inside the box.
Fault check_finished(const RunState& s) {
  const bool gradient = s.status == Status::kConvergedGradient;
  const bool reduction = s.status == Status::kConvergedReduction;
  if (!gradient && !reduction) return std::nullopt;
  if ((gradient && s.task != KESTRIN_TASK_CONV_PROJGRAD) ||
      (reduction && s.task != KESTRIN_TASK_CONV_REDUCTION) || !s.have_iterate ||
      s.non_finite_pending) {
    return "the run's convergence does not agree with the core's ending";
  }
  if (!std::isfinite(s.iterate.f) || !finite(s.last_g()) || !finite(s.last_x())) {
    return "a converged run holds a value that is not finite";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> resumed_run_fault(const RunState& s) {
  const bool started =
      s.phase != Phase::kDone && !(s.phase == Phase::kCallCore && s.task == KESTRIN_TASK_START);
  if (!started && s.phase != Phase::kDone) {
    // The start call lays out everything afresh from x and the bounds, but
    // reads nothing before; what it leaves alone must be as a new run holds
    // it, zeros.
    if (s.evaluations != 0 || s.have_iterate) return "a run not yet begun has evaluations";
    if (!finite(s.x)) return "the start point is not finite";
    const auto zero = [](const auto& v) {
      return std::all_of(v.begin(), v.end(), [](auto e) { return e == 0; });
    };
    if (!zero(s.work) || !zero(s.iwork) || !zero(s.g) || !zero(s.lstate) || !zero(s.istate) ||
        !zero(s.dstate) || s.f != 0.0 || s.searchtask != 0) {
      return "a run not yet begun holds values in its workspace or saved state";
    }
    return std::nullopt;
  }
  if (started) {
    for (auto check : {check_counts, check_flags, check_free_set, check_pairs, check_point}) {
      if (Fault why = check(s)) return why;
    }
  }
  if (Fault why = check_iterate(s, started)) return why;
  if (s.phase == Phase::kDone) return check_finished(s);
  return std::nullopt;
}

}  // namespace kestrin::detail
