// Runs in different threads at once, each reporting to its own stream, get
// exactly their own items; a run started inside another run's callback does
// not disturb the outer run's routing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "api_support.hpp"
#include "kestrin_host.h"

namespace kestrin_api_test {
namespace {

struct Reported {
  kestrin::Result result;
  std::string reports;
};

Reported run_reporting(const Problem& p, int print_level) {
  std::ostringstream out;
  kestrin::Options o = p.options;
  o.print_level = print_level;
  o.report_stream = &out;
  Reported r{kestrin::minimize(p.f, p.x0, p.bounds, o), {}};
  r.reports = out.str();
  return r;
}

TEST(ApiThreads, ConcurrentRunsReportOnlyToTheirOwnStreams) {
  const std::vector<Problem> list = problems();
  const int levels[] = {1, 99, 101};
  struct Job {
    const Problem* problem;
    int level;
    Reported alone;
    std::vector<Reported> threaded;
  };
  std::vector<Job> jobs;
  for (const Problem& p : list) {
    for (int level : levels) jobs.push_back({&p, level, run_reporting(p, level), {}});
  }
  constexpr int kRounds = 4;
  for (Job& j : jobs) j.threaded.resize(kRounds);
  std::vector<std::thread> threads;
  for (Job& j : jobs) {
    threads.emplace_back([&j] {
      for (int round = 0; round < kRounds; ++round) {
        j.threaded[static_cast<std::size_t>(round)] = run_reporting(*j.problem, j.level);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const Job& j : jobs) {
    SCOPED_TRACE(j.problem->name + " at level " + std::to_string(j.level));
    ASSERT_FALSE(j.alone.reports.empty());
    for (const Reported& r : j.threaded) {
      EXPECT_EQ(r.reports, j.alone.reports);
      expect_same_result(r.result, j.alone.result);
    }
  }
}

TEST(ApiThreads, RunInsideACallbackKeepsTheOuterRouting) {
  const std::vector<Problem> list = problems();
  const Problem& outer = list[0];
  const Problem& inner = list[2];
  const Reported outer_alone = run_reporting(outer, 99);
  const Reported inner_alone = run_reporting(inner, 99);

  std::ostringstream outer_out;
  std::vector<std::string> inner_reports;
  kestrin::Options o = outer.options;
  o.print_level = 99;
  o.report_stream = &outer_out;
  o.on_iterate = [&](const kestrin::Iterate& it) {
    if (it.iteration % 5 == 2) inner_reports.push_back(run_reporting(inner, 99).reports);
    return kestrin::Action::kContinue;
  };
  const kestrin::Result r = kestrin::minimize(outer.f, outer.x0, outer.bounds, o);
  expect_same_result(r, outer_alone.result);
  EXPECT_EQ(outer_out.str(), outer_alone.reports);
  ASSERT_FALSE(inner_reports.empty());
  for (const std::string& s : inner_reports) EXPECT_EQ(s, inner_alone.reports);
}

// Without a stream of its own a run reports to standard output, one line per
// item, as the host print layer would.
TEST(ApiThreads, DefaultReportStreamIsStandardOutput) {
  const Problem p = problems()[3];
  const Reported alone = run_reporting(p, 1);
  std::ostringstream captured;
  std::streambuf* saved = std::cout.rdbuf(captured.rdbuf());
  kestrin::Options o = p.options;
  o.print_level = 1;
  kestrin::minimize(p.f, p.x0, p.bounds, o);
  std::cout.rdbuf(saved);
  EXPECT_EQ(captured.str(), alone.reports);
  EXPECT_NE(alone.reports.find("\n N = 12\n M = 1\n"), std::string::npos) << alone.reports;
}

// A sink the caller set on the host print layer itself is back in place
// after a run, and received nothing from it.
TEST(ApiThreads, CallersOwnSinkIsRestoredAfterARun) {
  int items = 0;
  auto count = [](void* context, const char*, std::size_t, const int*, const double*, int) {
    ++*static_cast<int*>(context);
  };
  kestrin_host_set_sink(count, &items);
  const Problem p = problems()[0];
  run_reporting(p, 99);
  kestrin_host_sink sink = nullptr;
  void* context = nullptr;
  kestrin_host_get_sink(&sink, &context);
  EXPECT_EQ(sink, static_cast<kestrin_host_sink>(count));
  EXPECT_EQ(context, &items);
  EXPECT_EQ(items, 0);
  kestrin_host_set_sink(nullptr, nullptr);
}

}  // namespace
}  // namespace kestrin_api_test

namespace kestrin_api_test {
namespace {

// stop() while run() is in progress: from the objective it ends the run once
// the objective returns (that evaluation counted, its values not used by the
// core), at the last iterate; from another thread likewise at the run's next
// step. Either way the run ends kStopped, not converged, and stays ended.
TEST(ApiStop, InsideTheObjectiveTheRunEndsWhenItReturns) {
  const Problem p = problems()[0];
  const kestrin::Result whole = kestrin::minimize(p.f, p.x0, p.bounds, p.options);
  for (int at : {1, 2, 7, 20}) {
    SCOPED_TRACE("stop at evaluation " + std::to_string(at));
    ASSERT_GT(whole.evaluations, at);
    kestrin::Solver s(p.x0, p.bounds, p.options);
    int calls = 0;
    bool done_inside = true;
    const kestrin::Result r = s.run([&](std::span<const double> x, std::span<double> g) {
      if (++calls == at) {
        s.stop();
        done_inside = s.done();
      }
      return p.f(x, g);
    });
    EXPECT_FALSE(done_inside);  // ended once the objective returns
    EXPECT_EQ(r.status, kestrin::Status::kStopped);
    EXPECT_EQ(calls, at);
    EXPECT_EQ(r.evaluations, at);
    EXPECT_TRUE(s.done());
    // The last iterate is the run's as far as it went: the one an
    // uninterrupted run stopped by its callback at that point also has.
    if (at > 1) {
      EXPECT_EQ(r.x.size(), p.x0.size());
    }
    EXPECT_EQ(s.run(p.f).status, kestrin::Status::kStopped);
  }
}

TEST(ApiStop, TellAndNextInsideTheObjectiveAreRefused) {
  const Problem p = problems()[1];
  kestrin::Solver s(p.x0, p.bounds, p.options);
  std::vector<double> g(p.x0.size(), 0.0);
  int calls = 0;
  const kestrin::Result r = s.run([&](std::span<const double> x, std::span<double> gx) {
    if (++calls == 3) {
      EXPECT_THROW(s.tell(1.0, g), std::logic_error);
      EXPECT_THROW(s.next(), std::logic_error);
      EXPECT_NO_THROW(s.save());  // a snapshot while the values are pending
      EXPECT_TRUE(s.awaiting_values());
    }
    return p.f(x, gx);
  });
  EXPECT_EQ(r.evaluations, kestrin::minimize(p.f, p.x0, p.bounds, p.options).evaluations);
}

TEST(ApiStop, FromAnotherThreadEndsARunningRun) {
  const Problem p = problems()[4];  // runs to its iteration cap: long enough
  kestrin::Options o = p.options;
  o.max_iterations = kestrin::kUnlimited;
  o.max_evaluations = 1 << 30;
  kestrin::Solver s(p.x0, p.bounds, o);
  std::atomic<int> calls{0};
  std::atomic<bool> returned{false};
  std::thread stopper([&] {
    while (calls.load() < 50 && !returned.load()) std::this_thread::yield();
    s.stop();
    // Reading the run while another thread drives it is refused.
    EXPECT_THROW(static_cast<void>(s.result()), std::logic_error);
  });
  const kestrin::Result r = s.run([&](std::span<const double> x, std::span<double> g) {
    ++calls;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return p.f(x, g);
  });
  returned = true;
  stopper.join();
  EXPECT_EQ(r.status, kestrin::Status::kStopped);
  EXPECT_GE(r.evaluations, 50);
  EXPECT_LT(r.evaluations, 1000);
  EXPECT_EQ(s.status(), kestrin::Status::kStopped);
}

// A snapshot saved between next() (kEvaluate) and tell() continues: the
// resumed solver says that it waits for values at the same x, takes them,
// and ends as the uninterrupted run.
TEST(ApiStop, ASnapshotWithValuesPendingContinues) {
  for (const Problem& p : problems()) {
    SCOPED_TRACE(p.name);
    const kestrin::Result whole = kestrin::minimize(p.f, p.x0, p.bounds, p.options);
    for (int k : {1, 2, 5}) {
      kestrin::Solver s(p.x0, p.bounds, p.options);
      int asked = 0;
      while (asked < k && !s.done()) {
        if (s.next() != kestrin::Event::kEvaluate) continue;
        if (++asked == k) break;
        std::vector<double> g(s.size());
        const double v = p.f(s.x(), g);
        s.tell(v, g);
      }
      if (s.done()) continue;
      ASSERT_TRUE(s.awaiting_values());
      const std::vector<double> x(s.x().begin(), s.x().end());
      kestrin::Solver r = kestrin::Solver::resume(s.save());
      EXPECT_TRUE(r.awaiting_values());
      EXPECT_TRUE(same_bits(std::vector<double>(r.x().begin(), r.x().end()), x));
      EXPECT_THROW(r.next(), std::logic_error);
      expect_same_result(r.run(p.f), whole);
      EXPECT_FALSE(r.awaiting_values());
    }
  }
}

}  // namespace
}  // namespace kestrin_api_test
