#include "fuzz/snapshot_case.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <span>
#include <stdexcept>
#include <streambuf>

#include "kestrin.h"
#include "kestrin/solver.hpp"

namespace kestrin::fuzz {
namespace {

// Where the snapshot keeps n and, after its fixed part, the two sides of the
// box (n doubles each, infinities for no bound).
constexpr std::size_t kNOffset = 12;
constexpr std::size_t kHeaderBytes = 20;
constexpr std::size_t kFixedBodyBytes = 2 * 8 + 3 * 4 + 6 * 4 + 8 + 4 * KESTRIN_LSTATE_LENGTH +
                                        4 * KESTRIN_ISTATE_LENGTH + 8 * KESTRIN_DSTATE_LENGTH + 4 +
                                        4 * 8 + 4;
constexpr std::size_t kChecksumBytes = 8;
// Events a resumed run may take before it is stopped (a forged snapshot may
// carry caps far beyond what a case should spend).
constexpr int kEventBudget = 3000;

struct Discard : std::streambuf {
  int overflow(int c) override { return c; }
};

// Where a resumed run's reports go: a snapshot may ask for any print level,
// and the report stream is not saved with it.
std::ostream* nowhere() {
  static Discard discard;
  static std::ostream stream(&discard);
  return &stream;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "snapshot case: %s\n", what);
  std::abort();
}

std::uint64_t fnv1a(const std::byte* data, std::size_t size) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::size_t i = 0; i < size; ++i) {
    h ^= static_cast<std::uint64_t>(data[i]);
    h *= 1099511628211ull;
  }
  return h;
}

void reseal(std::vector<std::byte>& b) {
  const std::uint64_t h = fnv1a(b.data(), b.size() - kChecksumBytes);
  for (std::size_t i = 0; i < kChecksumBytes; ++i) {
    b[b.size() - kChecksumBytes + i] = static_cast<std::byte>((h >> (8 * i)) & 0xFF);
  }
}

double f64_at(const std::vector<std::byte>& b, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
  double d = 0.0;
  std::memcpy(&d, &v, sizeof d);
  return d;
}

// The box as the snapshot states it; empty when the bytes cannot hold it
// (then resume refuses them anyway).
struct Box {
  std::vector<double> lower, upper;
  bool contains(std::span<const double> x) const {
    if (x.size() != lower.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (x[i] < lower[i] || x[i] > upper[i]) return false;
    }
    return true;
  }
};

Box box_of(const std::vector<std::byte>& b) {
  Box box;
  if (b.size() < kHeaderBytes) return box;
  std::uint32_t n = 0;
  for (std::size_t i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(b[kNOffset + i]) << (8 * i);
  const std::size_t at = kHeaderBytes + kFixedBodyBytes;
  if (n == 0 || n > (1u << 20) || b.size() < at + std::size_t{16} * n) return box;
  for (std::size_t i = 0; i < n; ++i) {
    box.lower.push_back(f64_at(b, at + 8 * i));
    box.upper.push_back(f64_at(b, at + 8 * (n + i)));
  }
  return box;
}

bool all_finite(std::span<const double> v) {
  for (double e : v) {
    if (!std::isfinite(e)) return false;
  }
  return true;
}

// Chained Rosenbrock, with one non-finite value at a chosen evaluation.
struct Rosenbrock {
  int inject = 0;  // 0 none, 1 NaN f, 2 infinite g(0), 3 NaN g(last)
  int at = 0;      // the evaluation (from 1) that returns it
  int count = 0;
  Solver* stop_inside = nullptr;  // stop() from inside the objective at `at`
  bool stopped = false;

  double operator()(std::span<const double> x, std::span<double> g) {
    ++count;
    double f = 0.0;
    for (double& gi : g) gi = 0.0;
    for (std::size_t i = 0; i + 1 < x.size(); ++i) {
      const double t = x[i + 1] - x[i] * x[i];
      const double s = 1.0 - x[i];
      f += 100.0 * t * t + s * s;
      g[i] += -400.0 * x[i] * t - 2.0 * s;
      g[i + 1] += 200.0 * t;
    }
    if (x.size() == 1) {
      f = (x[0] - 0.5) * (x[0] - 0.5);
      g[0] = 2.0 * (x[0] - 0.5);
    }
    if (count == at) {
      if (stop_inside != nullptr) {
        stop_inside->stop();
        stopped = true;
      }
      const double nan = std::numeric_limits<double>::quiet_NaN();
      if (inject == 1) f = nan;
      if (inject == 2) g[0] = std::numeric_limits<double>::infinity();
      if (inject == 3) g[g.size() - 1] = nan;
    }
    return f;
  }
};

void check_point(const Box& box, std::span<const double> x, const char* what) {
  if (!box.contains(x)) fail(what);
}

void check_ending(const Solver& s, const Box& box) {
  const Result r = s.result();
  if (!r.converged()) return;
  if (!std::isfinite(r.f) || !all_finite(r.g) || !all_finite(r.x)) {
    fail("a converged run reports a value that is not finite");
  }
  check_point(box, r.x, "a converged run ends outside the box");
}

// next() and tell() by hand; with `cycle`, the run is saved and resumed after
// every event, and a snapshot of a run the checks admitted must be admitted
// again.
void step_by_step(Solver& s, Rosenbrock& f, const Box& box, bool cycle, int stop_at) {
  std::vector<double> g(s.size());
  for (int event = 0; event < kEventBudget; ++event) {
    if (event == stop_at) s.stop();
    // Saved between an evaluation asked for and its values told.
    const Event e = s.awaiting_values() ? Event::kEvaluate : s.next();
    if (e == Event::kDone) return;
    if (e == Event::kEvaluate) {
      check_point(box, s.x(), "a point to evaluate lies outside the box");
      const double v = f(s.x(), g);
      s.tell(v, g);
    } else {
      check_point(box, s.iterate().x, "an iterate lies outside the box");
    }
    if (cycle) {
      try {
        s = Solver::resume(s.save());
        s.set_report_stream(nowhere());
      } catch (const StateError& e) {
        // The line search's saved reals are not checked (a run leaves
        // infinities there too): edited ones may carry the run to an
        // infinite point, which its snapshots are then refused for.
        if (std::strstr(e.what(), "not finite") != nullptr) return;
        std::fprintf(stderr, "%s\n", e.what());
        fail("a snapshot of an admitted run is refused");
      }
    }
  }
  s.stop();
}

}  // namespace

bool run_snapshot_case(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return false;
  const int control = data[0];
  std::vector<std::byte> bytes(size - 1);
  if (!bytes.empty()) std::memcpy(bytes.data(), data + 1, bytes.size());
  if (bytes.size() >= kChecksumBytes) reseal(bytes);
  const Box box = box_of(bytes);

  Solver s = [&] {
    try {
      return Solver::resume(bytes);
    } catch (const StateError&) {
      return Solver(std::span<const double>{});  // refused: nothing to run
    }
  }();
  if (s.done() && s.size() == 0) return false;
  s.set_report_stream(nowhere());

  const int mode = control & 3;
  Rosenbrock f;
  f.inject = (control >> 2) & 3;
  f.at = control >> 4;
  try {
    switch (mode) {
      case 0:
        f.at = f.inject == 0 ? 0 : f.at;
        s.set_on_iterate([&](const Iterate& it) {
          check_point(box, it.x, "an iterate lies outside the box");
          return it.evaluations < kEventBudget ? Action::kContinue : Action::kStop;
        });
        s.run(f);
        break;
      case 1:
        step_by_step(s, f, box, true, -1);
        break;
      case 2:
        step_by_step(s, f, box, false, f.at);
        break;
      default:
        f.stop_inside = &s;
        s.set_on_iterate([&](const Iterate& it) {
          return it.evaluations < kEventBudget ? Action::kContinue : Action::kStop;
        });
        s.run(f);
        break;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    fail("a resumed run threw");
  }
  check_ending(s, box);
  // A stop from inside the objective ends the run once it returns (with the
  // non-finite value's ending when that evaluation returned one).
  if (f.stopped && (!s.done() || s.result().converged()))
    fail("a stop inside the objective is lost");
  return true;
}

namespace {

struct Seed {
  std::size_t n;
  int m;
  int bounds;  // 0 none, 1 boxed, 2 lower only, 3 upper only, 4 every type
  NonFinitePolicy policy;
  bool history;
  int inject;  // as in the control byte, at the 4th evaluation
};

Bounds bounds_of(std::size_t n, int pattern) {
  Bounds b;
  const double inf = std::numeric_limits<double>::infinity();
  switch (pattern) {
    case 1:
      b.lower.assign(n, -0.5);
      b.upper.assign(n, 0.9);
      break;
    case 2:
      b.lower.assign(n, 1.2);
      break;
    case 3:
      b.upper.assign(n, 0.3);
      break;
    case 4:
      for (std::size_t i = 0; i < n; ++i) {
        const double lo[] = {-inf, 0.0, -inf, -0.5, 0.25};
        const double hi[] = {inf, inf, 0.5, 0.5, 0.25};
        b.lower.push_back(lo[i % 5]);
        b.upper.push_back(hi[i % 5]);
      }
      break;
    default:
      break;
  }
  return b;
}

// The advance of a run by `events` events, values from f; with `hold`, an
// evaluation asked for by the last event is left untold.
int advance(Solver& s, Rosenbrock& f, int events, bool hold = false) {
  std::vector<double> g(s.size());
  int done = 0;
  while (done < events && !s.done()) {
    const Event e = s.next();
    ++done;
    if (e == Event::kEvaluate && !(hold && done == events)) {
      const double v = f(s.x(), g);
      s.tell(v, g);
    }
  }
  return done;
}

std::vector<std::uint8_t> with_control(int control, const std::vector<std::byte>& snapshot) {
  std::vector<std::uint8_t> c(snapshot.size() + 1);
  c[0] = static_cast<std::uint8_t>(control);
  std::memcpy(c.data() + 1, snapshot.data(), snapshot.size());
  return c;
}

}  // namespace

std::vector<std::vector<std::uint8_t>> genuine_snapshot_cases() {
  const Seed seeds[] = {
      {2, 1, 1, NonFinitePolicy::kStop, false, 0},
      {5, 2, 4, NonFinitePolicy::kStop, true, 0},
      {6, 3, 0, NonFinitePolicy::kStop, false, 0},
      {4, 2, 2, NonFinitePolicy::kStop, false, 0},
      {3, 3, 3, NonFinitePolicy::kStop, true, 0},
      {1, 1, 1, NonFinitePolicy::kStop, false, 0},
      {5, 2, 1, NonFinitePolicy::kPassToCore, true, 1},
      {4, 3, 0, NonFinitePolicy::kPassToCore, false, 2},
      {6, 2, 4, NonFinitePolicy::kPassToCore, false, 3},
      {3, 2, 4, NonFinitePolicy::kStop, false, 2},
  };
  // At most this many events of each run are saved.
  constexpr int kEventsSaved = 80;
  std::vector<std::vector<std::uint8_t>> cases;
  for (const Seed& seed : seeds) {
    Options options;
    options.memory = seed.m;
    options.non_finite = seed.policy;
    options.record_history = seed.history;
    std::vector<double> x0(seed.n);
    for (std::size_t i = 0; i < seed.n; ++i) x0[i] = i % 2 == 0 ? -1.2 : 1.0;
    const Bounds bounds = bounds_of(seed.n, seed.bounds);
    for (int k = 0; k <= kEventsSaved; ++k) {
      Solver s(x0, bounds, options);
      Rosenbrock f;
      f.inject = seed.inject;
      f.at = 4;
      const bool ended = advance(s, f, k) < k;
      const std::vector<std::byte> snapshot = s.save();
      cases.push_back(with_control(0, snapshot));
      cases.push_back(with_control(1, snapshot));
      cases.push_back(with_control(2 | ((k % 16) << 4), snapshot));
      cases.push_back(with_control(3 | ((seed.inject + k) % 4) << 2 | (2 << 4), snapshot));
      if (ended) break;
      // The same run saved while the evaluation asked for by event k + 1 is
      // pending.
      Solver held(x0, bounds, options);
      Rosenbrock h = f;
      h.count = 0;
      advance(held, h, k + 1, true);
      if (held.awaiting_values()) {
        const std::vector<std::byte> pending = held.save();
        cases.push_back(with_control(0, pending));
        cases.push_back(with_control(1, pending));
      }
    }
  }
  return cases;
}

}  // namespace kestrin::fuzz
