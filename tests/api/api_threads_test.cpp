// Runs in different threads at once, each reporting to its own stream, get
// exactly their own items; a run started inside another run's callback does
// not disturb the outer run's routing.
#include <gtest/gtest.h>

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
