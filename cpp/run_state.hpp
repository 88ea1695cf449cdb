// Everything one run owns: the problem as handed to the core, the core's
// arrays of the reverse-communication protocol, and the API's own progress
// through that protocol. Shared by the solver and its snapshot format.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "cpp/large_pages.hpp"
#include "kestrin.h"
#include "kestrin/problem.hpp"
#include "kestrin/result.hpp"

namespace kestrin::detail {

// Where the API stands in the protocol; saved with the run.
enum class Phase : std::uint32_t {
  kCallCore = 0,      // the next step calls the core with `task`
  kAwaitValues = 1,   // the core asked for f and g at x (task 20 or 21)
  kFirstIterate = 2,  // the start point's values went in: report it as iteration 0
  kHandleReturn = 3,  // the core returned `task`; not acted on yet
  kDone = 4,
  kCount = 5,
};

// One side of the box as the core reads it. A side with no bound for any
// variable keeps no n-vector: the core reads a bound only where nbd says it
// exists, except for the leading entries its start report prints, which a
// short filler of the "no bound" value supplies.
struct BoundSide {
  bool given = false;            // some variable has a bound on this side
  double none = 0.0;             // the value meaning "no bound": -inf or +inf
  std::vector<double> own;       // the values when copied; the filler when not given
  const double* data = nullptr;  // what the core reads: own, or the caller's values

  double at(std::size_t i) const { return given ? data[i] : none; }
};

// The run's pool of threads for the core (kestrin_pool_destroy on release).
struct PoolRelease {
  void operator()(kestrin_pool* pool) const { kestrin_pool_destroy(pool); }
};
using OwnedPool = std::unique_ptr<kestrin_pool, PoolRelease>;

struct RunState {
  // The problem; nbd is derived from the bounds.
  std::size_t nvars = 0;  // as given, even when refused
  int n = 0;
  int m = 0;
  BoundSide lower{false, -kInfinity, {}, nullptr};
  BoundSide upper{false, kInfinity, {}, nullptr};
  std::vector<int> nbd;
  Options options;

  // The core's arrays. run() has the objective write into g directly: while
  // values are wanted the core needs nothing of the g it holds, and the last
  // iterate is not there (see last_x()).
  std::vector<double> x, g;
  LargeVector<double> work;
  double f = 0.0;
  LargeVector<int> iwork;
  int task = KESTRIN_TASK_START;
  int searchtask = 0;
  std::array<int, KESTRIN_LSTATE_LENGTH> lstate{};
  std::array<int, KESTRIN_ISTATE_LENGTH> istate{};
  std::array<double, KESTRIN_DSTATE_LENGTH> dstate{};

  // The API's progress.
  Phase phase = Phase::kCallCore;
  Status status = Status::kRunning;
  std::string refusal;  // the message of input refused at construction
  int evaluations = 0;  // values told so far

  // The last iterate (iteration 0: the projected start point): its scalars
  // here, its x and g wherever the core keeps them (last_x(), last_g()).
  bool have_iterate = false;
  Iterate iterate;

  // f and the projected-gradient norm at the start point (NaN until known).
  double initial_f = std::numeric_limits<double>::quiet_NaN();
  double initial_projected_gradient_norm = std::numeric_limits<double>::quiet_NaN();
  // The first non-finite value told, the evaluation of the latest one, and
  // whether the run has not yet recovered from it (see NonFinitePolicy).
  std::optional<NonFiniteEvent> non_finite;
  int last_non_finite_evaluation = 0;
  bool non_finite_pending = false;
  History history;                 // with Options::record_history
  std::vector<std::string> notes;  // the core's items at print_level < 0

  // Not saved: the pool of Options::threads (none for 1); the thread of the
  // call that drives the run (next(), tell(), run()), none between calls; and
  // a stop asked for while one does, which that call carries out at its next
  // step.
  OwnedPool pool;
  std::atomic<std::thread::id> driver{};
  std::atomic<bool> stop_requested{false};

  // Not saved: time counts from construction or resumption.
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point asked = began;  // when values were last asked for
  double objective_seconds = 0.0;
  double total_seconds = 0.0;  // fixed when the run ends

  int istate_at(int s) const { return istate[static_cast<std::size_t>(s - 1)]; }
  double dstate_at(int s) const { return dstate[static_cast<std::size_t>(s - 1)]; }

  // Whether the last iterate's x and g are the core's copies of the point
  // and gradient where the current line search began (xprev and rbuf):
  // while the search wants values or was ended by a cap or a stop (task 20),
  // and when it has just ended with a new point that is not yet taken as the
  // iterate (task 1 not yet handled). Everywhere else the core holds the
  // last iterate in x and g themselves.
  bool iterate_in_workspace() const {
    return task == KESTRIN_TASK_EVAL_SEARCH ||
           (task == KESTRIN_TASK_NEW_ITERATE && phase == Phase::kHandleReturn);
  }
  std::span<const double> last_x() const { return last_vector(x, KESTRIN_ISTATE_SEARCH_POINT); }
  std::span<const double> last_g() const { return last_vector(g, KESTRIN_ISTATE_SEARCH_GRADIENT); }

  // Points iterate.x and iterate.g at the last iterate (empty before the
  // first one).
  void bind_iterate() {
    iterate.x = last_x();
    iterate.g = last_g();
  }

 private:
  std::span<const double> last_vector(const std::vector<double>& core, int piece) const {
    if (!have_iterate) return {};
    if (!iterate_in_workspace()) return core;
    return std::span<const double>(work).subspan(static_cast<std::size_t>(istate_at(piece) - 1),
                                                 static_cast<std::size_t>(n));
  }
};

// Sets a side of the box from the caller's n values (or none, empty). No
// n-vector is kept when no variable has a bound on that side; otherwise the
// values are copied, or with `borrow` read in place from the caller's
// vector, which must then outlive the run and not change during it.
void set_bound_side(BoundSide& side, std::size_t n, const std::vector<double>& values, bool borrow);
// The same from values the run may keep (a resumed snapshot's).
void set_bound_side(BoundSide& side, std::size_t n, std::vector<double>&& values);

// The layout the core writes into istate slots 1..16 on a start call, for a
// problem whose workspace passed workspace_length().
std::array<int, KESTRIN_ISTATE_LAYOUT_LAST> expected_layout(int n, int m);

}  // namespace kestrin::detail
