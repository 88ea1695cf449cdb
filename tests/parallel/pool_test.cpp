// The pool and the split of a pass: ranges that are a pure function of n
// and the part count, every part run once, workers that take no CPU time
// while control is with the caller, and runs through kestrin_threaded_ that
// give kestrin_'s bits at every thread count.
#include "parallel/pool.hpp"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "kestrin.h"
#include "parallel/dispatch.hpp"
#include "parallel/split.hpp"
#include "support/runner.hpp"

namespace kestrin::parallel {
namespace {

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

TEST(Split, RangesCoverOneToNInOrderOnAlignedEdges) {
  struct Case {
    int n, parts;
  };
  const Case cases[] = {{1, 1},     {7, 4},       {8, 2},        {100, 3},        {1000, 8},
                        {32768, 4}, {100001, 64}, {1000000, 15}, {2147483647, 64}};
  for (const Case& c : cases) {
    std::int64_t next = 1;
    for (int r = 0; r < c.parts; ++r) {
      const Range range = range_of(c.n, c.parts, r);
      EXPECT_EQ(range.first, next) << "n=" << c.n << " parts=" << c.parts << " r=" << r;
      EXPECT_GE(range.last, range.first - 1);
      if (r + 1 < c.parts) {
        EXPECT_EQ(range.last % kRangeAlign, 0);
      }
      next = std::int64_t{range.last} + 1;
    }
    EXPECT_EQ(next, std::int64_t{c.n} + 1) << "n=" << c.n << " parts=" << c.parts;
  }
}

TEST(Split, SmallPassesAndNoPoolStayOnTheCallingThread) {
  Pool pool(4);
  EXPECT_EQ(part_count(nullptr, 1 << 30), 1);
  EXPECT_EQ(part_count(&pool, pool.min_parallel_n() - 1), 1);
  EXPECT_EQ(part_count(&pool, pool.min_parallel_n()), 4);
}

TEST(Pool, RunsEveryPartOnceJobAfterJob) {
  for (int threads : {1, 2, 3, 8}) {
    Pool pool(threads);
    ASSERT_TRUE(pool.ok());
    // Open half of the time: jobs reach spinning workers and sleeping ones.
    for (int job = 0; job < 2000; ++job) {
      if (job % 500 == 0) pool.open();
      if (job % 500 == 250) pool.close();
      const int count = 1 + job % threads;
      std::vector<std::atomic<int>> hits(static_cast<std::size_t>(threads));
      auto body = [&](int t) { hits[static_cast<std::size_t>(t)].fetch_add(1); };
      pool.run(count, body);
      for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(hits[static_cast<std::size_t>(t)].load(), t < count ? 1 : 0)
            << "threads=" << threads << " job=" << job << " part=" << t;
      }
    }
  }
}

TEST(Pool, WorkersSleepWhileTheCallerHasControl) {
  Pool pool(8);
  ASSERT_TRUE(pool.ok());
  std::atomic<long> sum{0};
  auto body = [&](int t) { sum.fetch_add(t); };
  // A call's span: the workers spin between its jobs, and sleep once it is
  // closed. Seven sleeping workers add almost nothing to the process's CPU
  // time during a 300 ms sleep of the caller; seven spinning ones would add
  // about 2 s.
  pool.open();
  pool.run(8, body);
  pool.close();
  const double before = process_cpu_seconds();
  usleep(300'000);
  const double used = process_cpu_seconds() - before;
  EXPECT_LT(used, 0.015) << "CPU seconds across the caller's sleep";
  pool.run(8, body);
  EXPECT_EQ(sum.load(), 2 * 28);
}

TEST(Dispatch, ForcedLevelsNeverExceedTheCpu) {
  unsetenv("KESTRIN_DISPATCH");
  const Level widest = dispatch_level_from_environment();
  const auto forced = [](const char* value) {
    setenv("KESTRIN_DISPATCH", value, 1);
    const Level level = dispatch_level_from_environment();
    unsetenv("KESTRIN_DISPATCH");
    return level;
  };
  const auto at_most = [&](Level level) {
    return static_cast<int>(level) < static_cast<int>(widest) ? level : widest;
  };
  EXPECT_EQ(forced("baseline"), Level::kBaseline);
  EXPECT_EQ(forced("avx2"), at_most(Level::kAvx2));
  EXPECT_EQ(forced("avx512"), at_most(Level::kAvx512));
  EXPECT_EQ(forced("sse9"), widest);  // not a level: the CPU's own
  setenv("KESTRIN_DISPATCH", "avx2", 1);
  const Pool pool(2);
  unsetenv("KESTRIN_DISPATCH");
  EXPECT_EQ(pool.level(), at_most(Level::kAvx2));
  EXPECT_EQ(level_of(nullptr), Level::kBaseline);
}

TEST(PoolAbi, CreateRefusesCountsOutOfRange) {
  for (int threads : {-1, 0, KESTRIN_POOL_MAX_THREADS + 1}) {
    EXPECT_EQ(kestrin_pool_create(threads), nullptr) << threads;
  }
  EXPECT_EQ(kestrin_pool_threads(nullptr), 1);
  kestrin_pool* pool = kestrin_pool_create(3);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(kestrin_pool_threads(pool), 3);
  kestrin_pool_destroy(pool);
  kestrin_pool_destroy(nullptr);
}

// A bounded chained Rosenbrock run, capped, through kestrin_ (no pool) or
// kestrin_threaded_: the whole workspace, state and iterate after each call.
struct Trace {
  std::vector<double> x, g, work, dstate;
  std::vector<int> iwork, istate;
  std::vector<int> tasks;
};

Trace run(int n, kestrin_pool* pool) {
  std::vector<double> x0(static_cast<std::size_t>(n)), l(x0.size()), u(x0.size());
  for (int i = 0; i < n; ++i) {
    x0[static_cast<std::size_t>(i)] = 3.0 - 0.001 * (i % 7);
    l[static_cast<std::size_t>(i)] = i % 5 == 0 ? -testing::kInf : -1.0;
    u[static_cast<std::size_t>(i)] = i % 3 == 0 ? 0.8 : testing::kInf;
  }
  testing::Session s(n, 5, x0, l, u, testing::bound_types(l, u));
  s.pool = pool;
  s.start();
  Trace t;
  for (int call = 0; call < 120; ++call) {
    t.tasks.push_back(s.task);
    if (s.task == KESTRIN_TASK_EVAL_SEARCH || s.task == KESTRIN_TASK_EVAL_START) {
      s.f = testing::chained_rosenbrock(s.x, s.g);
    } else if (s.task != KESTRIN_TASK_NEW_ITERATE) {
      break;
    }
    s.call();
  }
  t.x = s.x;
  t.g = s.g;
  t.work = s.work;
  t.dstate = s.dstate;
  t.iwork = s.iwork;
  t.istate = s.istate;
  return t;
}

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

TEST(PoolAbi, ThreadedRunsGiveTheSameBitsAtEveryThreadCount) {
  // Above the size where passes split, and at a small size with every pass
  // split (KESTRIN_POOL_MIN_N is read when a pool is created).
  struct Case {
    int n;
    const char* min_n;
  };
  for (const Case c : {Case{40'000, nullptr}, Case{301, "1"}}) {
    const Trace plain = run(c.n, nullptr);
    for (int threads : {1, 2, 3, 4, 8}) {
      if (c.min_n != nullptr) setenv("KESTRIN_POOL_MIN_N", c.min_n, 1);
      kestrin_pool* pool = kestrin_pool_create(threads);
      unsetenv("KESTRIN_POOL_MIN_N");
      ASSERT_NE(pool, nullptr);
      const Trace t = run(c.n, pool);
      kestrin_pool_destroy(pool);
      EXPECT_EQ(t.tasks, plain.tasks) << "n=" << c.n << " threads=" << threads;
      EXPECT_TRUE(same_bits(t.x, plain.x) && same_bits(t.g, plain.g) &&
                  same_bits(t.work, plain.work) && same_bits(t.dstate, plain.dstate) &&
                  same_bits(t.iwork, plain.iwork) && same_bits(t.istate, plain.istate))
          << "n=" << c.n << " threads=" << threads;
    }
  }
}

TEST(PoolAbi, RunsSharingOnePoolAtOnceGiveTheirOwnBits) {
  // Two runs in two threads pass the same pool with every call: a call that
  // finds it taken runs alone, so both get kestrin_'s bits.
  const Trace plain = run(40'000, nullptr);
  kestrin_pool* pool = kestrin_pool_create(4);
  ASSERT_NE(pool, nullptr);
  Trace a, b;
  std::thread other([&] { b = run(40'000, pool); });
  a = run(40'000, pool);
  other.join();
  kestrin_pool_destroy(pool);
  for (const Trace* t : {&a, &b}) {
    EXPECT_EQ(t->tasks, plain.tasks);
    EXPECT_TRUE(same_bits(t->x, plain.x) && same_bits(t->work, plain.work) &&
                same_bits(t->istate, plain.istate) && same_bits(t->dstate, plain.dstate));
  }
}

}  // namespace
}  // namespace kestrin::parallel
