// What a result carries beyond the final iterate (timing, initial values,
// the history, the notes, the time limit), how the objective is called, and
// the refusals made before any allocation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "api_allocations.hpp"
#include "api_support.hpp"

namespace kestrin_api_test {
namespace {

using kestrin::Status;

const std::vector<double> kStart = alternating(6, -1.2, 1.0);

TEST(ApiResult, InitialValuesAndHistoryMatchTheIterates) {
  for (const Problem& p : problems()) {
    SCOPED_TRACE(p.name);
    std::vector<kestrin::Iterate> seen;
    kestrin::Options o = p.options;
    o.record_history = true;
    o.on_iterate = [&seen](const kestrin::Iterate& it) {
      seen.push_back(it);
      return kestrin::Action::kContinue;
    };
    const kestrin::Result r = kestrin::minimize(p.f, p.x0, p.bounds, o);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(same_bits(r.initial_f, seen.front().f));
    EXPECT_TRUE(same_bits(r.initial_projected_gradient_norm, seen.front().projected_gradient_norm));
    ASSERT_EQ(r.history.size(), seen.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      const kestrin::IterationRecord& h = r.history[i];
      EXPECT_EQ(h.iteration, seen[i].iteration);
      EXPECT_TRUE(same_bits(h.f, seen[i].f));
      EXPECT_TRUE(same_bits(h.projected_gradient_norm, seen[i].projected_gradient_norm));
      EXPECT_TRUE(same_bits(h.step_length, seen[i].step_length));
      EXPECT_EQ(h.evaluations, seen[i].evaluations);
      EXPECT_EQ(h.elapsed_seconds, seen[i].elapsed_seconds);
    }
    // The last record is the result's iterate (a failed line search goes
    // back to it).
    EXPECT_TRUE(same_bits(r.history.back().f, r.f));
    EXPECT_TRUE(same_bits(r.history.back().projected_gradient_norm, r.projected_gradient_norm));
    // Without the option nothing is recorded, and nothing else changes.
    o.record_history = false;
    const kestrin::Result plain = kestrin::minimize(p.f, p.x0, p.bounds, o);
    EXPECT_TRUE(plain.history.empty());
    expect_same_result(plain, r);
  }
}

// Wall time: the objective's share is measured around its calls.
TEST(ApiResult, TimingSplitsTheObjectivesTimeFromTheOptimizers) {
  constexpr auto kNap = std::chrono::milliseconds(2);
  const kestrin::Objective slow = [kNap](std::span<const double> x, std::span<double> g) {
    std::this_thread::sleep_for(kNap);
    return chained_rosenbrock(x, g);
  };
  kestrin::Options o;
  o.max_iterations = 10;
  const auto began = std::chrono::steady_clock::now();
  const kestrin::Result r = kestrin::minimize(slow, kStart, o);
  const double outside =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const kestrin::Timing& t = r.timing;
  const double naps = r.evaluations * std::chrono::duration<double>(kNap).count();
  EXPECT_GE(t.objective_seconds, naps);
  EXPECT_LE(t.total_seconds, outside);
  EXPECT_GE(t.total_seconds, t.objective_seconds);
  EXPECT_EQ(t.own_seconds, t.total_seconds - t.objective_seconds);
  EXPECT_LT(t.own_seconds, t.objective_seconds);

  // The stepwise form counts the time from asking for values to being told.
  kestrin::Solver s(kStart, o);
  std::vector<double> g(kStart.size());
  for (kestrin::Event e = s.next(); e != kestrin::Event::kDone; e = s.next()) {
    if (e == kestrin::Event::kEvaluate) s.tell(slow(s.x(), g), g);
  }
  EXPECT_GE(s.result().timing.objective_seconds, naps);
}

TEST(ApiResult, TimeLimitEndsAtTheLastIterate) {
  const kestrin::Objective slow = [](std::span<const double> x, std::span<double> g) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    return chained_rosenbrock(x, g);
  };
  struct Case {
    double max_seconds;
    int max_evaluations;  // at most this many evaluations
  } cases[] = {{0.0, 1}, {0.02, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_seconds);
    kestrin::Options o;
    o.max_seconds = c.max_seconds;
    const kestrin::Result r = kestrin::minimize(slow, kStart, o);
    EXPECT_EQ(r.status, Status::kTimeLimit) << r.message;
    EXPECT_GE(r.evaluations, 1);
    EXPECT_LE(r.evaluations, c.max_evaluations);
    EXPECT_GE(r.timing.total_seconds, c.max_seconds);
    std::vector<double> g(r.x.size());
    EXPECT_TRUE(same_bits(chained_rosenbrock(r.x, g), r.f));
    EXPECT_TRUE(same_bits(g, r.g));
    // The same iterate a run capped at that many iterations ends at.
    kestrin::Options capped;
    capped.max_iterations = r.iterations;
    EXPECT_TRUE(same_bits(kestrin::minimize(chained_rosenbrock, kStart, capped).x, r.x));
  }
  for (double bad : {-1.0, std::nan("")}) {
    kestrin::Options o;
    o.max_seconds = bad;
    const kestrin::Result r = kestrin::minimize(chained_rosenbrock, kStart, o);
    EXPECT_EQ(r.status, Status::kInvalidInput);
    EXPECT_NE(r.message.find("max_seconds"), std::string::npos) << r.message;
  }
}

// Everything the run writes to file descriptor 1 (C stdio and std::cout)
// while f runs.
template <class F>
std::string standard_output_of(F&& f) {
  std::fflush(stdout);
  std::cout.flush();
  std::FILE* capture = std::tmpfile();
  const int saved = ::dup(1);
  ::dup2(::fileno(capture), 1);
  f();
  std::fflush(stdout);
  std::cout.flush();
  ::dup2(saved, 1);
  ::close(saved);
  std::rewind(capture);
  std::string text;
  for (int c; (c = std::fgetc(capture)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(capture);
  return text;
}

// The bounded Rosenbrock run meets a projection that turns the step uphill,
// which the core reports at every print level.
TEST(ApiResult, SilentRunsKeepTheCoresMessagesAsNotes) {
  const Problem p = problems()[0];
  kestrin::Result quiet;
  EXPECT_EQ(standard_output_of([&] { quiet = kestrin::minimize(p.f, p.x0, p.bounds, p.options); }),
            "");
  ASSERT_GE(quiet.notes.size(), 2u);
  EXPECT_EQ(quiet.notes[0], "Positive dir derivative in projection");
  EXPECT_EQ(quiet.notes[1], "Using the backtracking step");
  EXPECT_NE(quiet.summary().find("note: Positive dir derivative in projection\n"),
            std::string::npos)
      << quiet.summary();

  // At print level 0 they are reports, in the stream, and no notes.
  kestrin::Options o = p.options;
  o.print_level = 0;
  std::ostringstream out;
  o.report_stream = &out;
  const kestrin::Result loud = kestrin::minimize(p.f, p.x0, p.bounds, o);
  EXPECT_TRUE(loud.notes.empty());
  EXPECT_NE(out.str().find(" Positive dir derivative in projection \n"), std::string::npos);
  expect_same_result(loud, quiet);

  // The stepwise form and a resumed run keep them too.
  kestrin::Solver s(p.x0, p.bounds, p.options);
  advance(s, p.f, 20);
  kestrin::Solver resumed = kestrin::Solver::resume(s.save());
  EXPECT_EQ(standard_output_of([&] { advance(resumed, p.f, 1 << 30); }), "");
  EXPECT_EQ(resumed.result().notes, quiet.notes);
}

// A functor whose state must see every call: passed by reference, never
// copied (copying it would be a compile error).
struct CountingObjective {
  int calls = 0;
  CountingObjective() = default;
  CountingObjective(const CountingObjective&) = delete;
  double operator()(std::span<const double> x, std::span<double> g) {
    ++calls;
    return chained_rosenbrock(x, g);
  }
};

TEST(ApiResult, TheCallersObjectiveIsCalledItself) {
  CountingObjective f;
  const kestrin::Result r = kestrin::minimize(f, kStart);
  EXPECT_EQ(f.calls, r.evaluations);
  const kestrin::Result bounded = kestrin::minimize(f, kStart, kestrin::Bounds::uniform(6, -1, 1));
  EXPECT_EQ(f.calls, r.evaluations + bounded.evaluations);

  CountingObjective g;
  kestrin::Solver s(kStart);
  const kestrin::Result stepwise = s.run(g);
  EXPECT_EQ(g.calls, stepwise.evaluations);
  expect_same_result(stepwise, r);
  // A std::function and a plain function still serve.
  const kestrin::Objective wrapped = chained_rosenbrock;
  expect_same_result(kestrin::minimize(wrapped, kStart), r);
  expect_same_result(kestrin::minimize(&chained_rosenbrock, kStart), r);
}

TEST(ApiResult, AMovedFromSolverThrows) {
  kestrin::Solver s(kStart);
  kestrin::Solver t = std::move(s);
  // NOLINTBEGIN(bugprone-use-after-move,clang-analyzer-cplusplus.Move): the point of the test
  EXPECT_THROW((void)s.done(), std::logic_error);
  EXPECT_THROW((void)s.status(), std::logic_error);
  EXPECT_THROW((void)s.next(), std::logic_error);
  EXPECT_THROW((void)s.result(), std::logic_error);
  EXPECT_THROW((void)s.save(), std::logic_error);
  EXPECT_THROW(s.stop(), std::logic_error);
  // NOLINTEND(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
  EXPECT_FALSE(t.done());
  s = std::move(t);  // assigned to, it is a solver again
  EXPECT_EQ(s.run(chained_rosenbrock).status, Status::kConvergedReduction);
}

// The warning of a reduction ending must be right when it fires: it fires
// for a run stopped far from its minimizer and stays silent for a run whose
// answer is right although its projected gradient is far above an absolute
// gradtol, because f is large.
TEST(ApiResult, AReductionEndingFarFromAMinimizerSaysSoAndOnlyThen) {
  // sum 10^(6 i / (n - 1)) (x(i) - 1)^2 from 0 with a coarse factr: the
  // reduction test ends the run with f far above its minimum 0.
  const kestrin::Objective steep = [](std::span<const double> x, std::span<double> g) {
    double f = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double w = std::pow(10.0, 6.0 * static_cast<double>(i) / 9.0);
      f += w * (x[i] - 1.0) * (x[i] - 1.0);
      g[i] = 2.0 * w * (x[i] - 1.0);
    }
    return f;
  };
  kestrin::Options coarse;
  coarse.factr = 1e13;
  const kestrin::Result far = kestrin::minimize(steep, std::vector<double>(10, 0.0), coarse);
  ASSERT_EQ(far.status, Status::kConvergedReduction);
  ASSERT_GT(far.f, 1.0);
  EXPECT_NE(far.message.find("x may be far from a minimizer"), std::string::npos) << far.message;
  EXPECT_NE(far.summary().find("x may be far from a minimizer"), std::string::npos);

  // Nonnegative least squares 1/2 |A x - b|^2 with f near 2e4 at the answer
  // and gradtol 1e-8: the projected gradient ends far above gradtol, yet a
  // run with factr = 0 (which goes on while f decreases at all) moves x by
  // no more than the reduction test's tolerance lets it (sqrt(factr 2^-52)
  // relative, about 5e-5).
  constexpr std::size_t kRows = 60;
  constexpr std::size_t kCols = 20;
  const auto a = [](std::size_t i, std::size_t j) {
    return std::sin(static_cast<double>(1 + i * kCols + j)) + (i % kCols == j ? 2.0 : 0.0);
  };
  const kestrin::Objective nnls = [&a](std::span<const double> x, std::span<double> g) {
    std::fill(g.begin(), g.end(), 0.0);
    double f = 0.0;
    for (std::size_t i = 0; i < kRows; ++i) {
      double r = -(40.0 * std::cos(static_cast<double>(i)) + 20.0);
      for (std::size_t j = 0; j < kCols; ++j) r += a(i, j) * x[j];
      f += 0.5 * r * r;
      for (std::size_t j = 0; j < kCols; ++j) g[j] += a(i, j) * r;
    }
    return f;
  };
  const kestrin::Bounds nonnegative{std::vector<double>(kCols, 0.0), {}};
  kestrin::Options tight;
  tight.gradtol = 1e-8;
  const kestrin::Result r =
      kestrin::minimize(nnls, std::vector<double>(kCols, 0.0), nonnegative, tight);
  ASSERT_EQ(r.status, Status::kConvergedReduction) << r.message;
  ASSERT_GT(r.f, 1e3);
  ASSERT_GT(r.projected_gradient_norm, 1e3 * tight.gradtol);
  EXPECT_EQ(r.message.find("far from"), std::string::npos) << r.message;
  tight.factr = 0.0;
  const kestrin::Result exact =
      kestrin::minimize(nnls, std::vector<double>(kCols, 0.0), nonnegative, tight);
  for (std::size_t j = 0; j < kCols; ++j) {
    EXPECT_NEAR(r.x[j], exact.x[j], 2e-4 * std::max(std::abs(exact.x[j]), 1.0)) << j;
  }

  // Nor does an ordinary reduction ending.
  const kestrin::Result fine = kestrin::minimize(chained_rosenbrock, kStart);
  ASSERT_EQ(fine.status, Status::kConvergedReduction);
  EXPECT_EQ(fine.message.find("far from"), std::string::npos) << fine.message;
}

// Allocation: a layout beyond the core's indexing is refused before anything
// of size n is allocated, and an allocation that fails is a status with the
// bytes asked for.
TEST(ApiResult, SizesAreCheckedBeforeAllocating) {
  const std::vector<double> x0(100000, 1.0);
  kestrin::Options huge;
  huge.memory = 20000;  // 11 m^2 alone exceeds 2^31
  allocations::reset_peak();
  const long before = allocations::live_bytes();
  const kestrin::Result too_large = kestrin::minimize(chained_rosenbrock, x0, huge);
  EXPECT_EQ(too_large.status, Status::kTooLarge);
  EXPECT_LT(allocations::peak_bytes() - before, 8 * 1000);

  kestrin::Options big;
  big.memory = 3000;  // a workspace of some 100 million doubles
  const std::vector<double> small(10, 1.0);
  const std::int64_t bytes =
      std::int64_t{8} * *kestrin::workspace_length(10, 3000) + std::int64_t{10} * (2 * 8 + 4 * 4);
  const long blocks = allocations::live_blocks();
  {
    allocations::refuse_blocks_from(std::size_t{64} << 20);
    const kestrin::Result r = kestrin::minimize(chained_rosenbrock, small, big);
    const kestrin::Solver s(small, kestrin::Bounds::uniform(10, 0, 2), big);
    allocations::refuse_blocks_from(static_cast<std::size_t>(-1));
    EXPECT_EQ(r.status, Status::kOutOfMemory);
    EXPECT_NE(r.message.find(std::to_string(bytes) + " bytes"), std::string::npos) << r.message;
    EXPECT_TRUE(r.x.empty());
    EXPECT_EQ(s.status(), Status::kOutOfMemory);
    // The copies of both bounds too.
    EXPECT_NE(s.result().message.find(std::to_string(bytes + std::int64_t{2} * 8 * 10) + " bytes"),
              std::string::npos)
        << s.result().message;
  }
  EXPECT_EQ(allocations::live_blocks(), blocks);  // nothing kept of what was allocated
}

}  // namespace
}  // namespace kestrin_api_test
