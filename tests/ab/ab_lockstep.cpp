// A/B lockstep comparison of two builds of the core library.
//
//   ab_lockstep LIB_A LIB_B [--quick] [--filter SUBSTR] [--list] [--keep-going]
//               [--skip-scratch PIECE]... [--threads-a N] [--threads-b N]
//
// Loads both shared libraries, runs the same table of problems through the
// kestrin_ of each, one call of A then the same call of B, and after every
// call compares byte for byte everything the caller can observe: task,
// searchtask, lstate, istate, dstate, x, f, g, the whole work and iwork arrays
// (with guard elements on both sides of every array), the input arrays and
// scalars, and the items printed during the call. The workspaces and the saved
// state of both start from the same garbage (random bytes with NaN, infinity,
// denormal and extreme integer patterns mixed in), so a read of a slot the
// library has not written shows up as well as a different rounding.
//
// After the first call at which they differ it prints the case, the call
// and, for each argument that differs, its first differing index (named by
// workspace piece for work and iwork), both values in hex and the number of
// differing elements, and exits 1. Otherwise it prints one line per case and
// "all N cases identical", and exits 0. Exit 2: usage or loading error.
// --quick leaves out the cases of 20000 variables and more; --filter keeps
// the cases whose description contains SUBSTR; --list prints the table.
// --keep-going reports every case that differs and goes on, and ends with
// the list of them and how many differed before A handed out a point outside
// the box, a NaN point or a NaN new iterate (a change that only mends those
// must show 0 there).
// --skip-scratch PIECE leaves a workspace piece out of the comparison; only
// the pieces of kScratchPieces can be named (a piece that a routine writes and
// reads within one call of it, so that what it holds between calls is not
// the library's result), and the program says which it skips and why.
// --threads-a N / --threads-b N call that side's kestrin_threaded_ with a
// pool of N threads instead of kestrin_ (the result must not change with
// the thread count; KESTRIN_POOL_MIN_N=1 in the environment makes every
// pass split, at every size of the table).
//
// This program defines intpr_ and dblepr_ (it is linked with -rdynamic); the
// library being called binds to them and each printed item goes into the
// recorder of that library.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../support/objectives.hpp"
#include "base/codes.hpp"
#include "kestrin.h"

namespace {

using kestrin::NBD_BOTH;
using kestrin::NBD_LOWER;
using kestrin::NBD_NONE;
using kestrin::NBD_UPPER;
using kestrin::TASK_EVAL_SEARCH;
using kestrin::TASK_EVAL_START;
using kestrin::TASK_NEW_ITERATE;
using kestrin::TASK_OUT_OF_RANGE;
using kestrin::TASK_SEARCH_RESTART;
using kestrin::TASK_START;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sizes of the saved state.
constexpr int kLstate = KESTRIN_LSTATE_LENGTH;
constexpr int kIstate = KESTRIN_ISTATE_LENGTH;
constexpr int kDstate = KESTRIN_DSTATE_LENGTH;
// Guard elements before and after every array handed to the library.
constexpr std::size_t kGuard = 8;

using PlainFn = decltype(&kestrin_);
using ThreadedFn = decltype(&kestrin_threaded_);

// One side's way into its library: kestrin_, or kestrin_threaded_ with a
// pool of its own.
struct EntryFn {
  PlainFn plain = nullptr;
  ThreadedFn threaded = nullptr;
  kestrin_pool* pool = nullptr;
  decltype(&kestrin_pool_destroy) destroy = nullptr;

  EntryFn() = default;
  EntryFn(const EntryFn&) = delete;
  EntryFn& operator=(const EntryFn&) = delete;
  ~EntryFn() {
    if (pool != nullptr) destroy(pool);
  }
};

// ---- printed items ------------------------------------------------------------

struct Item {
  char kind;  // 'I' intpr_, 'D' dblepr_
  int nchar;
  std::string label;
  int ndata;
  std::vector<std::uint64_t> bits;  // each value's bits (ints zero-extended)
};

// Everything one library printed: a running digest over the whole case and
// the items of the call in progress.
struct Recorder {
  std::uint64_t digest = 0xcbf29ce484222325ULL;
  long items = 0;
  std::vector<Item> call_items;
  void add(const void* p, std::size_t len) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < len; ++i) digest = (digest ^ b[i]) * 0x100000001b3ULL;
  }
  template <class T>
  void add_value(const T& v) {
    add(&v, sizeof v);
  }
};

// The recorder of the library being called (single-threaded tool).
Recorder* g_recorder = nullptr;

template <class T>
void record(char kind, const char* label, const int* nchar, const T* data, const int* ndata,
            std::size_t label_len) {
  if (g_recorder == nullptr) {
    std::fprintf(stderr, "ab_lockstep: a print routine was called outside kestrin_\n");
    std::exit(2);
  }
  Recorder& r = *g_recorder;
  ++r.items;
  const int count = *ndata;
  r.add_value(kind);
  r.add_value(*nchar);
  r.add_value(label_len);
  r.add(label, label_len);
  r.add_value(count);
  Item item{kind, *nchar, std::string(label, label_len), count, {}};
  for (int i = 0; i < count; ++i) {
    r.add_value(data[i]);
    std::uint64_t b = 0;
    std::memcpy(&b, &data[i], sizeof data[i]);
    item.bits.push_back(b);
  }
  r.call_items.push_back(std::move(item));
}

}  // namespace

extern "C" {

void intpr_(const char* label, const int* nchar, const int* data, const int* ndata,
            size_t label_len) {
  record('I', label, nchar, data, ndata, label_len);
}

void dblepr_(const char* label, const int* nchar, const double* data, const int* ndata,
             size_t label_len) {
  record('D', label, nchar, data, ndata, label_len);
}

}  // extern "C"

namespace {

// ---- garbage ------------------------------------------------------------------

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
};

// Random bits, with every 5th value replaced by a pattern a careless read
// would trip on.
void fill_garbage(double* p, std::size_t count, Rng& rng) {
  static constexpr std::uint64_t kSpecial[] = {
      0x7ff8000000000000ULL,  // quiet NaN
      0x7ff0000000000001ULL,  // signalling NaN
      0xfff8dead0000beefULL,  // negative NaN with a payload
      0x7ff0000000000000ULL,  // +inf
      0xfff0000000000000ULL,  // -inf
      0x8000000000000000ULL,  // -0
      0x0000000000000001ULL,  // smallest denormal
      0x7fefffffffffffffULL,  // largest finite
      0x3ff0000000000000ULL,  // 1
  };
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t r = rng.next();
    const std::uint64_t b = i % 5 == 4 ? kSpecial[r % std::size(kSpecial)] : r;
    std::memcpy(&p[i], &b, sizeof b);
  }
}

void fill_garbage(int* p, std::size_t count, Rng& rng) {
  static constexpr int kSpecial[] = {0, -1, 1, 2, 3, INT_MIN, INT_MAX, -999, 20, 22};
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t r = rng.next();
    p[i] = i % 5 == 4 ? kSpecial[r % std::size(kSpecial)] : static_cast<int>(r >> 32);
  }
}

// An array handed to the library with kGuard elements on each side.
template <class T>
struct Guarded {
  std::vector<T> buf;
  std::size_t len = 0;
  void init(std::size_t n, Rng& rng) {
    len = n;
    buf.assign(n + 2 * kGuard, T{});
    fill_garbage(buf.data(), buf.size(), rng);
  }
  T* data() { return buf.data() + kGuard; }
  const T* data() const { return buf.data() + kGuard; }
  T& operator[](std::size_t i) { return buf[kGuard + i]; }
  const T& operator[](std::size_t i) const { return buf[kGuard + i]; }
};

// ---- objectives ---------------------------------------------------------------

enum class Obj {
  kRosenbrock,   // chained Rosenbrock
  kBreakpoints,  // steep separable quadratic, targets outside the box
  kTridiagonal,  // tridiagonal quadratic, targets outside the box
  kTies,         // steep separable quadratic whose breakpoints tie in groups
};

enum class Spoil {
  kNone,
  kNaNF,      // f = NaN at evaluation `spoil_at`
  kInfF,      // f = +inf at evaluation `spoil_at`
  kNaNG,      // one gradient entry NaN at evaluation `spoil_at`
  kInfG,      // every gradient entry -inf at evaluation `spoil_at`
  kNaNFrom,   // f = NaN from evaluation `spoil_at` on
  kFlipFrom,  // gradient of the wrong sign from evaluation `spoil_at` on
  kSkewFrom,  // gradient entries scaled unevenly from evaluation `spoil_at` on
};

double rosenbrock(int n, const double* x, double* g) {
  return kestrin::testing::chained_rosenbrock_any_n(n, x, g);
}

// The gradient is large against the distances to the bounds, so the first
// Cauchy search (unit model curvature) passes every breakpoint, and the
// breakpoints are all different. Two thirds of the targets lie outside any
// box used here; a weak chain coupling keeps the rest moving for a while.
double breakpoints(int n, const double* x, double* g) {
  constexpr double kScale = 1000.0;
  constexpr double kCouple = 250.0;
  double f = 0.0;
  for (int i = 0; i < n; ++i) {
    const double d = 1.0 + static_cast<double>((i * 37) % 101) / 10.0;
    const double c = i % 3 == 2
                         ? 0.125 * static_cast<double>(i % 5) - 0.25
                         : (i % 2 == 0 ? 3.0 : -3.0) * (1.0 + 0.1 * static_cast<double>(i % 7));
    const double r = x[i] - c;
    f += 0.5 * kScale * d * r * r;
    g[i] = kScale * d * r;
  }
  for (int i = 0; i + 1 < n; ++i) {
    const double t = x[i + 1] - x[i];
    f += 0.5 * kCouple * t * t;
    g[i] -= kCouple * t;
    g[i + 1] += kCouple * t;
  }
  return f;
}

// Like breakpoints() without the coupling and with four curvatures and two
// targets only: variables with the same start distance to their bound reach
// it at the same breakpoint, so the heap orders ties.
double ties(int n, const double* x, double* g) {
  constexpr double kScale = 1000.0;
  double f = 0.0;
  for (int i = 0; i < n; ++i) {
    const double d = 1.0 + static_cast<double>(i % 4);
    const double r = x[i] - (i % 2 == 0 ? 3.0 : -3.0);
    f += 0.5 * kScale * d * r * r;
    g[i] = kScale * d * r;
  }
  return f;
}

// 0.5 x'Ax - b'x with A = tridiag(-1, 2 + (i mod 4)/4, -1).
double tridiagonal(int n, const double* x, double* g) {
  double f = 0.0;
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 + 0.25 * static_cast<double>(i % 4);
    const double b = 4.0 * static_cast<double>(i % 3 - 1) + 0.5;
    double ax = a * x[i];
    if (i > 0) ax -= x[i - 1];
    if (i + 1 < n) ax -= x[i + 1];
    f += 0.5 * x[i] * ax - b * x[i];
    g[i] = ax - b;
  }
  return f;
}

// ---- bounds -------------------------------------------------------------------

enum class Bounds {
  kNone,
  kLower,
  kUpper,
  kBoxed,
  kMixed,       // every bound type, some variables fixed
  kActive,      // tight box: many bounds active at the solution
  kFixed,       // boxes, every third variable fixed (l = u)
  kOutside,     // boxes, the start point outside them
  kBadType,     // an nbd outside 0..3 (refused)
  kInfeasible,  // l > u for one variable (refused)
};

const char* bounds_name(Bounds b) {
  switch (b) {
    case Bounds::kNone:
      return "none";
    case Bounds::kLower:
      return "lower";
    case Bounds::kUpper:
      return "upper";
    case Bounds::kBoxed:
      return "boxed";
    case Bounds::kMixed:
      return "mixed";
    case Bounds::kActive:
      return "active";
    case Bounds::kFixed:
      return "fixed";
    case Bounds::kOutside:
      return "outside";
    case Bounds::kBadType:
      return "badtype";
    case Bounds::kInfeasible:
      return "infeasible";
  }
  return "?";
}

const char* obj_name(Obj o) {
  switch (o) {
    case Obj::kRosenbrock:
      return "rosenbrock";
    case Obj::kBreakpoints:
      return "breakpoints";
    case Obj::kTridiagonal:
      return "tridiagonal";
    case Obj::kTies:
      return "ties";
  }
  return "?";
}

const char* spoil_name(Spoil s) {
  switch (s) {
    case Spoil::kNone:
      return "";
    case Spoil::kNaNF:
      return "nan-f";
    case Spoil::kInfF:
      return "inf-f";
    case Spoil::kNaNG:
      return "nan-g";
    case Spoil::kInfG:
      return "inf-g";
    case Spoil::kNaNFrom:
      return "nan-f-from";
    case Spoil::kFlipFrom:
      return "flipped-g-from";
    case Spoil::kSkewFrom:
      return "skewed-g-from";
  }
  return "?";
}

// ---- cases --------------------------------------------------------------------

struct Poke {
  int call;  // before this call (from 1) ...
  int task;  // ... task is set to this code
};

struct Case {
  int n, m;
  Bounds bounds;
  Obj obj;
  int verbosity;
  int max_iter = 0;  // stop after this many new iterates (0: no cap)
  Spoil spoil = Spoil::kNone;
  int spoil_at = 0;
  double factr = 1e7;
  double gradtol = 1e-5;
  std::vector<Poke> pokes = {};
  int new_runs = 0;  // after an ending, start again from there this many times
  bool big = false;  // only without --quick
  int max_calls = 20000;
  std::string name = {};
};

std::string describe(const Case& c) {
  std::string s = "n=" + std::to_string(c.n) + " m=" + std::to_string(c.m) + " " +
                  bounds_name(c.bounds) + " " + obj_name(c.obj);
  if (c.spoil != Spoil::kNone) {
    s += std::string(" ") + spoil_name(c.spoil) + "@" + std::to_string(c.spoil_at);
  }
  s += " v=" + std::to_string(c.verbosity);
  if (c.max_iter > 0) s += " cap=" + std::to_string(c.max_iter);
  char buf[64];
  if (c.factr != 1e7 || c.gradtol != 1e-5) {
    std::snprintf(buf, sizeof buf, " factr=%g gradtol=%g", c.factr, c.gradtol);
    s += buf;
  }
  for (const Poke& p : c.pokes) {
    s += " task@" + std::to_string(p.call) + "=" + std::to_string(p.task);
  }
  if (c.new_runs > 0) s += " reruns=" + std::to_string(c.new_runs);
  return s;
}

std::vector<Case> cases() {
  std::vector<Case> cs;
  // A sweep: every size up to 100 with every bound pattern and every kind of
  // objective.
  const int sizes[] = {1, 2, 3, 7, 8, 25, 100};
  const int mems[] = {1, 2, 3, 5, 7, 17};
  const int levels[] = {-1, 0, 1, 99, 100, 101};
  const Bounds patterns[] = {Bounds::kNone,  Bounds::kLower,  Bounds::kUpper, Bounds::kBoxed,
                             Bounds::kMixed, Bounds::kActive, Bounds::kFixed, Bounds::kOutside};
  struct Kind {
    Obj obj;
    Spoil spoil;
    int spoil_at;
  };
  const Kind kinds[] = {
      {Obj::kRosenbrock, Spoil::kNone, 0},  {Obj::kBreakpoints, Spoil::kNone, 0},
      {Obj::kTridiagonal, Spoil::kNone, 0}, {Obj::kTies, Spoil::kNone, 0},
      {Obj::kRosenbrock, Spoil::kNaNF, 6},  {Obj::kTridiagonal, Spoil::kFlipFrom, 4},
  };
  // Two cases for each size, pattern and kind, the second with tight
  // tolerances (runs to what rounding allows, or to the cap); m and the print
  // level rotate, so that each size meets several of each.
  int rot = 0;
  for (int n : sizes) {
    for (Bounds b : patterns) {
      for (const Kind& k : kinds) {
        for (double factr : {1e7, 10.0}) {
          Case c{n, mems[rot % 6], b, k.obj, levels[(rot / 6 + rot) % 6]};
          c.spoil = k.spoil;
          c.spoil_at = k.spoil_at;
          c.factr = factr;
          if (factr < 1e7) c.gradtol = 0.0;
          c.max_iter = 300;
          cs.push_back(c);
          ++rot;
        }
      }
    }
  }

  // Cases chosen one by one.
  auto add = [&cs](Case c) { cs.push_back(std::move(c)); };
  // m > n, odd and even numbers of free variables.
  add({1, 17, Bounds::kNone, Obj::kRosenbrock, 101});
  add({2, 7, Bounds::kMixed, Obj::kTridiagonal, 101});
  add({3, 5, Bounds::kFixed, Obj::kRosenbrock, 100});
  add({26, 17, Bounds::kMixed, Obj::kBreakpoints, 101});
  add({27, 17, Bounds::kActive, Obj::kTridiagonal, 99});
  add({101, 7, Bounds::kFixed, Obj::kBreakpoints, 1});
  // Runs to the end of what rounding allows.
  {
    Case c{2, 5, Bounds::kNone, Obj::kRosenbrock, 1};
    c.factr = 0.0;
    c.gradtol = 0.0;
    c.max_calls = 5000;
    add(c);
    c = {25, 3, Bounds::kMixed, Obj::kRosenbrock, 0};
    c.factr = 0.0;
    c.gradtol = 0.0;
    c.max_calls = 5000;
    add(c);
  }
  // Objective failures: NaN and inf at one evaluation, NaN from one on, wrong gradients.
  {
    const Spoil spoils[] = {Spoil::kNaNF,    Spoil::kInfF,     Spoil::kNaNG,    Spoil::kInfG,
                            Spoil::kNaNFrom, Spoil::kFlipFrom, Spoil::kSkewFrom};
    const int ats[] = {1, 2, 9};
    int r = 0;
    for (Spoil s : spoils) {
      for (int at : ats) {
        Case c{7 + (r % 2), mems[r % 6], r % 3 == 0 ? Bounds::kNone : Bounds::kMixed,
               r % 2 == 0 ? Obj::kRosenbrock : Obj::kBreakpoints, levels[(r * 5) % 6]};
        c.spoil = s;
        c.spoil_at = at;
        c.max_iter = 200;
        add(c);
        ++r;
      }
    }
  }
  // Protocol: restarts mid-run (in a line search and at a new iterate),
  // codes without their own handling, codes out of range, new runs after an
  // ending on the same arrays.
  {
    Case c{25, 5, Bounds::kBoxed, Obj::kRosenbrock, 1};
    c.pokes = {{7, TASK_START}};
    add(c);
    c = {25, 5, Bounds::kMixed, Obj::kBreakpoints, 101};
    c.pokes = {{4, TASK_START}, {12, TASK_START}};
    add(c);
    c = {8, 3, Bounds::kMixed, Obj::kTridiagonal, 100};
    c.pokes = {{5, 3}, {9, TASK_SEARCH_RESTART}, {13, 7}, {16, 26}};
    add(c);
    c = {8, 4, Bounds::kNone, Obj::kRosenbrock, 1};
    c.pokes = {{1, 0}, {4, 27}, {8, TASK_OUT_OF_RANGE}, {11, INT_MIN}};
    add(c);
    c = {9, 2, Bounds::kActive, Obj::kTridiagonal, 99};
    c.new_runs = 2;
    add(c);
  }
  // Refused inputs: the start call writes the layout and nothing else.
  add({6, 3, Bounds::kBadType, Obj::kRosenbrock, 101});
  add({6, 3, Bounds::kInfeasible, Obj::kRosenbrock, 101});
  add({0, 3, Bounds::kNone, Obj::kRosenbrock, 101});
  add({5, 0, Bounds::kNone, Obj::kRosenbrock, 101});
  // Iteration caps that stop runs mid-way, at 1000 variables and above.
  {
    Case c{1000, 5, Bounds::kNone, Obj::kRosenbrock, 0};
    c.max_iter = 60;
    add(c);
    c = {1000, 17, Bounds::kMixed, Obj::kRosenbrock, 1};
    c.max_iter = 40;
    add(c);
    c = {1001, 7, Bounds::kBoxed, Obj::kBreakpoints, 1};
    add(c);
    c = {1000, 3, Bounds::kLower, Obj::kTies, 1};
    add(c);
    c = {999, 3, Bounds::kActive, Obj::kTridiagonal, 99};
    c.max_iter = 50;
    add(c);
  }
  // The big ones (not with --quick).
  struct Big {
    int n, m;
    Bounds bounds;
    Obj obj;
    int verbosity, max_iter;
    double factr;
  };
  const Big bigs[] = {
      {20000, 5, Bounds::kNone, Obj::kRosenbrock, 0, 150, 1e7},
      {20000, 7, Bounds::kBoxed, Obj::kBreakpoints, -1, 100, 10.0},
      {20001, 17, Bounds::kMixed, Obj::kTridiagonal, 1, 100, 10.0},
      {19999, 2, Bounds::kActive, Obj::kRosenbrock, 99, 100, 1e7},
      {20000, 3, Bounds::kOutside, Obj::kTridiagonal, 0, 100, 10.0},
      {20000, 5, Bounds::kBoxed, Obj::kTies, 0, 100, 10.0},
      {200000, 5, Bounds::kMixed, Obj::kRosenbrock, 0, 40, 1e7},
      {200000, 17, Bounds::kBoxed, Obj::kBreakpoints, 1, 30, 10.0},
      {199999, 3, Bounds::kFixed, Obj::kTridiagonal, 99, 40, 10.0},
      {199999, 7, Bounds::kNone, Obj::kTridiagonal, -1, 40, 10.0},
      {200001, 17, Bounds::kLower, Obj::kRosenbrock, 0, 60, 1e7},
      {200000, 2, Bounds::kUpper, Obj::kBreakpoints, 0, 60, 10.0},
  };
  for (const Big& g : bigs) {
    Case c{g.n, g.m, g.bounds, g.obj, g.verbosity};
    c.max_iter = g.max_iter;
    c.factr = g.factr;
    c.big = true;
    add(c);
  }
  {
    Case c{20000, 5, Bounds::kMixed, Obj::kBreakpoints, 1};
    c.pokes = {{9, TASK_START}, {30, 3}};
    c.factr = 10.0;
    c.max_iter = 100;
    c.big = true;
    add(c);
  }
  for (Case& c : cs) c.name = describe(c);
  return cs;
}

// ---- one library's run --------------------------------------------------------

struct Run {
  int n = 0, m = 0, verbosity = 0;
  double factr = 0.0, gradtol = 0.0, f = 0.0;
  int task = 0, searchtask = 0;
  Guarded<double> x, l, u, g, work, dstate;
  Guarded<int> nbd, iwork, lstate, istate;
  Recorder rec;

  void call(const EntryFn& entry) {
    rec.call_items.clear();
    g_recorder = &rec;
    if (entry.threaded != nullptr) {
      entry.threaded(entry.pool, &n, &m, x.data(), l.data(), u.data(), nbd.data(), &f, g.data(),
                     &factr, &gradtol, work.data(), iwork.data(), &task, &verbosity, &searchtask,
                     lstate.data(), istate.data(), dstate.data());
    } else {
      entry.plain(&n, &m, x.data(), l.data(), u.data(), nbd.data(), &f, g.data(), &factr, &gradtol,
                  work.data(), iwork.data(), &task, &verbosity, &searchtask, lstate.data(),
                  istate.data(), dstate.data());
    }
    g_recorder = nullptr;
  }
};

std::size_t work_length(int n, int m) {
  if (n < 0 || m < 0) return 0;
  const std::size_t nn = static_cast<std::size_t>(n), mm = static_cast<std::size_t>(m);
  return 2 * mm * nn + 11 * mm * mm + 5 * nn + 8 * mm;
}

// Builds the run of a case; both libraries get a copy of the same one.
Run make_run(const Case& c, std::uint64_t seed) {
  Rng rng{seed};
  Run r;
  r.n = c.n;
  r.m = c.m;
  r.verbosity = c.verbosity;
  r.factr = c.factr;
  r.gradtol = c.gradtol;
  const std::size_t n = static_cast<std::size_t>(c.n > 0 ? c.n : 0);
  r.x.init(n, rng);
  r.l.init(n, rng);
  r.u.init(n, rng);
  r.g.init(n, rng);
  r.nbd.init(n, rng);
  r.work.init(work_length(c.n, c.m), rng);
  r.iwork.init(3 * n, rng);
  r.lstate.init(kLstate, rng);
  r.istate.init(kIstate, rng);
  r.dstate.init(kDstate, rng);
  double fbits = 0.0;
  fill_garbage(&fbits, 1, rng);
  r.f = fbits;
  int sbits = 0;
  fill_garbage(&sbits, 1, rng);
  r.searchtask = sbits;

  for (std::size_t k = 0; k < n; ++k) {
    const int i = static_cast<int>(k);
    // Start: the usual Rosenbrock start, made a little uneven (but not for
    // the ties, whose gradient must repeat).
    const double uneven = c.obj == Obj::kTies ? 1.0 : 1.0 + 0.01 * static_cast<double>(i % 5);
    double x0 = (i % 2 == 0 ? -1.2 : 1.0) * uneven;
    double lo = -2.0 - 0.125 * static_cast<double>(i % 3);
    double hi = 2.0 + 0.25 * static_cast<double>(i % 4);
    int type = NBD_BOTH;
    switch (c.bounds) {
      case Bounds::kNone:
        type = NBD_NONE;
        break;
      case Bounds::kLower:
        type = NBD_LOWER;
        lo = x0 - 0.75;
        break;
      case Bounds::kUpper:
        type = NBD_UPPER;
        hi = x0 + 0.75;
        break;
      case Bounds::kBoxed:
        break;
      case Bounds::kMixed:
        type = (i % 5 == 4) ? NBD_BOTH : i % 4;  // 0, 1, 2, 3 and fixed ones
        if (i % 5 == 4) {
          lo = 0.25 * static_cast<double>(i % 3);
          hi = lo;
          x0 = lo;
        } else if (type == NBD_LOWER) {
          lo = x0 - 0.5;
        } else if (type == NBD_UPPER) {
          hi = x0 + 0.5;
        } else if (type == NBD_BOTH) {
          lo = x0 - 0.3;
          hi = x0 + 0.2;
        }
        break;
      case Bounds::kActive:
        lo = -0.5 + 0.0625 * static_cast<double>(i % 3);
        hi = 0.4 - 0.0625 * static_cast<double>(i % 2);
        x0 = i % 2 == 0 ? lo : 0.5 * (lo + hi);
        break;
      case Bounds::kFixed:
        if (i % 3 == 1) {
          lo = hi = 0.5 - 0.125 * static_cast<double>(i % 4);
        }
        break;
      case Bounds::kOutside:
        lo = -0.75;
        hi = 0.9;
        x0 = i % 3 == 0 ? hi + 1.5 : (i % 3 == 1 ? lo - 2.0 : x0);
        break;
      case Bounds::kBadType:
        if (i == 1 || i == 4) type = i == 1 ? 4 : -1;
        break;
      case Bounds::kInfeasible:
        if (i + 1 == c.n) {
          lo = 1.0;
          hi = -1.0;
        }
        break;
    }
    r.x[k] = x0;
    r.nbd[k] = type;
    // Bounds the type does not use keep their garbage, as a caller's may.
    if (type == NBD_LOWER || type == NBD_BOTH || type < NBD_NONE || type > NBD_UPPER) r.l[k] = lo;
    if (type == NBD_UPPER || type == NBD_BOTH || type < NBD_NONE || type > NBD_UPPER) r.u[k] = hi;
  }
  r.task = TASK_START;
  return r;
}

double evaluate(const Case& c, int eval, int n, const double* x, double* g) {
  double f = 0.0;
  switch (c.obj) {
    case Obj::kRosenbrock:
      f = rosenbrock(n, x, g);
      break;
    case Obj::kBreakpoints:
      f = breakpoints(n, x, g);
      break;
    case Obj::kTridiagonal:
      f = tridiagonal(n, x, g);
      break;
    case Obj::kTies:
      f = ties(n, x, g);
      break;
  }
  const bool at = eval == c.spoil_at;
  const bool from = eval >= c.spoil_at;
  switch (c.spoil) {
    case Spoil::kNone:
      break;
    case Spoil::kNaNF:
      if (at) f = kNaN;
      break;
    case Spoil::kInfF:
      if (at) f = kInf;
      break;
    case Spoil::kNaNG:
      if (at) g[n / 2] = kNaN;
      break;
    case Spoil::kInfG:
      for (int i = 0; at && i < n; ++i) g[i] = -kInf;
      break;
    case Spoil::kNaNFrom:
      if (from) f = kNaN;
      break;
    case Spoil::kFlipFrom:
      for (int i = 0; from && i < n; ++i) g[i] = -g[i];
      break;
    case Spoil::kSkewFrom:
      for (int i = 0; from && i < n; ++i) g[i] = g[i] * (i % 2 == 0 ? 3.0 : -0.5);
      break;
  }
  return f;
}

// ---- comparison ---------------------------------------------------------------

std::uint64_t bits_of(double v) {
  std::uint64_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

std::string show(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "0x%016llx (%.17g)", static_cast<unsigned long long>(bits_of(v)),
                v);
  return buf;
}

std::string show(int v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "0x%08x (%d)", static_cast<unsigned>(v), v);
  return buf;
}

// The piece of work that a 0-based index falls in, with its indices from 1.
std::string work_piece(int n, int m, std::size_t i) {
  const std::size_t nn = static_cast<std::size_t>(n), mm = static_cast<std::size_t>(m);
  struct Piece {
    const char* name;
    std::size_t len, rows;  // rows 0: a vector
  };
  const Piece pieces[] = {{"smat", mm * nn, nn},
                          {"ymat", mm * nn, nn},
                          {"sty", mm * mm, mm},
                          {"sts", mm * mm, mm},
                          {"tfac", mm * mm, mm},
                          {"kmat", 4 * mm * mm, 2 * mm},
                          {"kparts", 4 * mm * mm, 2 * mm},
                          {"gcp", nn, 0},
                          {"rbuf", nn, 0},
                          {"dir", nn, 0},
                          {"xprev", nn, 0},
                          {"gcpsave", nn, 0},
                          {"wbuf", 8 * mm, 0}};
  std::size_t start = 0;
  for (const Piece& p : pieces) {
    if (i < start + p.len) {
      const std::size_t k = i - start;
      if (p.rows == 0) return std::string(p.name) + "(" + std::to_string(k + 1) + ")";
      return std::string(p.name) + "(" + std::to_string(k % p.rows + 1) + "," +
             std::to_string(k / p.rows + 1) + ")";
    }
    start += p.len;
  }
  return "?";
}

// Workspace pieces that are scratch within one call of the routine that
// uses them, and why; --skip-scratch accepts these names only.
struct ScratchPiece {
  const char* name;
  const char* why;
};
constexpr ScratchPiece kScratchPieces[] = {
    {"gcpsave",
     "subsm_'s copy of the Cauchy point, written and read only within one call of it (for its "
     "backtracking)"},
    {"pvec",
     "wbuf(1..2m): the Cauchy search's W'd, then the reduced gradient's M*c and the subspace "
     "step's W'Z r, each written before it is read within one call of mainlb_; when K fails "
     "after the reduced gradient's pass (which also forms K's new row with bounds), M*c is "
     "left there where the Cauchy search's W'd was"},
    {"brkvar",
     "iwork's chglist between the entering variables (1..nentv) and the leaving ones "
     "(lvstart..n), or all of it from a start to the first search: the Cauchy search's "
     "breakpoint variables, in whatever order its queue leaves them, read by nothing after the "
     "search (the free-set bookkeeping writes and K reads only the two ends)"},
};

// Offset (0-based) and length of the vector piece `name` of work.
bool vector_piece_range(int n, int m, const std::string& name, std::size_t& start,
                        std::size_t& len) {
  const std::size_t nn = static_cast<std::size_t>(n), mm = static_cast<std::size_t>(m);
  const char* vectors[] = {"gcp", "rbuf", "dir", "xprev", "gcpsave"};
  const std::size_t first = 2 * mm * nn + 11 * mm * mm;  // after the matrices
  for (std::size_t k = 0; k < 5; ++k) {
    if (name == vectors[k]) {
      start = first + k * nn;
      len = nn;
      return true;
    }
  }
  if (name == "pvec") {  // the first 2m of wbuf, after the five vectors
    start = first + 5 * nn;
    len = 2 * mm;
    return true;
  }
  return false;
}

// Offset (0-based) and length in iwork of chglist(nentv+1 .. lvstart-1),
// with nentv and lvstart from the saved state; the whole list from a start
// until the first search writes it (lvstart = 0), and none while the counts
// are not positions of the list.
bool brkvar_range(int n, const Guarded<int>& istate, std::size_t& start, std::size_t& len) {
  int lvstart = istate[KESTRIN_ISTATE_LEAVING_START - 1];
  const int nentv = istate[KESTRIN_ISTATE_ENTERED_COUNT - 1];
  if (lvstart == 0 && nentv == 0) lvstart = n + 1;
  if (nentv < 0 || lvstart > n + 1 || nentv + 1 >= lvstart) return false;
  start = 2 * static_cast<std::size_t>(n) + static_cast<std::size_t>(nentv);
  len = static_cast<std::size_t>(lvstart - 1 - nentv);
  return true;
}

std::string iwork_piece(int n, std::size_t i) {
  const std::size_t nn = static_cast<std::size_t>(n);
  const char* names[] = {"freelist", "varstat", "chglist"};
  return std::string(names[i / nn]) + "(" + std::to_string(i % nn + 1) + ")";
}

// One argument in which A and B differ: its first differing element (both
// values) and how many elements differ.
struct Mismatch {
  std::string where, a, b;
  std::size_t count = 1;
};

// Position of element i of a guarded buffer, as the library's 1-based index
// or as a guard element.
std::string position(std::size_t i, std::size_t len) {
  if (i < kGuard) return "(guard " + std::to_string(kGuard - i) + " before the start)";
  if (i >= kGuard + len) return "(guard " + std::to_string(i - kGuard - len + 1) + " past the end)";
  return "(" + std::to_string(i - kGuard + 1) + ")";
}

template <class T, class Namer>
void compare(const char* name, const Guarded<T>& a, const Guarded<T>& b, std::vector<Mismatch>& out,
             Namer namer) {
  const std::size_t size = a.buf.size();
  if (std::memcmp(a.buf.data(), b.buf.data(), size * sizeof(T)) == 0) return;
  Mismatch mm;
  mm.count = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (std::memcmp(&a.buf[i], &b.buf[i], sizeof(T)) == 0) continue;
    if (mm.count++ > 0) continue;
    mm.where = name + position(i, a.len);
    if (i >= kGuard && i < kGuard + a.len) {
      const std::string piece = namer(i - kGuard);
      if (!piece.empty()) mm.where += " = " + piece;
    }
    mm.a = show(a.buf[i]);
    mm.b = show(b.buf[i]);
  }
  out.push_back(mm);
}

// The work arrays compared with the skipped pieces (0-based ranges of the
// library's elements) left out: both copies carry zeros there.
template <class T, class Namer>
void compare_work(const char* name, const Guarded<T>& a, const Guarded<T>& b,
                  const std::vector<std::pair<std::size_t, std::size_t>>& skipped,
                  std::vector<Mismatch>& out, Namer namer) {
  if (skipped.empty()) {
    compare(name, a, b, out, namer);
    return;
  }
  // The common case first: the rest identical, nothing to copy.
  bool same = true;
  std::size_t from = 0;  // in buf, guards included
  std::vector<std::pair<std::size_t, std::size_t>> sorted = skipped;
  std::sort(sorted.begin(), sorted.end());
  for (const auto& [start, len] : sorted) {
    const std::size_t to = kGuard + start;
    same =
        same && std::memcmp(a.buf.data() + from, b.buf.data() + from, (to - from) * sizeof(T)) == 0;
    from = to + len;
  }
  same = same && std::memcmp(a.buf.data() + from, b.buf.data() + from,
                             (a.buf.size() - from) * sizeof(T)) == 0;
  if (same) return;
  Guarded<T> ma = a, mb = b;
  for (const auto& [start, len] : skipped) {
    for (std::size_t i = start; i < start + len && i < a.len; ++i) {
      ma[i] = T{};
      mb[i] = T{};
    }
  }
  compare(name, ma, mb, out, namer);
}

template <class T>
void compare(const char* name, const Guarded<T>& a, const Guarded<T>& b,
             std::vector<Mismatch>& out) {
  compare(name, a, b, out, [](std::size_t) { return std::string(); });
}

template <class T>
void compare_scalar(const char* name, T a, T b, std::vector<Mismatch>& out) {
  if (std::memcmp(&a, &b, sizeof a) != 0) out.push_back({name, show(a), show(b)});
}

std::string show_item(const Item& it) {
  std::string s = std::string(it.kind == 'I' ? "intpr_" : "dblepr_") + " nchar " +
                  std::to_string(it.nchar) + " [" + it.label + "] (" +
                  std::to_string(it.label.size()) + " chars), " + std::to_string(it.ndata) +
                  " value(s)";
  for (std::size_t k = 0; k < it.bits.size() && k < 8; ++k) {
    char buf[40];
    std::snprintf(buf, sizeof buf, " %016llx", static_cast<unsigned long long>(it.bits[k]));
    s += buf;
  }
  if (it.bits.size() > 8) s += " ...";
  return s;
}

bool same_item(const Item& a, const Item& b) {
  return a.kind == b.kind && a.nchar == b.nchar && a.label == b.label && a.ndata == b.ndata &&
         a.bits == b.bits;
}

// The items of this call one by one, then the digests of the whole case.
void compare_prints(const Recorder& a, const Recorder& b, std::vector<Mismatch>& out) {
  const std::size_t na = a.call_items.size(), nb = b.call_items.size();
  for (std::size_t k = 0; k < na || k < nb; ++k) {
    if (k < na && k < nb && same_item(a.call_items[k], b.call_items[k])) continue;
    out.push_back({"printed item " + std::to_string(k + 1) + " of this call (A printed " +
                       std::to_string(na) + ", B " + std::to_string(nb) + ")",
                   k < na ? show_item(a.call_items[k]) : "(none)",
                   k < nb ? show_item(b.call_items[k]) : "(none)"});
    return;
  }
  if (a.digest != b.digest || a.items != b.items) {
    char da[80], db[80];
    std::snprintf(da, sizeof da, "%016llx (%ld items)", static_cast<unsigned long long>(a.digest),
                  a.items);
    std::snprintf(db, sizeof db, "%016llx (%ld items)", static_cast<unsigned long long>(b.digest),
                  b.items);
    out.push_back({"print digest", da, db});
  }
}

// Every argument in which the two runs differ, in argument-table order.
std::vector<Mismatch> compare_runs(const Run& a, const Run& b,
                                   const std::vector<std::string>& skip) {
  const int n = a.n, m = a.m;
  std::vector<std::pair<std::size_t, std::size_t>> skipped;
  for (const std::string& piece : skip) {
    std::size_t start = 0, len = 0;
    if (n > 0 && m > 0 && vector_piece_range(n, m, piece, start, len)) {
      skipped.emplace_back(start, len);
    }
  }
  // brkvar's extent is A's; where B's saved counts differ, istate says so.
  std::vector<std::pair<std::size_t, std::size_t>> iskipped;
  for (const std::string& piece : skip) {
    std::size_t start = 0, len = 0;
    if (piece == "brkvar" && brkvar_range(n, a.istate, start, len))
      iskipped.emplace_back(start, len);
  }
  const auto work_namer = [n, m](std::size_t i) { return work_piece(n, m, i); };
  const auto iwork_namer = [n](std::size_t i) { return iwork_piece(n, i); };
  std::vector<Mismatch> out;
  compare_scalar("task", a.task, b.task, out);
  compare_scalar("searchtask", a.searchtask, b.searchtask, out);
  compare("lstate", a.lstate, b.lstate, out);
  compare("istate", a.istate, b.istate, out);
  compare("dstate", a.dstate, b.dstate, out);
  compare("x", a.x, b.x, out);
  compare_scalar("f", a.f, b.f, out);
  compare("g", a.g, b.g, out);
  compare_work("work", a.work, b.work, skipped, out, work_namer);
  compare_work("iwork", a.iwork, b.iwork, iskipped, out, iwork_namer);
  compare("l", a.l, b.l, out);
  compare("u", a.u, b.u, out);
  compare("nbd", a.nbd, b.nbd, out);
  compare_scalar("n", a.n, b.n, out);
  compare_scalar("m", a.m, b.m, out);
  compare_scalar("factr", a.factr, b.factr, out);
  compare_scalar("gradtol", a.gradtol, b.gradtol, out);
  compare_scalar("verbosity", a.verbosity, b.verbosity, out);
  compare_prints(a.rec, b.rec, out);
  return out;
}

// ---- driving a case -----------------------------------------------------------

struct Outcome {
  int calls = 0, iters = 0, evals = 0, task = 0;
  bool capped = false;
  std::string a_unsound;  // see unsound_point, when the runs differ
};

bool ends_run(int task) {
  return task != TASK_EVAL_SEARCH && task != TASK_EVAL_START && task != TASK_NEW_ITERATE &&
         task != TASK_OUT_OF_RANGE;
}

// What A has handed out that a sound run must not: a point outside the box
// or with a NaN entry (bounds that are numbers), or a new iterate with a NaN
// f. Empty while there is none; otherwise the first one and its call.
std::string unsound_point(const Run& a, int call) {
  if (a.task != TASK_EVAL_SEARCH && a.task != TASK_NEW_ITERATE) return {};
  for (int i = 0; i < a.n; ++i) {
    const int t = a.nbd[static_cast<std::size_t>(i)];
    const double x = a.x[static_cast<std::size_t>(i)];
    const double l = a.l[static_cast<std::size_t>(i)], u = a.u[static_cast<std::size_t>(i)];
    const bool lower = t == NBD_LOWER || t == NBD_BOTH, upper = t == NBD_BOTH || t == NBD_UPPER;
    if ((lower && x < l) || (upper && x > u)) {
      return "call " + std::to_string(call) + ": x(" + std::to_string(i + 1) + ") outside the box";
    }
    if (std::isnan(x) && !(lower && std::isnan(l)) && !(upper && std::isnan(u))) {
      return "call " + std::to_string(call) + ": x(" + std::to_string(i + 1) + ") NaN";
    }
  }
  if (a.task == TASK_NEW_ITERATE && std::isnan(a.f)) {
    return "call " + std::to_string(call) + ": a new iterate with f NaN";
  }
  return {};
}

// Runs case c through both libraries in lockstep; false (after printing the
// difference, and what A had handed out by then that a sound run must not)
// at the first call after which they differ.
bool run_case(const Case& c, std::size_t index, const EntryFn& entry_a, const EntryFn& entry_b,
              const std::vector<std::string>& skip, Outcome& out) {
  std::string a_unsound;
  Run a = make_run(c, 0x6b657374ULL * (index + 1));
  Run b = a;
  int due = TASK_START;  // the code the protocol asks for next
  int reruns = c.new_runs;
  std::size_t poke = 0;
  for (int call = 1;; ++call) {
    int task = due;
    while (poke < c.pokes.size() && c.pokes[poke].call == call) task = c.pokes[poke++].task;
    a.task = task;
    b.task = task;
    a.call(entry_a);
    b.call(entry_b);
    out.calls = call;
    out.task = a.task;
    if (a_unsound.empty()) a_unsound = unsound_point(a, call);
    const std::vector<Mismatch> diffs = compare_runs(a, b, skip);
    if (!diffs.empty()) {
      out.a_unsound = a_unsound;
      std::printf(
          "DIFFERENCE in case %zu [%s]\n  after call %d (task passed in %d, %d new "
          "iterates and %d evaluations before it)\n",
          index + 1, c.name.c_str(), call, task, out.iters, out.evals);
      for (std::size_t k = 0; k < diffs.size(); ++k) {
        const Mismatch& d = diffs[k];
        std::printf("  %s%s, %zu element(s) differ\n    A: %s\n    B: %s\n", k == 0 ? "" : "also ",
                    d.where.c_str(), d.count, d.a.c_str(), d.b.c_str());
      }
      std::printf("  A up to this call: %s\n",
                  a_unsound.empty() ? "every point inside the box, none NaN" : a_unsound.c_str());
      return false;
    }
    if (call >= c.max_calls) {
      out.capped = true;
      return true;
    }
    const int t = a.task;
    if (t == TASK_EVAL_SEARCH || t == TASK_EVAL_START) {
      ++out.evals;
      a.f = evaluate(c, out.evals, a.n, a.x.data(), a.g.data());
      b.f = evaluate(c, out.evals, b.n, b.x.data(), b.g.data());
      due = t;
    } else if (t == TASK_NEW_ITERATE) {
      ++out.iters;
      due = t;
      if (c.max_iter > 0 && out.iters >= c.max_iter) {
        out.capped = true;
        return true;
      }
    } else if (t == TASK_OUT_OF_RANGE) {
      // Refused: nothing changed, so the code that was due is due still.
    } else if (ends_run(t)) {
      if (reruns == 0) return true;
      --reruns;
      due = TASK_START;
    }
  }
}

const char* task_name(int t) {
  switch (t) {
    case kestrin::TASK_OUT_OF_RANGE:
      return "OUT_OF_RANGE";
    case kestrin::TASK_NEW_ITERATE:
      return "NEW_ITERATE";
    case kestrin::TASK_SEARCH_FAILED:
      return "SEARCH_FAILED";
    case kestrin::TASK_CONV_PROJGRAD:
      return "CONV_PROJGRAD";
    case kestrin::TASK_CONV_REDUCTION:
      return "CONV_REDUCTION";
    case kestrin::TASK_ERR_BOUND_TYPE:
      return "ERR_BOUND_TYPE";
    case kestrin::TASK_ERR_N:
      return "ERR_N";
    case kestrin::TASK_ERR_INFEASIBLE:
      return "ERR_INFEASIBLE";
    case kestrin::TASK_EVAL_SEARCH:
      return "EVAL_SEARCH";
    case kestrin::TASK_EVAL_START:
      return "EVAL_START";
    default:
      return "other";
  }
}

// The symbol `name` of the library at `handle`, or null (with a message).
void* symbol(void* handle, const char* path, const char* name) {
  dlerror();
  void* sym = dlsym(handle, name);
  const char* error = dlerror();
  if (error != nullptr || sym == nullptr) {
    std::fprintf(stderr, "ab_lockstep: no %s in %s: %s\n", name, path,
                 error != nullptr ? error : "null symbol");
    return nullptr;
  }
  return sym;
}

// POSIX sanctions this conversion of the object pointer dlsym returns.
template <class Fn>
Fn as_function(void* sym) {
  Fn fn = nullptr;
  std::memcpy(&fn, &sym, sizeof fn);
  return fn;
}

// kestrin_ of the library at path, or with threads > 0 its kestrin_threaded_
// and a pool of that many threads; a library without them cannot be run so.
bool load(const char* path, int threads, EntryFn& entry) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "ab_lockstep: cannot load %s: %s\n", path, dlerror());
    return false;
  }
  if (threads == 0) {
    void* sym = symbol(handle, path, "kestrin_");
    if (sym == nullptr) return false;
    entry.plain = as_function<PlainFn>(sym);
    return true;
  }
  void* run = symbol(handle, path, "kestrin_threaded_");
  void* create = symbol(handle, path, "kestrin_pool_create");
  void* destroy = symbol(handle, path, "kestrin_pool_destroy");
  if (run == nullptr || create == nullptr || destroy == nullptr) return false;
  entry.threaded = as_function<ThreadedFn>(run);
  entry.destroy = as_function<decltype(&kestrin_pool_destroy)>(destroy);
  entry.pool = as_function<decltype(&kestrin_pool_create)>(create)(threads);
  if (entry.pool == nullptr) {
    std::fprintf(stderr, "ab_lockstep: no pool of %d threads from %s\n", threads, path);
    return false;
  }
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: ab_lockstep LIB_A LIB_B [--quick] [--filter SUBSTR] [--list] [--keep-going] "
               "[--skip-scratch PIECE]... [--threads-a N] [--threads-b N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> libs;
  bool quick = false, list = false, keep_going = false;
  std::string filter;
  std::vector<std::string> skip;
  int threads_a = 0, threads_b = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      quick = true;
    } else if (arg == "--list") {
      list = true;
    } else if (arg == "--keep-going") {
      keep_going = true;
    } else if ((arg == "--threads-a" || arg == "--threads-b") && i + 1 < argc) {
      char* end = nullptr;
      const long t = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || t < 1 || t > KESTRIN_POOL_MAX_THREADS) {
        std::fprintf(stderr, "ab_lockstep: %s wants a thread count from 1 to %d, not %s\n",
                     arg.c_str(), KESTRIN_POOL_MAX_THREADS, argv[i]);
        return 2;
      }
      (arg == "--threads-a" ? threads_a : threads_b) = static_cast<int>(t);
    } else if (arg == "--filter" && i + 1 < argc) {
      filter = argv[++i];
    } else if (arg == "--skip-scratch" && i + 1 < argc) {
      const std::string piece = argv[++i];
      bool known = false;
      for (const ScratchPiece& p : kScratchPieces) known = known || piece == p.name;
      if (!known) {
        std::fprintf(stderr, "ab_lockstep: %s is not a scratch piece that may be skipped\n",
                     piece.c_str());
        return 2;
      }
      skip.push_back(piece);
    } else if (arg.rfind("--", 0) == 0) {
      return usage();
    } else {
      libs.push_back(argv[i]);
    }
  }
  if (libs.size() != 2 && !list) return usage();

  std::vector<Case> table = cases();
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (quick && table[i].big) continue;
    if (!filter.empty() && table[i].name.find(filter) == std::string::npos) continue;
    chosen.push_back(i);
  }
  if (list) {
    for (std::size_t i : chosen) std::printf("%4zu  %s\n", i + 1, table[i].name.c_str());
    return 0;
  }
  if (chosen.empty()) {
    std::fprintf(stderr, "ab_lockstep: no case matches\n");
    return 2;
  }

  EntryFn entry_a, entry_b;
  if (!load(libs[0], threads_a, entry_a) || !load(libs[1], threads_b, entry_b)) return 2;
  const auto side = [](int threads) {
    return threads == 0 ? std::string("kestrin_")
                        : "kestrin_threaded_, " + std::to_string(threads) + " thread(s)";
  };
  std::printf("A: %s (%s)\nB: %s (%s)\n", libs[0], side(threads_a).c_str(), libs[1],
              side(threads_b).c_str());
  if (entry_a.plain != nullptr && entry_a.plain == entry_b.plain) {
    std::printf("note: A and B are the same loaded library\n");
  }
  for (const std::string& piece : skip) {
    for (const ScratchPiece& p : kScratchPieces) {
      if (piece == p.name) std::printf("skipped: workspace piece %s, %s\n", p.name, p.why);
    }
  }

  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::size_t> differ;
  std::size_t differ_sound = 0;  // of those, A handed out nothing unsound first
  for (std::size_t i : chosen) {
    Outcome o;
    if (!run_case(table[i], i, entry_a, entry_b, skip, o)) {
      if (!keep_going) return 1;
      differ.push_back(i + 1);
      if (o.a_unsound.empty()) ++differ_sound;
      continue;
    }
    std::printf("same %4zu  calls %5d  iters %4d  evals %5d  end %-14s %s%s\n", i + 1, o.calls,
                o.iters, o.evals, task_name(o.task), table[i].name.c_str(),
                o.capped ? "  (stopped by the cap)" : "");
    std::fflush(stdout);
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!differ.empty()) {
    std::printf("%zu of %zu cases differ (%.1f s):", differ.size(), chosen.size(), secs);
    for (std::size_t k : differ) std::printf(" %zu", k);
    std::printf("\n%zu of them before A handed out a point outside the box or NaN\n", differ_sound);
    return 1;
  }
  std::printf("all %zu cases identical (%.1f s)\n", chosen.size(), secs);
  return 0;
}
