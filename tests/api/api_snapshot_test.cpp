// Save and resume: a run interrupted anywhere, saved, destroyed and resumed
// continues bit for bit as if uninterrupted, printed reports included; a
// snapshot that is not intact is refused with StateError.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "api_support.hpp"
#include "kestrin.h"

namespace kestrin_api_test {
namespace {

// The whole run with the core's reports at the per-iteration level.
struct Transcript {
  kestrin::Result result;
  std::string reports;
  int events = 0;
};

kestrin::Options reporting(const Problem& p, std::ostream& out) {
  kestrin::Options o = p.options;
  o.print_level = 99;
  o.report_stream = &out;
  return o;
}

Transcript uninterrupted(const Problem& p) {
  std::ostringstream out;
  kestrin::Solver s(p.x0, p.bounds, reporting(p, out));
  Transcript t;
  t.events = advance(s, p.f, 1 << 30);
  t.result = s.result();
  t.reports = out.str();
  return t;
}

TEST(ApiSnapshot, ResumedAtEveryPointContinuesBitForBit) {
  for (const Problem& p : problems()) {
    SCOPED_TRACE(p.name);
    const Transcript whole = uninterrupted(p);
    ASSERT_TRUE(whole.result.status != kestrin::Status::kRunning);
    for (int k = 0; k <= whole.events; ++k) {
      SCOPED_TRACE("saved after event " + std::to_string(k));
      std::ostringstream before, after;
      std::vector<std::byte> bytes;
      {
        kestrin::Solver s(p.x0, p.bounds, reporting(p, before));
        advance(s, p.f, k);
        bytes = s.save();
      }
      kestrin::Solver resumed = kestrin::Solver::resume(bytes);
      resumed.set_report_stream(&after);
      // A resumed run saves to the same bytes it came from.
      ASSERT_EQ(resumed.save(), bytes);
      advance(resumed, p.f, 1 << 30);
      expect_same_result(resumed.result(), whole.result);
      EXPECT_EQ(before.str() + after.str(), whole.reports);
    }
  }
}

// Saved and resumed after every single event, through a file every time.
TEST(ApiSnapshot, ResumedAfterEveryEventThroughAFile) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("kestrin_api_snapshot_" + std::to_string(::getpid()));
  for (const Problem& p : problems()) {
    SCOPED_TRACE(p.name);
    const Transcript whole = uninterrupted(p);
    std::ostringstream out;
    kestrin::Solver s(p.x0, p.bounds, reporting(p, out));
    int events = 0;
    while (!s.done()) {
      advance(s, p.f, 1);
      ++events;
      s.save(file);
      s = kestrin::Solver::resume(file);
      s.set_report_stream(&out);
    }
    EXPECT_EQ(events, whole.events);
    expect_same_result(s.result(), whole.result);
    EXPECT_EQ(out.str(), whole.reports);
  }
  std::filesystem::remove(file);
}

// A resumed run gets run() and its callback like a fresh one.
TEST(ApiSnapshot, ResumedOneCallFormMatches) {
  for (const Problem& p : problems()) {
    SCOPED_TRACE(p.name);
    const kestrin::Result whole = kestrin::minimize(p.f, p.x0, p.bounds, p.options);
    kestrin::Solver first(p.x0, p.bounds, p.options);
    // Interrupted at iteration 3 (or at the end, for shorter runs).
    while (!first.done()) {
      const kestrin::Event e = first.next();
      if (e == kestrin::Event::kEvaluate) {
        std::vector<double> g(first.size());
        const double v = p.f(first.x(), g);
        first.tell(v, g);
      } else if (e == kestrin::Event::kIterate && first.iterate().iteration == 3) {
        break;
      }
    }
    kestrin::Solver resumed = kestrin::Solver::resume(first.save());
    int seen = 0;
    resumed.set_on_iterate([&](const kestrin::Iterate&) {
      ++seen;
      return kestrin::Action::kContinue;
    });
    expect_same_result(resumed.run(p.f), whole);
    if (whole.iterations > 3) {
      EXPECT_EQ(seen, whole.iterations - 3);
    }
  }
}

// ---- refused snapshots ------------------------------------------------------

std::vector<std::byte> small_snapshot() {
  const Problem p = problems()[2];  // every bound type
  kestrin::Solver s(p.x0, p.bounds, p.options);
  advance(s, p.f, 9);
  return s.save();
}

std::uint64_t fnv1a(const std::byte* data, std::size_t size) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::size_t i = 0; i < size; ++i) {
    h ^= static_cast<std::uint64_t>(data[i]);
    h *= 1099511628211ull;
  }
  return h;
}

// Rewrites the trailing checksum so that only the deeper checks can object.
void reseal(std::vector<std::byte>& b) {
  std::uint64_t h = fnv1a(b.data(), b.size() - 8);
  for (int i = 0; i < 8; ++i)
    b[b.size() - 8 + static_cast<std::size_t>(i)] = std::byte(h >> (8 * i));
}

void put_i32(std::vector<std::byte>& b, std::size_t at, int v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] = std::byte(static_cast<std::uint32_t>(v) >> (8 * i));
}

// A 32-bit value put at an offset of a good snapshot, the checksum resealed.
struct Edit {
  const char* name;
  std::size_t at;
  int value;
  const char* message_part;  // of the StateError's message
};

void expect_refused(const std::vector<std::byte>& good, const Edit& e) {
  SCOPED_TRACE(e.name);
  std::vector<std::byte> bad = good;
  put_i32(bad, e.at, e.value);
  reseal(bad);
  try {
    kestrin::Solver::resume(bad);
    ADD_FAILURE() << "resumed";
  } catch (const kestrin::StateError& err) {
    EXPECT_NE(std::string(err.what()).find(e.message_part), std::string::npos) << err.what();
  }
}

TEST(ApiSnapshot, TruncatedOrFlippedBuffersAreRefused) {
  const std::vector<std::byte> good = small_snapshot();
  ASSERT_NO_THROW(kestrin::Solver::resume(good));
  for (std::size_t len = 0; len < good.size(); ++len) {
    const std::span<const std::byte> cut(good.data(), len);
    EXPECT_THROW(kestrin::Solver::resume(cut), kestrin::StateError) << len;
  }
  std::vector<std::byte> longer = good;
  longer.push_back(std::byte{0});
  EXPECT_THROW(kestrin::Solver::resume(longer), kestrin::StateError);
  for (std::size_t at = 0; at < good.size(); ++at) {
    std::vector<std::byte> bad = good;
    bad[at] ^= std::byte{0x10};
    EXPECT_THROW(kestrin::Solver::resume(bad), kestrin::StateError) << at;
  }
}

// Resealed after the edit, so the checksum passes: what the core relies on
// is checked by itself.
TEST(ApiSnapshot, InconsistentContentIsRefusedEvenWithAValidChecksum) {
  const std::vector<std::byte> good = small_snapshot();
  // Offsets: 8 magic, version, n, m; then factr, gradtol (8 each),
  // max_iterations, max_evaluations, print_level, phase, status, task,
  // searchtask, evaluations, have_iterate (4 each), f (8), lstate (4 x 4),
  // istate (44 x 4).
  constexpr std::size_t kVersion = 8, kN = 12, kM = 16, kMaxEvals = 40, kPhase = 48, kTask = 56;
  constexpr std::size_t kIstate = 20 + 16 + 12 + 24 + 8 + 16;
  const Edit edits[] = {
      {"version 3 (unknown)", kVersion, 3, "version"},
      {"version 0", kVersion, 0, "version"},
      {"n changed", kN, 9, "bytes"},
      {"n zero", kN, 0, "dimensions"},
      {"m negative", kM, -1, "dimensions"},
      {"max_evaluations 0", kMaxEvals, 0, "max_evaluations"},
      {"unknown phase", kPhase, 7, "progress"},
      {"task that no phase has", kTask, 3, "progress"},
      {"layout slot", kIstate + 4 * 4, 5, "layout"},
      {"oldest pair beyond m", kIstate + 4 * 26, 3, "index"},
      {"free count beyond n", kIstate + 4 * 37, 9, "index"},
  };
  for (const Edit& e : edits) expect_refused(good, e);
  std::vector<std::byte> magic = good;
  magic[0] = std::byte{'X'};
  EXPECT_THROW(kestrin::Solver::resume(magic), kestrin::StateError);
  // The unedited buffer, resealed, still resumes: the offsets above are right.
  std::vector<std::byte> same = good;
  reseal(same);
  EXPECT_NO_THROW(kestrin::Solver::resume(same));
}

// Where the pieces of a snapshot begin: the header and the fixed part
// (settings 28 bytes, progress 24, f, lstate 4 x 4, istate 44 x 4, dstate
// 29 x 8, the last iterate 40), then the bounds, x, g, the last x and g,
// work and iwork (free list, statuses, change list).
struct Offsets {
  std::size_t n, len;
  static constexpr std::size_t kEvaluations = 64, kF = 72, kLstate = 80, kIstate = 96;
  static constexpr std::size_t kIterateEvaluations = 540, kIterateF = 508;
  std::size_t istate(int slot) const { return kIstate + 4 * static_cast<std::size_t>(slot - 1); }
  std::size_t x(std::size_t i) const { return 544 + 16 * n + 8 * i; }
  std::size_t iwork(std::size_t i) const { return 544 + 48 * n + 8 * len + 4 * i; }
  std::size_t freelist(std::size_t i) const { return iwork(i); }
  std::size_t varstat(std::size_t i) const { return iwork(n + i); }
};

Offsets offsets_of(const kestrin::Solver& s) {
  const std::size_t n = s.size();
  const auto m = static_cast<std::size_t>(s.options().memory);
  return {n, 2 * m * n + 11 * m * m + 5 * n + 8 * m};
}

int i32_at(const std::vector<std::byte>& b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  return static_cast<int>(v);
}

void put_f64(std::vector<std::byte>& b, std::size_t at, double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  for (std::size_t i = 0; i < 8; ++i) b[at + i] = std::byte((bits >> (8 * i)) & 0xFF);
}

// One word of a genuine snapshot changed and the checksum recomputed, each
// of which the core once ran with outside its arrays or the box, or to a
// convergence at a non-finite f. Every variable of the every-bound-type
// problem: none, lower, upper, both, fixed, none, lower, both.
TEST(ApiSnapshot, ResealedStatesTheCoreCannotRunAreRefused) {
  using Change = std::function<void(std::vector<std::byte>&, const Offsets&)>;
  struct Case {
    const char* name;
    int events;  // of the every-bound-type run before it is saved (0: until f = inf is told at
                 // the 4th evaluation; -k: until k evaluations are told)
    kestrin::NonFinitePolicy policy;
    Change change;
    const char* message_part;
  };
  const kestrin::NonFinitePolicy stop = kestrin::NonFinitePolicy::kStop;
  const kestrin::NonFinitePolicy pass = kestrin::NonFinitePolicy::kPassToCore;
  constexpr double inf = kInfinity;
  const Case cases[] = {
      {"a free-list entry 0", 5, stop,
       [](auto& b, const Offsets& o) {
         for (std::size_t i = 0; i < o.n; ++i)
           if (i32_at(b, o.freelist(i)) == 2) put_i32(b, o.freelist(i), 0);
       },
       "free list"},
      {"a free list that repeats a variable", 12, stop,
       [](auto& b, const Offsets& o) { put_i32(b, o.freelist(1), i32_at(b, o.freelist(0))); },
       "free list"},
      // The start's list (every variable free, in order) kept into the first
      // line search, past the Cauchy search that set the fixed variable and
      // others at their bounds: a run from it takes them as free.
      {"the start's free list after the first Cauchy search", 2, stop,
       [](auto& b, const Offsets& o) {
         for (std::size_t i = 0; i < o.n; ++i) put_i32(b, o.freelist(i), static_cast<int>(i + 1));
         put_i32(b, o.istate(KESTRIN_ISTATE_FREE_COUNT), static_cast<int>(o.n));
         put_i32(b, o.istate(KESTRIN_ISTATE_ACTIVE_COUNT), 0);
       },
       "free list"},
      {"one pair added, none stored", 3, stop,
       [](auto& b, const Offsets& o) { put_i32(b, o.istate(31), 1); }, "pairs"},
      {"the newest pair's column off the circle", 12, stop,
       [](auto& b, const Offsets& o) {
         put_i32(b, o.istate(KESTRIN_ISTATE_NEWEST_PAIR),
                 i32_at(b, o.istate(KESTRIN_ISTATE_NEWEST_PAIR)) % 2 + 1);
       },
       "pair"},
      {"a variable without bounds held at its lower bound", 5, stop,
       [](auto& b, const Offsets& o) { put_i32(b, o.varstat(0), 1); }, "bound type"},
      {"a variable with a lower bound only held at its upper one", 5, stop,
       [](auto& b, const Offsets& o) { put_i32(b, o.varstat(1), 2); }, "bound type"},
      {"a status no run writes", 5, stop,
       [](auto& b, const Offsets& o) { put_i32(b, o.varstat(3), -2); }, "bound type"},
      {"the free count 0", 12, stop,
       [](auto& b, const Offsets& o) { put_i32(b, o.istate(KESTRIN_ISTATE_FREE_COUNT), 0); },
       "free"},
      {"the has-bounds flag cleared", 5, stop,
       [](auto& b, const Offsets&) { put_i32(b, Offsets::kLstate + 4, 0); }, "has-bounds"},
      {"the all-boxed flag set", 5, stop,
       [](auto& b, const Offsets&) { put_i32(b, Offsets::kLstate + 8, 1); }, "all-boxed"},
      {"x outside the box", 12, stop, [](auto& b, const Offsets& o) { put_f64(b, o.x(3), 6.25); },
       "outside the box"},
      {"x not finite", 12, stop, [](auto& b, const Offsets& o) { put_f64(b, o.x(0), inf); },
       "not finite"},
      {"f not finite, none passed to the core", 12, stop,
       [](auto& b, const Offsets&) { put_f64(b, Offsets::kF, inf); }, "not finite"},
      {"the core's evaluation count ahead of the values told", 12, stop,
       [](auto& b, const Offsets& o) {
         put_i32(b, o.istate(KESTRIN_ISTATE_EVALUATIONS),
                 i32_at(b, o.istate(KESTRIN_ISTATE_EVALUATIONS)) + 1);
       },
       "evaluations"},
      {"a failure's code kept in a line search", 12, stop,
       [](auto& b, const Offsets& o) { put_i32(b, o.istate(KESTRIN_ISTATE_INFO), -2); },
       "information code"},
      {"the last iterate's evaluation after the run's", 12, stop,
       [](auto& b, const Offsets&) {
         put_i32(b, Offsets::kIterateEvaluations, i32_at(b, Offsets::kEvaluations) + 1);
       },
       "evaluation count"},
      // Saved in the line search that backs off from an infinite f: its
      // iterate, evaluated before the search, must stay so, or the run takes
      // itself as recovered and ends converged at the infinite value.
      {"the last iterate's evaluation inside the line search", 0, pass,
       [](auto& b, const Offsets&) {
         put_i32(b, Offsets::kIterateEvaluations, i32_at(b, Offsets::kEvaluations));
       },
       "line search"},
      // Saved once a finite value has been told after the infinite one: the
      // values in hand are that later evaluation's, and non-finite ones there
      // would reach the core as if passed on, to end converged at them.
      {"f not finite after a later, finite evaluation", -5, pass,
       [](auto& b, const Offsets&) { put_f64(b, Offsets::kF, inf); }, "not finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem p = problems()[2];
    p.options.non_finite = c.policy;
    int evaluations = 0;
    const kestrin::Objective base = p.f;
    p.f = [&](std::span<const double> x, std::span<double> g) {
      const double v = base(x, g);
      return ++evaluations == 4 && c.policy == pass ? kInfinity : v;
    };
    kestrin::Solver s(p.x0, p.bounds, p.options);
    if (c.events > 0) {
      advance(s, p.f, c.events);
    } else {
      const int told = c.events == 0 ? 4 : -c.events;
      while (evaluations < told) advance(s, p.f, 1);
    }
    ASSERT_FALSE(s.done());
    const std::vector<std::byte> good = s.save();
    std::vector<std::byte> bad = good;
    c.change(bad, offsets_of(s));
    ASSERT_NE(bad, good);
    reseal(bad);
    try {
      kestrin::Solver::resume(bad);
      ADD_FAILURE() << "resumed";
    } catch (const kestrin::StateError& err) {
      EXPECT_NE(std::string(err.what()).find(c.message_part), std::string::npos) << err.what();
    }
    if (c.policy == pass) {
      // The genuine run does not take itself as recovered.
      kestrin::Solver again = kestrin::Solver::resume(good);
      advance(again, p.f, 1 << 30);
      if (again.result().converged()) {
        EXPECT_TRUE(std::isfinite(again.result().f));
      }
    }
  }
}

// The start point's values asked for and not yet told: a snapshot that
// claims them told would have the core take the zeros in f and g for them.
TEST(ApiSnapshot, ValuesNeverToldCannotBeClaimedTold) {
  const Problem p = problems()[2];
  kestrin::Solver s(p.x0, p.bounds, p.options);
  ASSERT_EQ(s.next(), kestrin::Event::kEvaluate);
  std::vector<std::byte> bad = s.save();
  constexpr std::size_t kPhase = 48;
  put_i32(bad, kPhase, 0);  // as if told: the core is to be called with them
  reseal(bad);
  try {
    kestrin::Solver::resume(bad);
    ADD_FAILURE() << "resumed";
  } catch (const kestrin::StateError& err) {
    EXPECT_NE(std::string(err.what()).find("start point's values"), std::string::npos)
        << err.what();
  }
}

// A finished run's convergence is at finite values and agrees with the
// core's ending.
TEST(ApiSnapshot, AFinishedRunCannotBeForgedIntoAFalseConvergence) {
  const Problem p = problems()[2];
  kestrin::Solver s(p.x0, p.bounds, p.options);
  advance(s, p.f, 1 << 30);
  ASSERT_TRUE(s.result().converged());
  const std::vector<std::byte> good = s.save();
  std::vector<std::byte> bad = good;
  put_f64(bad, Offsets::kIterateF, kInfinity);
  reseal(bad);
  EXPECT_THROW(kestrin::Solver::resume(bad), kestrin::StateError);
  bad = good;
  constexpr std::size_t kTask = 56;
  put_i32(bad, kTask, KESTRIN_TASK_SEARCH_FAILED);
  reseal(bad);
  EXPECT_THROW(kestrin::Solver::resume(bad), kestrin::StateError);
}

// The run's record at the end of the snapshot (policy, history, notes) is
// checked like the rest, lengths included.
TEST(ApiSnapshot, TheRunsRecordIsChecked) {
  Problem p = problems()[2];
  p.options.record_history = true;
  kestrin::Solver s(p.x0, p.bounds, p.options);
  advance(s, p.f, 9);
  const std::size_t records = s.result().history.size();
  ASSERT_GT(records, 1u);
  ASSERT_TRUE(s.result().notes.empty());
  const std::vector<std::byte> good = s.save();
  // From the end: checksum, notes count, the history, its count, then the
  // fixed part (policy, history flag, max_seconds, initial f and norm, flags,
  // evaluation, component, value, latest evaluation).
  const std::size_t notes_count = good.size() - 8 - 4;
  const std::size_t history_count = notes_count - 40 * records - 4;
  const std::size_t record = history_count - 56;
  const std::size_t flags = record + 32, evaluation = record + 36;
  const Edit edits[] = {
      {"unknown policy", record, 3, "settings"},
      {"history flag 2", record + 4, 2, "settings"},
      {"unknown flag", flags, 8, "non-finite"},
      {"met at evaluation 0", flags, 1, "non-finite"},
      {"an evaluation but no value met", evaluation, 3, "non-finite"},
      {"history longer than the snapshot", history_count, 1 << 20, "history"},
      {"one record more", history_count, static_cast<int>(records) + 1, "history"},
      {"notes beyond the end", notes_count, 3, "notes"},
  };
  for (const Edit& e : edits) expect_refused(good, e);
  std::vector<std::byte> longer = good;
  longer.insert(longer.end() - 8, 4, std::byte{0});
  reseal(longer);
  EXPECT_THROW(kestrin::Solver::resume(longer), kestrin::StateError);
  std::vector<std::byte> same = good;
  reseal(same);
  EXPECT_EQ(kestrin::Solver::resume(same).result().history.size(), records);
}

// A run ended by a cap in the middle of a line search keeps its last
// iterate in the core's workspace: the layout that locates it is checked
// although the core will not be called again.
TEST(ApiSnapshot, AFinishedRunsLayoutIsCheckedToo) {
  Problem p = problems()[2];
  p.options.max_evaluations = 5;
  kestrin::Solver s(p.x0, p.bounds, p.options);
  advance(s, p.f, 1 << 30);
  ASSERT_EQ(s.status(), kestrin::Status::kEvaluationLimit);
  const std::vector<std::byte> good = s.save();
  expect_same_result(kestrin::Solver::resume(good).result(), s.result());
  constexpr std::size_t kXprevSlot = 20 + 16 + 12 + 24 + 8 + 16 + 4 * 13;
  expect_refused(good, {"xprev beyond the workspace", kXprevSlot, 1 << 30, "layout"});
}

// A version 1 snapshot (written before the run kept its non-finite policy,
// history and notes): the every-bound-type run saved after 9 events. It
// resumes with the defaults of what it lacks and ends as the run does today.
TEST(ApiSnapshot, AVersion1SnapshotResumes) {
  const Problem p = problems()[2];
  const std::filesystem::path file =
      std::filesystem::path(KESTRIN_API_TEST_DATA) / "v1_every_bound_type.snapshot";
  kestrin::Solver resumed = kestrin::Solver::resume(file);
  EXPECT_EQ(resumed.options().non_finite, kestrin::NonFinitePolicy::kStop);
  EXPECT_FALSE(resumed.options().record_history);
  EXPECT_EQ(resumed.options().max_seconds, kInfinity);
  advance(resumed, p.f, 1 << 30);
  const kestrin::Result r = resumed.result();
  expect_same_result(r, kestrin::minimize(p.f, p.x0, p.bounds, p.options));
  EXPECT_FALSE(r.non_finite.has_value());
  // Saved again, it is written in the current version.
  const std::vector<std::byte> again = resumed.save();
  EXPECT_EQ(again[8], std::byte{2});
  expect_same_result(kestrin::Solver::resume(again).result(), r);
}

TEST(ApiSnapshot, UnreadableFilesAreRefused) {
  EXPECT_THROW(kestrin::Solver::resume(std::filesystem::path("/nonexistent/kestrin/run.bin")),
               kestrin::StateError);
  const Problem p = problems()[1];
  kestrin::Solver s(p.x0, p.bounds, p.options);
  EXPECT_THROW(s.save(std::filesystem::path("/nonexistent/kestrin/run.bin")), kestrin::StateError);
}

}  // namespace
}  // namespace kestrin_api_test
