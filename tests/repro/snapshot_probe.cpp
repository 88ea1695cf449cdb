// Snapshots across machines: saves runs part-way and finishes them, or
// finishes runs from snapshots another machine saved. scripts/cross.sh saves
// on every architecture, requires the files to be equal byte for byte, and
// resumes every machine's files on every other one: each finished run must
// print the line the uninterrupted run printed.
//
//   kestrin_snapshot_probe save DIR     writes DIR/<case>.snap, finishes each run, prints
//                                       one line per case
//   kestrin_snapshot_probe resume DIR   finishes each run from DIR/<case>.snap, prints
//                                       the same lines
//
// A case is saved either at a new iterate or when the run asks for f and g
// (before they are told); the resumed run is then told them first.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/objectives.hpp"
#include "kestrin/kestrin.hpp"

namespace {

struct Case {
  const char* name;
  int n;
  int m;
  bool bounded;
  int save_after;  // events delivered before the save
};

// Events counted from the start: both kinds, so that some saves fall on an
// evaluation inside a line search and some on an iterate.
const Case kCases[] = {
    {"box_n25_m5_event3", 25, 5, true, 3},     {"box_n25_m5_event10", 25, 5, true, 10},
    {"box_n25_m5_event17", 25, 5, true, 17},   {"free_n30_m6_event8", 30, 6, false, 8},
    {"free_n30_m6_event41", 30, 6, false, 41}, {"box_n7_m1_event12", 7, 1, true, 12},
};

double objective(std::span<const double> x, std::vector<double>& g) {
  return kestrin::testing::chained_rosenbrock_any_n(static_cast<int>(x.size()), x.data(), g.data());
}

kestrin::Solver start(const Case& c) {
  std::vector<double> x0(c.n);
  for (int i = 0; i < c.n; ++i) x0[i] = i % 2 == 0 ? -1.2 : 1.0;
  kestrin::Options options;
  options.memory = c.m;
  if (!c.bounded) return kestrin::Solver(x0, options);
  kestrin::Bounds b = kestrin::Bounds::uniform(c.n, -1.0, 0.8);
  for (int i = 1; i < c.n; i += 2) {
    b.lower[i] = 0.5;
    b.upper[i] = 2.0;
  }
  return kestrin::Solver(x0, b, options);
}

// FNV-1a over the bits of the doubles, least significant byte first.
std::uint64_t hash(std::span<const double> v) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (double d : v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    for (int i = 0; i < 8; ++i) h = (h ^ ((bits >> (8 * i)) & 0xff)) * 0x100000001b3ULL;
  }
  return h;
}

// Drives the run to its end; `pending` says it waits for f and g at x().
void finish(const Case& c, kestrin::Solver& run, bool pending) {
  std::vector<double> g(c.n);
  if (pending) {
    const double f = objective(run.x(), g);
    run.tell(f, g);
  }
  for (auto e = run.next(); e != kestrin::Event::kDone; e = run.next()) {
    if (e == kestrin::Event::kEvaluate) {
      const double f = objective(run.x(), g);
      run.tell(f, g);
    }
  }
  const kestrin::Result r = run.result();
  std::printf("%s %s iter=%d evals=%d f=%a x=%016llx\n", c.name,
              std::string(kestrin::to_string(r.status)).c_str(), r.iterations, r.evaluations, r.f,
              static_cast<unsigned long long>(hash(r.x)));
}

std::filesystem::path snapshot(const std::filesystem::path& dir, const Case& c, bool pending) {
  return dir / (std::string(c.name) + (pending ? ".pending.snap" : ".snap"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "save") != 0 && std::strcmp(argv[1], "resume") != 0)) {
    std::fprintf(stderr, "usage: %s save|resume DIR\n", argv[0]);
    return 2;
  }
  const bool save = std::strcmp(argv[1], "save") == 0;
  const std::filesystem::path dir = argv[2];
  try {
    for (const Case& c : kCases) {
      if (save) {
        kestrin::Solver run = start(c);
        std::vector<double> g(c.n);
        bool pending = false;
        for (int events = 0; events < c.save_after; ++events) {
          const kestrin::Event e = run.next();
          pending = e == kestrin::Event::kEvaluate;
          if (events + 1 == c.save_after) break;
          if (pending) {
            const double f = objective(run.x(), g);
            run.tell(f, g);
            pending = false;
          }
        }
        // The file's name says whether the run waits for f and g.
        std::filesystem::create_directories(dir);
        run.save(snapshot(dir, c, pending));
        finish(c, run, pending);
      } else {
        const bool pending = std::filesystem::exists(snapshot(dir, c, true));
        kestrin::Solver run = kestrin::Solver::resume(snapshot(dir, c, pending));
        finish(c, run, pending);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
