// The stepwise run over MPI: rank 0 drives kestrin::Solver; each step starts
// with rank 0 announcing what comes next (evaluate at x, a new iterate, the
// end, a failure), so every rank makes the same collective calls in the same
// order.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "kestrin/mpi.hpp"
#include "mpi/agreement.hpp"
#include "mpi/comm.hpp"
#include "mpi/parts.hpp"
#include "mpi/result_wire.hpp"

namespace kestrin::mpi {

RankFailure::RankFailure(int rank, std::string reason, Result result)
    : std::runtime_error("kestrin::mpi: rank " + std::to_string(rank) + " failed: " + reason),
      rank_(rank),
      reason_(std::move(reason)),
      result_(std::move(result)) {}

namespace {

using detail::Part;
using detail::PartStatus;

enum class Command { kEvaluate = 1, kIterate = 2, kDone = 3, kFailed = 4 };

// What rank 0 broadcasts at every step: the command, the failing rank for
// kFailed, the iterate's scalars for kIterate.
struct Announcement {
  enum Slot {
    kCommand,
    kFailedRank,
    kIteration,
    kF,
    kProjectedGradientNorm,
    kStepLength,
    kStepNorm,
    kEvaluations,
    kElapsed,
    kSlots
  };
  std::array<double, kSlots> slots{};

  Command command() const { return static_cast<Command>(static_cast<int>(slots[kCommand])); }
  void set(Command c) { slots[kCommand] = static_cast<int>(c); }
};

std::string what_of(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

Result refused_result(std::string message) {
  Result r;
  r.status = Status::kInvalidInput;
  r.message = std::move(message);
  r.f = std::numeric_limits<double>::quiet_NaN();
  r.projected_gradient_norm = std::numeric_limits<double>::quiet_NaN();
  r.initial_f = r.f;
  r.initial_projected_gradient_norm = r.f;
  return r;
}

enum class Phase { kRunning, kAwaitTell, kDone };

}  // namespace

struct Solver::Impl {
  explicit Impl(MPI_Comm parent) : comm(parent) {}

  detail::Comm comm;
  std::size_t n = 0;
  Options options;
  Phase phase = Phase::kRunning;
  std::optional<kestrin::Solver> root;  // rank 0 only
  std::vector<double> x;                // the point, on the other ranks
  std::optional<Part> own;              // this rank's part, then its subtree's sum
  std::optional<Part> child;            // a child's part as received
  Iterate iterate;                      // the scalars, on the other ranks
  Result result;                        // once done

  // Rank 0: the fault the last sum carried up, if any.
  PartStatus pending = PartStatus::kOk;
  int pending_rank = kRoot;
  std::ptrdiff_t pending_component = -1;
  double pending_value = 0.0;
  // This rank's own failure, if it had one.
  std::string failure_reason;
  std::exception_ptr failure_original;

  bool is_root() const { return comm.rank() == kRoot; }

  void note_failure(std::string reason, std::exception_ptr original) {
    failure_reason = std::move(reason);
    failure_original = std::move(original);
  }

  // Collective: throws RankFailure on every rank unless every rank is ok.
  void require_all(bool ok) {
    const int first = comm.min(ok ? comm.size() : comm.rank());
    if (first < comm.size()) fail_everywhere(first);
  }

  // Collective: the end of a run after rank `failed` failed.
  [[noreturn]] void fail_everywhere(int failed) {
    std::string reason = comm.rank() == failed ? failure_reason : std::string();
    comm.broadcast(reason, failed);
    if (is_root()) {
      if (root) {
        root->stop();
        result = root->result();
      } else {
        result = Result{};
        result.status = Status::kStopped;
      }
      result.message = "stopped: rank " + std::to_string(failed) + " failed: " + reason;
    }
    detail::broadcast_result(comm, result);
    phase = Phase::kDone;
    RankFailure failure(failed, reason, result);
    if (comm.rank() == failed && failure_original) {
      try {
        std::rethrow_exception(failure_original);
      } catch (...) {
        std::throw_with_nested(failure);
      }
    }
    throw failure;
  }

  // Rank 0, after a part came back non-finite: the run ends at the last
  // finite iterate.
  Result non_finite_result() {
    root->stop();
    Result r = root->result();
    r.status = Status::kNonFiniteValue;
    NonFiniteEvent event;
    event.evaluation = r.evaluations + 1;
    event.component = pending_component;
    event.value = pending_value;
    event.at_start = r.evaluations == 0;
    r.non_finite = event;
    std::ostringstream text;
    text.precision(17);
    text << "the objective's part on rank " << pending_rank << " returned ";
    if (pending_component < 0) {
      text << "f = " << pending_value;
    } else {
      text << "g[" << pending_component << "] = " << pending_value;
    }
    text << " at evaluation " << event.evaluation
         << (event.at_start ? " (the start point)" : "; the result is the last finite iterate");
    r.message = text.str();
    return r;
  }

  // Rank 0's side of a step: what comes next.
  Announcement decide(bool stop_requested) {
    Announcement a;
    const char* doing = "the solver threw: ";
    try {
      if (pending == PartStatus::kFailed) {
        a.set(Command::kFailed);
        a.slots[Announcement::kFailedRank] = pending_rank;
        return a;
      }
      if (pending == PartStatus::kNonFinite) {
        result = non_finite_result();
        a.set(Command::kDone);
        return a;
      }
      if (stop_requested) {
        root->stop();
        result = root->result();
        a.set(Command::kDone);
        return a;
      }
      switch (root->next()) {
        case Event::kEvaluate:
          a.set(Command::kEvaluate);
          return a;
        case Event::kIterate: {
          const Iterate& it = root->iterate();
          a.set(Command::kIterate);
          a.slots[Announcement::kIteration] = it.iteration;
          a.slots[Announcement::kF] = it.f;
          a.slots[Announcement::kProjectedGradientNorm] = it.projected_gradient_norm;
          a.slots[Announcement::kStepLength] = it.step_length;
          a.slots[Announcement::kStepNorm] = it.step_norm;
          a.slots[Announcement::kEvaluations] = it.evaluations;
          a.slots[Announcement::kElapsed] = it.elapsed_seconds;
          doing = "the iterate callback threw: ";
          if (options.on_iterate && options.on_iterate(it) == Action::kStop) root->stop();
          return a;
        }
        case Event::kDone:
          result = root->result();
          a.set(Command::kDone);
          return a;
      }
    } catch (...) {
      note_failure(doing + what_of(std::current_exception()), std::current_exception());
    }
    a = Announcement{};
    a.set(Command::kFailed);
    a.slots[Announcement::kFailedRank] = kRoot;
    return a;
  }

  // Collective: one step of the run.
  Event step(bool stop_requested) {
    Announcement a;
    if (is_root()) a = decide(stop_requested);
    comm.broadcast(std::span<double>(a.slots), kRoot);
    switch (a.command()) {
      case Command::kEvaluate: {
        // The root's buffer is only read by the broadcast.
        std::span<double> point = is_root()
                                      ? std::span<double>(const_cast<double*>(root->x().data()), n)
                                      : std::span<double>(x);
        comm.broadcast(point, kRoot);
        phase = Phase::kAwaitTell;
        return Event::kEvaluate;
      }
      case Command::kIterate:
        iterate.iteration = static_cast<int>(a.slots[Announcement::kIteration]);
        iterate.f = a.slots[Announcement::kF];
        iterate.projected_gradient_norm = a.slots[Announcement::kProjectedGradientNorm];
        iterate.step_length = a.slots[Announcement::kStepLength];
        iterate.step_norm = a.slots[Announcement::kStepNorm];
        iterate.evaluations = static_cast<int>(a.slots[Announcement::kEvaluations]);
        iterate.elapsed_seconds = a.slots[Announcement::kElapsed];
        return Event::kIterate;
      case Command::kDone:
        detail::broadcast_result(comm, result);
        phase = Phase::kDone;
        return Event::kDone;
      case Command::kFailed:
        break;
    }
    fail_everywhere(static_cast<int>(a.slots[Announcement::kFailedRank]));
  }

  // Collective: the parts summed up the tree, and on rank 0 told to the
  // optimizer or kept as the fault that ends the run at the next step.
  void sum_parts() {
    phase = Phase::kRunning;
    detail::sum_over_tree(comm, *own, *child);
    if (!is_root()) return;
    pending = own->status();
    pending_rank = own->rank();
    pending_component = own->component();
    pending_value = own->value();
    if (pending != PartStatus::kOk) return;
    try {
      root->tell(own->f(), own->g());
    } catch (...) {
      note_failure("the solver refused the summed values: " + what_of(std::current_exception()),
                   std::current_exception());
      pending = PartStatus::kFailed;
      pending_rank = kRoot;
    }
  }
};

Solver::Solver(MPI_Comm comm, std::span<const double> x0, const Bounds& bounds,
               const Options& options)
    : impl_(std::make_unique<Impl>(comm)) {
  Impl& s = *impl_;
  s.n = x0.size();
  s.options = options;
  if (auto refusal = detail::check_agreement(s.comm, x0, bounds, options)) {
    s.result = refused_result(std::move(*refusal));
    s.phase = Phase::kDone;
    return;
  }
  // Rank 0 checks the input as a single-process run does; a refusal there
  // ends the run on every rank before anything is allocated for the sums.
  bool ok = true;
  if (s.is_root()) {
    try {
      Options own = options;
      own.on_iterate = nullptr;  // called here, on rank 0, between steps
      s.root.emplace(x0, bounds, own);
    } catch (...) {
      s.note_failure("the solver could not be set up: " + what_of(std::current_exception()),
                     std::current_exception());
      ok = false;
    }
  }
  s.require_all(ok);
  int refused = s.is_root() && s.root->done() ? 1 : 0;
  detail::check(MPI_Bcast(&refused, 1, MPI_INT, kRoot, s.comm.get()), "MPI_Bcast");
  if (refused) {
    if (s.is_root()) s.result = s.root->result();
    detail::broadcast_result(s.comm, s.result);
    s.phase = Phase::kDone;
    return;
  }
  try {
    s.own.emplace(s.n);
    s.child.emplace(s.n);
    if (!s.is_root()) s.x.assign(s.n, 0.0);
  } catch (...) {
    s.note_failure("allocating the buffers of the sums: " + what_of(std::current_exception()),
                   std::current_exception());
    ok = false;
  }
  s.require_all(ok);
}

Solver::Solver(MPI_Comm comm, std::span<const double> x0, const Options& options)
    : Solver(comm, x0, Bounds{}, options) {}
Solver::Solver(Solver&&) noexcept = default;
Solver& Solver::operator=(Solver&&) noexcept = default;
Solver::~Solver() = default;

Event Solver::next() {
  Impl& s = *impl_;
  if (s.phase == Phase::kAwaitTell) {
    throw std::logic_error("kestrin::mpi::Solver::next: tell() this rank's part first");
  }
  if (s.phase == Phase::kDone) return Event::kDone;
  return s.step(false);
}

std::span<const double> Solver::x() const {
  const Impl& s = *impl_;
  if (s.root) return s.root->x();
  return s.x;
}

void Solver::tell(double f_part, std::span<const double> g_part) {
  Impl& s = *impl_;
  if (s.phase != Phase::kAwaitTell) {
    throw std::logic_error("kestrin::mpi::Solver::tell: no evaluation was asked for");
  }
  if (g_part.size() != s.n) {
    // Refused as this rank's failure, not by throwing here: the other ranks
    // are already on their way into the sum.
    s.note_failure("tell: the gradient part has " + std::to_string(g_part.size()) + " values for " +
                       std::to_string(s.n) + " variables",
                   nullptr);
    s.own->set_failed(s.comm.rank());
  } else {
    s.own->set_values(s.comm.rank(), f_part, g_part,
                      s.options.non_finite == NonFinitePolicy::kStop);
  }
  s.sum_parts();
}

void Solver::tell_failure(std::string_view reason) {
  Impl& s = *impl_;
  if (s.phase != Phase::kAwaitTell) {
    throw std::logic_error("kestrin::mpi::Solver::tell_failure: no evaluation was asked for");
  }
  s.note_failure(std::string(reason), std::current_exception());
  s.own->set_failed(s.comm.rank());
  s.sum_parts();
}

const Iterate& Solver::iterate() const {
  const Impl& s = *impl_;
  return s.root ? s.root->iterate() : s.iterate;
}

void Solver::stop() {
  Impl& s = *impl_;
  if (s.phase == Phase::kDone) return;
  s.step(true);
}

bool Solver::done() const {
  return impl_->phase == Phase::kDone;
}

Status Solver::status() const {
  return done() ? impl_->result.status : Status::kRunning;
}

Result Solver::result() const {
  return done() ? impl_->result : Result{};
}

int Solver::rank() const {
  return impl_->comm.rank();
}

int Solver::size() const {
  return impl_->comm.size();
}

Result minimize(MPI_Comm comm, const LocalObjective& local_objective, std::span<const double> x0,
                const Bounds& bounds, const Options& options) {
  Solver run(comm, x0, bounds, options);
  std::vector<double> g(run.done() ? 0 : x0.size());
  for (Event e = run.next(); e != Event::kDone; e = run.next()) {
    if (e != Event::kEvaluate) continue;
    double f = 0.0;
    try {
      f = local_objective(run.x(), g);
    } catch (...) {
      // Inside the handler, so that the failing rank's RankFailure nests
      // this exception.
      run.tell_failure("the objective threw: " + what_of(std::current_exception()));
      continue;
    }
    run.tell(f, g);
  }
  return run.result();
}

Result minimize(MPI_Comm comm, const LocalObjective& local_objective, std::span<const double> x0,
                const Options& options) {
  return minimize(comm, local_objective, x0, Bounds{}, options);
}

}  // namespace kestrin::mpi
