// kestrin over MPI: one run whose objective is a sum of parts, one part per
// rank of a communicator (a loss summed over records split by rows, a
// simulation split by domain). Rank 0 runs the optimizer; every evaluation
// sends x to all ranks, each rank evaluates its own part of f and g, and the
// parts are added back in a fixed order. Every rank ends with the same Result.
//
// Order of the sums. The parts are added over a binary tree of rank numbers
// that depends only on the number of ranks p. With part(r) the f and g of
// rank r:
//
//   for s = 1, 2, 4, ... while s < p:
//     for every r that is a multiple of 2s with r + s < p:
//       part(r) = part(r) + part(r + s)        (element by element)
//   the sum is part(0)
//
// so p = 4 gives (part0 + part1) + (part2 + part3) and p = 3 gives
// (part0 + part1) + part2. MPI's own reductions (MPI_Reduce with MPI_SUM)
// are not used: MPI may choose their order. A run with the same number of
// ranks therefore gives the same bits every time, and one process that adds
// the same parts in the same order gets the same bits as the distributed run.
//
// Faults. Every rank takes part in the same collectives in the same order
// whatever happens, and each rank's part travels with a status word, so a
// fault on one rank ends the run on all of them instead of leaving some
// waiting:
//   - a non-finite part of f or g (with NonFinitePolicy::kStop) ends the run
//     with Status::kNonFiniteValue on every rank, the rank named in the
//     message and Result::non_finite giving that part's evaluation, component
//     and value;
//   - an exception from a rank's objective (or anything else that fails on
//     one rank, e.g. the iterate callback on rank 0) ends the run on every
//     rank by throwing RankFailure, which names the rank and carries the run
//     up to that point;
//   - ranks that disagree on x0, the bounds or the options are refused before
//     the first evaluation (Status::kInvalidInput, the first disagreeing rank
//     named);
//   - a failing MPI call throws Error: the run's communicator is a duplicate
//     of the caller's with MPI_ERRORS_RETURN, so errors come back as codes
//     instead of aborting. A rank that dies is handled by the launcher: Open
//     MPI's mpirun ends every other rank of the job and exits non-zero; for a
//     rank that hangs, `mpirun --timeout SECONDS` (or MPIEXEC_TIMEOUT) ends
//     the whole job after that wall time. (Open MPI 4 detects no dead peer
//     within a job: under `mpirun --enable-recovery` the others would wait.)
#pragma once

#include <mpi.h>

#include <exception>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kestrin/problem.hpp"
#include "kestrin/result.hpp"
#include "kestrin/solver.hpp"

namespace kestrin::mpi {

// The rank that runs the optimizer and whose x, g and reports count.
inline constexpr int kRoot = 0;

// This rank's share of the objective: returns its part of f at x and writes
// its part of the gradient into every entry of g (g.size() == x.size()). It
// may use MPI itself (on its own communicator or the caller's), since every
// rank evaluates at the same time.
using LocalObjective = Objective;

// An MPI call failed; code() is MPI's error code.
class Error : public std::runtime_error {
 public:
  // An error of the MPI call that returned `code`, explained by `what`.
  Error(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }  // MPI's error code

 private:
  int code_;
};

// Something failed on one rank: thrown on every rank, with the same rank(),
// reason() and result(). On the failing rank the original exception is
// nested in it (std::rethrow_if_nested).
class RankFailure : public std::runtime_error {
 public:
  // A failure on rank `rank` for `reason`, with the run up to it.
  RankFailure(int rank, std::string reason, Result result);
  int rank() const { return rank_; }  // the rank that failed
  // What failed, e.g. "the objective threw: <its what()>".
  const std::string& reason() const { return reason_; }
  // The run up to the failure: status kStopped at the last iterate.
  const Result& result() const { return result_; }

 private:
  int rank_;
  std::string reason_;
  Result result_;
};

// The stepwise form, for callers who drive the loop themselves. Every member
// but the accessors is collective: every rank of the communicator calls it,
// in the same order, and every rank sees the same event.
//
//   kestrin::mpi::Solver run(comm, x0, bounds, options);
//   for (auto e = run.next(); e != kestrin::Event::kDone; e = run.next())
//     if (e == kestrin::Event::kEvaluate) run.tell(my_part(run.x(), g), g);
//   kestrin::Result r = run.result();   // the same on every rank
//
// A rank whose evaluation fails calls tell_failure() instead of tell(); the
// next next() then throws RankFailure on every rank.
//
// Only rank 0 holds the optimizer's workspace, runs the core and prints its
// reports (Options::print_level, report_stream) and calls
// Options::on_iterate (with the full iterate; kStop ends the run on every
// rank). Options::threads is rank 0's too (the pool of its solver; the
// results are the same at every count, so the ranks need not agree on it).
// The other ranks keep x and two buffers of n + 5 doubles for the sums.
class Solver {
 public:
  // Collective. Duplicates comm for the run's own messages. Refused input,
  // disagreement between ranks included, does not throw: the solver is
  // constructed ended on every rank, with the same status and message.
  Solver(MPI_Comm comm, std::span<const double> x0, const Bounds& bounds,
         const Options& options = {});
  Solver(MPI_Comm comm, std::span<const double> x0, const Options& options = {});
  // Move-only; a moved-from solver may only be assigned to or destroyed.
  Solver(Solver&&) noexcept;
  Solver& operator=(Solver&&) noexcept;  // move-only, as above
  // Collective: frees the duplicated communicator, so it comes before
  // MPI_Finalize.
  ~Solver();

  // Collective: the next event, the same on every rank. kEvaluate: x() holds
  // the point on every rank; each rank then calls tell() or tell_failure().
  Event next();
  std::span<const double> x() const;  // the point where the parts are wanted, on every rank
  // Collective: this rank's part of f and g at x(). The parts are summed in
  // the order documented above and handed to the optimizer on rank 0.
  void tell(double f_part, std::span<const double> g_part);
  // Collective, in place of tell(): this rank could not evaluate its part.
  void tell_failure(std::string_view reason);
  // The latest iterate (after kIterate). The scalars are the same on every
  // rank; x and g are viewed on rank 0 only (empty elsewhere).
  const Iterate& iterate() const;
  // Collective: ends the run now with Status::kStopped.
  void stop();

  bool done() const;      // whether the run has ended, the same on every rank
  Status status() const;  // the same on every rank; kRunning while not done
  // The same on every rank once done; status kRunning before.
  Result result() const;

  int rank() const;  // this process's rank in the run's communicator
  int size() const;  // the number of ranks, p

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Collective: minimizes the sum over all ranks of local_objective from x0
// within bounds, and returns the same Result on every rank. x0, bounds and
// the options (but for the callback and the report stream) must be the same
// on every rank. An exception thrown by a rank's objective ends the run on
// every rank with RankFailure.
Result minimize(MPI_Comm comm, const LocalObjective& local_objective, std::span<const double> x0,
                const Bounds& bounds, const Options& options = {});
// Without bounds.
Result minimize(MPI_Comm comm, const LocalObjective& local_objective, std::span<const double> x0,
                const Options& options = {});

}  // namespace kestrin::mpi
