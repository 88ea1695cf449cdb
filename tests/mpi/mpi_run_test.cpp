// kestrin::mpi under mpirun with 1, 2 and 4 ranks: the same result on every
// rank, the same bits run after run and as the one-process emulation of the
// documented order of the sums, the stepwise form, and the faults.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "kestrin/mpi.hpp"
#include "mpi/mpi_problem.hpp"
#include "mpi/mpi_support.hpp"

namespace kestrin::mpi::test {
namespace {

// Rank and size are read once, when the closure is built, and kept by value. The objective
// therefore stays valid after this function returns and shares no state between runs.
LocalObjective my_part() {
  return [rank = world_rank(), p = world_size()](std::span<const double> x, std::span<double> g) {
    return part(rank, p, x, g);
  };
}

// Two digits are written per byte, high half first, so a byte 0xAF becomes "af". The loop variable
// must be unsigned: a negative char shifted right would index before the start of digits.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// One fingerprint serves as the reference throughout: it is compared across ranks, then with a
// second identical run, then with the emulation. All the runs take the same options, since another
// tolerance could end a run at another iterate and change the bits.
TEST(MpiSums, SameOnEveryRankRunAfterRunAndAsTheOneProcessEmulation) {
  const int p = world_size();
  Options options;
  options.gradtol = 1e-10;
  const Result r = minimize(MPI_COMM_WORLD, my_part(), start(), nonnegative(), options);
  ASSERT_TRUE(r.converged()) << r.message;
  ASSERT_EQ(r.x.size(), kVariables);
  // truth(0) is 0 - 1 + 0 = -1, so the data pull x[0] below its lower bound. Exact equality holds
  // because a variable at its bound takes the value of the bound.
  EXPECT_EQ(r.x[0], 0.0) << "the problem is meant to have active bounds";
  const std::string mine = fingerprint(r);
  EXPECT_TRUE(same_on_every_rank(mine));

  const Result again = minimize(MPI_COMM_WORLD, my_part(), start(), nonnegative(), options);
  EXPECT_EQ(fingerprint(again), mine);

  // Each rank runs this on its own, evaluating all p parts locally, so no communicator is passed.
  const Result one = kestrin::minimize(emulation(p, Order::kTree), start(), nonnegative(), options);
  EXPECT_EQ(fingerprint(one), mine)
      << "differs from the one-process emulation with " << p << " parts";
  // Four is the smallest count at which the two orders differ: the tree gives (0+1)+(2+3), the
  // sequential form ((0+1)+2)+3. With two parts both are 0+1, and with three both are (0+1)+2, so
  // the inequality would fail there.
  if (p == 4) {
    // The order matters on this problem: adding the same parts one after the
    // other changes the bits, so the comparison above checks the order.
    const Result sequential =
        kestrin::minimize(emulation(p, Order::kSequential), start(), nonnegative(), options);
    EXPECT_NE(fingerprint(sequential), mine);
  }
  // For the comparison of separate mpirun invocations (tests/mpi/CMakeLists.txt).
  if (const char* file = std::getenv("KESTRIN_MPI_DIGEST"); file && world_rank() == 0) {
    // The digest is written in hex so that arbitrary bytes stay on one line of text. The temporary
    // stream is flushed and closed at the end of this statement.
    std::ofstream(file) << hex(mine) << "\n";
  }
}

TEST(MpiSums, RankZerosThreadsChangeNoBit) {
  Options options;
  options.gradtol = 1e-10;
  const Result one = minimize(MPI_COMM_WORLD, my_part(), start(), nonnegative(), options);
  // Every pass split (KESTRIN_POOL_MIN_N is read when the pool is created),
  // with a count that differs between the ranks.
  setenv("KESTRIN_POOL_MIN_N", "1", 1);
  options.threads = 2 + world_rank() % 2;
  const Result threaded = minimize(MPI_COMM_WORLD, my_part(), start(), nonnegative(), options);
  unsetenv("KESTRIN_POOL_MIN_N");
  EXPECT_EQ(fingerprint(threaded), fingerprint(one));
}

TEST(MpiSums, TheObjectiveMayUseTheCallersCommunicator) {
  // The run's own messages travel on a duplicate of the communicator, so an
  // objective's collectives on the caller's do not meet them.
  int counted_everywhere = 0;
  LocalObjective f = [&](std::span<const double> x, std::span<double> g) {
    int one = 1, ranks = 0;
    // This call returns only once every rank has made it, so the objective relies on all ranks
    // evaluating equally often. With four ranks the sum of the ones is 4.
    MPI_Allreduce(&one, &ranks, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    counted_everywhere += ranks == world_size() ? 1 : 0;
    return part(world_rank(), world_size(), x, g);
  };
  const Result r = minimize(MPI_COMM_WORLD, f, start(), nonnegative());
  // The counter rises only when the sum was right, so equality means that every evaluation had an
  // undisturbed collective.
  EXPECT_EQ(counted_everywhere, r.evaluations);
  EXPECT_EQ(fingerprint(r),
            fingerprint(minimize(MPI_COMM_WORLD, my_part(), start(), nonnegative())));
}

// Drives a stepwise run to kDone and returns a log of its events that can be compared between
// ranks. The default stop_after of -1 matches no iterate, as iterations count up from 0. After
// stop() the loop still calls next() until it reports the end.
std::string events_of(Solver& run, const LocalObjective& f, int stop_after = -1) {
  std::string log;
  // x() may still be empty before the first next(), hence the fallback size. The gradient needs
  // its full length up front, because part() writes one entry per variable without resizing.
  std::vector<double> g(run.x().size() == 0 ? kVariables : run.x().size());
  for (Event e = run.next(); e != Event::kDone; e = run.next()) {
    if (e == Event::kEvaluate) {
      log += 'e';
      run.tell(f(run.x(), g), g);
    } else {
      const Iterate& it = run.iterate();
      log += 'i' + std::to_string(it.iteration) + ':' + std::to_string(it.evaluations) + ':';
      // The raw bytes of f are logged instead of a decimal form, so two logs agree only if the
      // values agree bit for bit.
      log.append(reinterpret_cast<const char*>(&it.f), sizeof it.f);
      if (it.iteration == stop_after) run.stop();
    }
  }
  return log;
}

TEST(MpiStepwise, MatchesTheOneCallFormWithTheSameEventsOnEveryRank) {
  const Result whole = minimize(MPI_COMM_WORLD, my_part(), start(), nonnegative());
  Solver run(MPI_COMM_WORLD, start(), nonnegative());
  EXPECT_EQ(run.rank(), world_rank());
  EXPECT_EQ(run.size(), world_size());
  const std::string log = events_of(run, my_part());
  EXPECT_TRUE(run.done());
  EXPECT_TRUE(same_on_every_rank(log));
  EXPECT_EQ(fingerprint(run.result()), fingerprint(whole));
  // x and g of the iterate are rank 0's alone.
  EXPECT_EQ(run.iterate().x.empty(), world_rank() != kRoot);
}

// events_of calls stop() on every rank at iterate 3. The tolerance must leave the run unconverged
// until then, or the status would differ.
TEST(MpiStepwise, StopEndsTheRunOnEveryRank) {
  Solver run(MPI_COMM_WORLD, start(), nonnegative());
  const std::string log = events_of(run, my_part(), 3);
  const Result r = run.result();
  EXPECT_EQ(r.status, Status::kStopped);
  EXPECT_EQ(r.iterations, 3);
  EXPECT_TRUE(same_on_every_rank(log));
  EXPECT_TRUE(same_on_every_rank(fingerprint(r)));
}

TEST(MpiStepwise, TheIterateCallbackRunsOnRankZeroAndItsStopHoldsEverywhere) {
  Options options;
  int calls = 0;
  // Only rank 0's callback is called; the others may have none or another.
  options.on_iterate = [&calls](const Iterate& it) {
    ++calls;
    return it.iteration == 2 ? Action::kStop : Action::kContinue;
  };
  const Result r = minimize(MPI_COMM_WORLD, my_part(), start(), nonnegative(), options);
  EXPECT_EQ(r.status, Status::kStopped);
  EXPECT_EQ(r.iterations, 2);
  // The callback sees iterates 0, 1 and 2 before it asks to stop, which makes three calls for a
  // result of two iterations.
  EXPECT_EQ(calls, world_rank() == kRoot ? 3 : 0);
  EXPECT_TRUE(same_on_every_rank(fingerprint(r)));
}

TEST(MpiStepwise, ACallbackThatThrowsOnRankZeroEndsTheRunOnEveryRank) {
  Options options;
  options.on_iterate = [](const Iterate& it) {
    if (it.iteration == 2) throw std::runtime_error("log file full");
    return Action::kContinue;
  };
  try {
    minimize(MPI_COMM_WORLD, my_part(), start(), nonnegative(), options);
    // Reached only if minimize returns normally; without it a run that swallowed the exception
    // would pass unnoticed.
    ADD_FAILURE() << "no RankFailure";
  } catch (const RankFailure& e) {
    EXPECT_EQ(e.rank(), kRoot);
    EXPECT_EQ(e.reason(), "the iterate callback threw: log file full");
    EXPECT_EQ(e.result().iterations, 2);
    EXPECT_TRUE(same_on_every_rank(fingerprint(e.result())));
  }
}

// A fault on the last rank at one evaluation.
struct Fault {
  // Becomes the suffix of the test name, so it must be unique among the cases and made of letters,
  // digits or underscores.
  const char* name;
  enum Kind { kThrow, kNaNGradient, kInfiniteF } kind;
  // Counted from 1, so 1 is the evaluation at the start point.
  int at_evaluation;
};

class MpiFaults : public testing::TestWithParam<Fault> {};

TEST_P(MpiFaults, EndTheRunOnEveryRankWithTheRankNamed) {
  const Fault fault = GetParam();
  const int faulty = world_size() - 1;
  int evaluations = 0;
  LocalObjective f = [&](std::span<const double> x, std::span<double> g) {
    // The true value and gradient are computed first, so a NaN case spoils one component only and
    // still returns a finite f.
    const double value = part(world_rank(), world_size(), x, g);
    // The increment comes first in the condition so that it happens on every rank. Testing the
    // rank first would leave the counters of the healthy ranks at 0 and break the final check.
    if (++evaluations != fault.at_evaluation || world_rank() != faulty) return value;
    switch (fault.kind) {
      case Fault::kThrow:
        throw std::runtime_error("record 17 is corrupt");
      case Fault::kNaNGradient:
        g[2] = std::nan("");
        return value;
      case Fault::kInfiniteF:
        return kInfinity;
    }
    return value;
  };
  const std::string rank_named = "rank " + std::to_string(faulty);

  if (fault.kind == Fault::kThrow) {
    try {
      minimize(MPI_COMM_WORLD, f, start(), nonnegative());
      ADD_FAILURE() << "no RankFailure";
    } catch (const RankFailure& e) {
      EXPECT_EQ(e.rank(), faulty);
      EXPECT_NE(e.reason().find("record 17 is corrupt"), std::string::npos) << e.reason();
      EXPECT_NE(std::string(e.what()).find(rank_named), std::string::npos) << e.what();
      EXPECT_EQ(e.result().status, Status::kStopped);
      // The evaluation that threw is not counted: a throw at the fourth leaves 3, a throw at the
      // start leaves 0. The non-finite cases below instead report the number of the faulty
      // evaluation itself.
      EXPECT_EQ(e.result().evaluations, fault.at_evaluation - 1);
      EXPECT_TRUE(same_on_every_rank(fingerprint(e.result())));
      // The failing rank still has its own exception.
      bool nested = false;
      try {
        // Throws the nested exception if e carries one and otherwise does nothing, so the flag
        // stays false on the ranks that did not fail.
        std::rethrow_if_nested(e);
      } catch (const std::runtime_error& original) {
        nested = std::string(original.what()) == "record 17 is corrupt";
      }
      EXPECT_EQ(nested, world_rank() == faulty);
    }
  } else {
    const Result r = minimize(MPI_COMM_WORLD, f, start(), nonnegative());
    EXPECT_EQ(r.status, Status::kNonFiniteValue);
    EXPECT_NE(r.message.find(rank_named), std::string::npos) << r.message;
    ASSERT_TRUE(r.non_finite.has_value());
    EXPECT_EQ(r.non_finite->evaluation, fault.at_evaluation);
    // Components count from 0, matching the g[2] set above; -1 means that f itself was not finite.
    EXPECT_EQ(r.non_finite->component, fault.kind == Fault::kNaNGradient ? 2 : -1);
    EXPECT_FALSE(std::isfinite(r.non_finite->value));
    EXPECT_EQ(r.non_finite->at_start, fault.at_evaluation == 1);
    // The last finite iterate, or none at the start point.
    EXPECT_EQ(r.x.empty(), fault.at_evaluation == 1);
    EXPECT_TRUE(same_on_every_rank(fingerprint(r)));
  }
  EXPECT_EQ(evaluations, fault.at_evaluation) << "every rank stopped at the faulty evaluation";
}

INSTANTIATE_TEST_SUITE_P(Cases, MpiFaults,
                         testing::Values(Fault{"ThrowAtStart", Fault::kThrow, 1},
                                         Fault{"ThrowInTheLineSearch", Fault::kThrow, 4},
                                         Fault{"NaNGradient", Fault::kNaNGradient, 3},
                                         Fault{"InfiniteFAtStart", Fault::kInfiniteF, 1}),
                         [](const testing::TestParamInfo<Fault>& i) {
                           return std::string(i.param.name);
                         });

// What the upper half of the ranks change in their input.
struct Disagreement {
  const char* name;
  // Works on the rank's own copies, so the ranks that skip it keep the common input.
  std::function<void(std::vector<double>& x0, Bounds& bounds, Options& options)> change;
  const char* named;  // in the message
};

class MpiDisagreement : public testing::TestWithParam<Disagreement> {};

TEST_P(MpiDisagreement, IsRefusedBeforeTheFirstEvaluation) {
  const int p = world_size();
  // With one rank p / 2 is 0, so rank 0 would change its own input and have nobody to differ from.
  if (p == 1) GTEST_SKIP() << "one rank cannot disagree";
  std::vector<double> x0 = start();
  Bounds bounds = nonnegative();
  Options options;
  // With two ranks only rank 1 changes its input; with four, ranks 2 and 3 do, and the message
  // must name rank 2. Rank 0 keeps the common input in both cases.
  if (world_rank() >= p / 2) GetParam().change(x0, bounds, options);
  int evaluations = 0;
  LocalObjective f = [&](std::span<const double> x, std::span<double> g) {
    ++evaluations;
    return part(world_rank(), p, x, g);
  };
  const Result r = minimize(MPI_COMM_WORLD, f, x0, bounds, options);
  EXPECT_EQ(r.status, Status::kInvalidInput);
  EXPECT_EQ(evaluations, 0);
  EXPECT_EQ(r.evaluations, 0);
  // The lowest disagreeing rank is named.
  EXPECT_NE(r.message.find("rank " + std::to_string(p / 2) + " disagrees"), std::string::npos)
      << r.message;
  EXPECT_NE(r.message.find(GetParam().named), std::string::npos) << r.message;
  EXPECT_TRUE(same_on_every_rank(fingerprint(r)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MpiDisagreement,
    testing::Values(
        Disagreement{"N",
                     [](auto& x0, auto& b, auto&) {
                       // x0 and the lower bounds grow together to 13, so each rank's input is
                       // consistent in itself and only n differs between ranks.
                       x0.push_back(1.0);
                       b.lower.push_back(0.0);
                     },
                     "the number of variables n is 13 here and 12 on rank 0"},
        Disagreement{"LowerBound", [](auto&, auto& b, auto&) { b.lower[3] = 0.25; },
                     "bounds.lower[3] is 0.25 here and 0 on rank 0"},
        Disagreement{"UpperBoundsGiven",
                     [](auto&, auto& b, auto&) { b.upper.assign(kVariables, 10.0); },
                     "the size of bounds.upper"},
        Disagreement{"StartPoint", [](auto& x0, auto&, auto&) { x0[5] = 0.75; }, "x0[5]"},
        Disagreement{"Memory", [](auto&, auto&, auto& o) { o.memory = 7; }, "options.memory"}),
    [](const testing::TestParamInfo<Disagreement>& i) { return std::string(i.param.name); });

// Input that all ranks share but rank 0's checks refuse.
struct Refused {
  const char* name;
  Bounds bounds;
  int memory;
  Status status;
};

class MpiRefusedInput : public testing::TestWithParam<Refused> {};

// All ranks pass identical input here, so the comparison between ranks finds nothing and the
// refusal must come from the checks on the values.
TEST_P(MpiRefusedInput, ComesBackOnEveryRankWithoutAnEvaluation) {
  Options options;
  options.memory = GetParam().memory;
  int evaluations = 0;
  LocalObjective f = [&](std::span<const double> x, std::span<double> g) {
    ++evaluations;
    return part(world_rank(), world_size(), x, g);
  };
  const Result r = minimize(MPI_COMM_WORLD, f, start(), GetParam().bounds, options);
  EXPECT_EQ(r.status, GetParam().status) << r.message;
  EXPECT_EQ(evaluations, 0);
  EXPECT_TRUE(same_on_every_rank(fingerprint(r)));
}

// Each case departs from valid input in one respect: a lower bound of 1 above an upper bound of 0,
// or a memory of 20000 with ordinary bounds. The expected status thus points to a single cause.
INSTANTIATE_TEST_SUITE_P(
    Cases, MpiRefusedInput,
    testing::Values(Refused{"LowerAboveUpper", Bounds::uniform(kVariables, 1.0, 0.0), 5,
                            Status::kInvalidInput},
                    Refused{"WorkspaceTooLarge", nonnegative(), 20000, Status::kTooLarge}),
    [](const testing::TestParamInfo<Refused>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace kestrin::mpi::test
