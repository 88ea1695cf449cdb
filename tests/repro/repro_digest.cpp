// Bit-reproducibility digest: runs a fixed set of problems through kestrin_
// and prints one line per problem with a 64-bit digest of everything the
// caller can observe: every task code passed and returned, x, f, g and every
// saved-state slot after every call, and every printed item (label and
// values, through this program's own intpr_ and dblepr_). Two builds of the
// library agree bit for bit exactly when their outputs are equal.
//
//   kestrin_repro_digest                   print the digests
//   kestrin_repro_digest --compare FILE    compare with FILE; exit 1 on a difference
//   kestrin_repro_digest --trace NAME      list every call and printed item of one problem
//   ... --require-symbol SYM               first check that SYM is loaded in this process
//                                          (e.g. a preloaded BLAS); exit 2 when it is not
//   ... --threads N                        every call through kestrin_threaded_ with a pool
//                                          of N threads (the digests must not change; with
//                                          KESTRIN_POOL_MIN_N=1 every pass is split)
//
// The objectives use + - * / only, so that they give the same bits in every
// build of this program too.
#include <dlfcn.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../support/objectives.hpp"
#include "kestrin.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The pool of --threads (none: kestrin_).
kestrin_pool* g_pool = nullptr;

// ---- the digest -------------------------------------------------------------

// Every value goes in as the bytes of its integer form, least significant
// first (as the snapshot writer stores them), so that a big-endian machine
// hashes the same bytes as a little-endian one. A double goes in as its
// IEEE-754 bits, except that every NaN goes in as the quiet NaN with sign and
// payload clear: the NaN that an invalid operation makes (inf - inf) has the
// sign set on x86-64 and clear on aarch64, POWER and Z, and the library
// promises a NaN there, not its sign or payload.
struct Digest {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  long items = 0;
  void byte(unsigned char b) { h = (h ^ b) * 0x100000001b3ULL; }
  void bytes(const char* p, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) byte(static_cast<unsigned char>(p[i]));
  }
  template <class U>
  void unsigned_lsb_first(U v) {
    for (std::size_t i = 0; i < sizeof v; ++i) byte(static_cast<unsigned char>(v >> (8 * i)));
  }
  void add(char v) { byte(static_cast<unsigned char>(v)); }
  void add(int v) { unsigned_lsb_first(static_cast<std::uint32_t>(v)); }
  void add(std::uint64_t v) { unsigned_lsb_first(v); }
  // Label lengths go in as 64-bit values whatever the width of size_t.
  void add_length(std::size_t v) { unsigned_lsb_first(static_cast<std::uint64_t>(v)); }
  void add(double v) {
    constexpr std::uint64_t kCanonicalNaN = 0x7ff8000000000000ULL;
    std::uint64_t bits = kCanonicalNaN;
    if (!std::isnan(v)) std::memcpy(&bits, &v, sizeof bits);
    unsigned_lsb_first(bits);
  }
  template <class T>
  void add(const T* p, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) add(p[i]);
  }
};
static_assert(sizeof(int) == 4 && sizeof(double) == 8,
              "the digest hashes ints as 32-bit and doubles as 64-bit values");

// The digest of the run in progress; printed items go into it in order.
Digest g_digest;
// --trace: the run also lists every call and every item on stdout.
bool g_trace = false;

void trace_item(const char* kind, const char* label, size_t len, int ndata) {
  if (g_trace) std::printf("  %s [%.*s] %d value(s)\n", kind, static_cast<int>(len), label, ndata);
}

}  // namespace

extern "C" {

void intpr_(const char* label, const int* nchar, const int* data, const int* ndata,
            size_t label_len) {
  ++g_digest.items;
  trace_item("intpr_", label, label_len, *ndata);
  for (int i = 0; g_trace && i < *ndata; ++i) std::printf("    %d\n", data[i]);
  g_digest.add('I');
  g_digest.add(*nchar);
  g_digest.add_length(label_len);
  g_digest.bytes(label, label_len);
  g_digest.add(*ndata);
  if (*ndata > 0) g_digest.add(data, static_cast<std::size_t>(*ndata));
}

void dblepr_(const char* label, const int* nchar, const double* data, const int* ndata,
             size_t label_len) {
  ++g_digest.items;
  trace_item("dblepr_", label, label_len, *ndata);
  for (int i = 0; g_trace && i < *ndata; ++i) std::printf("    %.17g\n", data[i]);
  g_digest.add('D');
  g_digest.add(*nchar);
  g_digest.add_length(label_len);
  g_digest.bytes(label, label_len);
  g_digest.add(*ndata);
  if (*ndata > 0) g_digest.add(data, static_cast<std::size_t>(*ndata));
}

}  // extern "C"

namespace {

// ---- objectives -------------------------------------------------------------

// f(x, g, evaluation number from 1): returns f and writes g.
using Objective = std::function<double(const std::vector<double>&, std::vector<double>&, int)>;

double rosenbrock(const std::vector<double>& x, std::vector<double>& g) {
  return kestrin::testing::chained_rosenbrock_any_n(static_cast<int>(x.size()), x.data(), g.data());
}

// Scaled separable quadratic plus a quartic coupling; minimizer outside most
// boxes used here.
double coupled(const std::vector<double>& x, std::vector<double>& g) {
  const std::size_t n = x.size();
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += x[i];
  double f = 0.0625 * sum * sum * sum * sum;
  for (std::size_t i = 0; i < n; ++i) {
    const double c = i % 3 == 0 ? 2.5 : -1.5;
    const double d = static_cast<double>(i % 7 + 1);
    f += 0.5 * d * (x[i] - c) * (x[i] - c);
    g[i] = d * (x[i] - c) + 0.25 * sum * sum * sum;
  }
  return f;
}

// Ill-conditioned separable quadratic (curvatures 1 to 1000) with a
// coupling chain: many iterations, so that many pairs are kept.
double ill_conditioned(const std::vector<double>& x, std::vector<double>& g) {
  const std::size_t n = x.size();
  double f = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = 1.0 + 1000.0 * static_cast<double>((i * 37) % n) / static_cast<double>(n);
    const double c = static_cast<double>(i % 3) - 1.0;
    f += 0.5 * d * (x[i] - c) * (x[i] - c);
    g[i] = d * (x[i] - c);
  }
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double t = x[i + 1] - x[i];
    f += 5.0 * t * t;
    g[i] -= 10.0 * t;
    g[i + 1] += 10.0 * t;
  }
  return f;
}

Objective plain(double (*fn)(const std::vector<double>&, std::vector<double>&)) {
  return [fn](const std::vector<double>& x, std::vector<double>& g, int) { return fn(x, g); };
}

// fn, with the gradient's sign flipped from evaluation `from` on: the search
// directions turn uphill, the line search fails, the memory is dropped.
Objective wrong_gradient(double (*fn)(const std::vector<double>&, std::vector<double>&), int from) {
  return [fn, from](const std::vector<double>& x, std::vector<double>& g, int e) {
    const double f = fn(x, g);
    if (e >= from) {
      for (double& v : g) v = -v;
    }
    return f;
  };
}

// fn, with f (and g) replaced at evaluation `at`.
Objective spoiled_at(double (*fn)(const std::vector<double>&, std::vector<double>&), int at,
                     double fvalue, double gvalue) {
  return [=](const std::vector<double>& x, std::vector<double>& g, int e) {
    double f = fn(x, g);
    if (e == at) {
      f = fvalue;
      for (double& v : g) v = gvalue;
    }
    return f;
  };
}

// fn, with a NaN f from evaluation `from` on: no step satisfies the line
// search, which gives up after 20 evaluations (or drops the memory first).
Objective nan_from(double (*fn)(const std::vector<double>&, std::vector<double>&), int from) {
  return [fn, from](const std::vector<double>& x, std::vector<double>& g, int e) {
    const double f = fn(x, g);
    return e >= from ? kNaN : f;
  };
}

// ---- problems ---------------------------------------------------------------

enum class Box { kNone, kExample, kMixed, kAtBounds, kInfeasible };

struct Misuse {
  int at_call;
  int code;
};

struct Problem {
  std::string name;
  int n, m;
  Box box;
  double x0;  // start value of every variable (alternating sign for kMixed)
  Objective fg;
  int verbosity = 1;
  double factr = 1e7;
  double gradtol = 1e-5;
  std::vector<Misuse> misuse = {};
  std::vector<int> nbd_override = {};  // (index, value) pairs
  bool swap_bounds = false;            // l > u at the last variable
  int max_calls = 3000;
};

void set_bounds(const Problem& p, std::vector<double>& l, std::vector<double>& u,
                std::vector<int>& nbd, std::vector<double>& x) {
  const int n = p.n > 0 ? p.n : 0;
  l.assign(n, 0.0);
  u.assign(n, 0.0);
  nbd.assign(n, KESTRIN_NBD_NONE);
  x.assign(n, p.x0);
  for (int i = 0; i < n; ++i) {
    switch (p.box) {
      case Box::kNone:
        x[i] = i % 2 == 0 ? -p.x0 : p.x0;
        break;
      case Box::kExample:
        nbd[i] = KESTRIN_NBD_BOTH;
        l[i] = i % 2 == 0 ? -1.0 : 0.5;
        u[i] = i % 2 == 0 ? 0.8 : 2.0;
        break;
      case Box::kMixed:
        switch (i % 5) {
          case 0:
            nbd[i] = KESTRIN_NBD_NONE;
            break;
          case 1:
            nbd[i] = KESTRIN_NBD_LOWER;
            l[i] = -1.0;
            break;
          case 2:
            nbd[i] = KESTRIN_NBD_BOTH;
            l[i] = -2.0;
            u[i] = 0.5 + 0.125 * i;
            break;
          case 3:
            nbd[i] = KESTRIN_NBD_UPPER;
            u[i] = 0.75;
            break;
          case 4:
            nbd[i] = KESTRIN_NBD_BOTH;
            l[i] = 0.25;
            u[i] = 0.25;
            break;
        }
        x[i] = i % 2 == 0 ? p.x0 : -p.x0;
        break;
      case Box::kAtBounds:
        nbd[i] = i % 2 == 0 ? 1 : 3;
        l[i] = 0.25;
        u[i] = 0.75;
        x[i] = i % 2 == 0 ? 0.25 : 0.75;
        break;
      case Box::kInfeasible:
        nbd[i] = KESTRIN_NBD_BOTH;
        l[i] = -0.5 - 0.25 * (i % 3);
        u[i] = 0.5 + 0.25 * (i % 4);
        break;
    }
  }
  for (std::size_t k = 0; k + 1 < p.nbd_override.size(); k += 2) {
    nbd[p.nbd_override[k]] = p.nbd_override[k + 1];
  }
  if (p.swap_bounds && n > 0) {
    nbd[n - 1] = KESTRIN_NBD_BOTH;
    l[n - 1] = 1.0;
    u[n - 1] = -1.0;
  }
}

std::size_t work_length(int n, int m) {
  if (n < 1 || m < 1) return 1;
  const std::int64_t len = 2LL * m * n + 11LL * m * m + 5LL * n + 8LL * m;
  return len <= INT_MAX ? static_cast<std::size_t>(len) : 1;
}

struct Outcome {
  int task = 0;
  int niter = 0;
  int nevals = 0;
  int info = 0;
};

// Runs the problem from a start call until it ends, and folds everything the
// caller sees into g_digest.
Outcome run(const Problem& p) {
  int n = p.n, m = p.m;
  std::vector<double> l, u, x;
  std::vector<int> nbd;
  set_bounds(p, l, u, nbd, x);
  const std::size_t nv = x.size();
  std::vector<double> g(nv, 0.0), work(work_length(n, m), 0.0);
  std::vector<int> iwork(3 * nv + 1, 0);
  std::vector<int> lstate(KESTRIN_LSTATE_LENGTH, 0), istate(KESTRIN_ISTATE_LENGTH, 0);
  std::vector<double> dstate(KESTRIN_DSTATE_LENGTH, 0.0);
  double f = 0.0, factr = p.factr, gradtol = p.gradtol;
  int task = KESTRIN_TASK_START, verbosity = p.verbosity, searchtask = 0;
  int evaluations = 0;
  int due = KESTRIN_TASK_START;
  for (int call = 1; call <= p.max_calls; ++call) {
    task = due;
    for (const Misuse& mu : p.misuse) {
      if (mu.at_call == call) task = mu.code;
    }
    const int passed = task;
    if (g_pool != nullptr) {
      kestrin_threaded_(g_pool, &n, &m, x.data(), l.data(), u.data(), nbd.data(), &f, g.data(),
                        &factr, &gradtol, work.data(), iwork.data(), &task, &verbosity, &searchtask,
                        lstate.data(), istate.data(), dstate.data());
    } else {
      kestrin_(&n, &m, x.data(), l.data(), u.data(), nbd.data(), &f, g.data(), &factr, &gradtol,
               work.data(), iwork.data(), &task, &verbosity, &searchtask, lstate.data(),
               istate.data(), dstate.data());
    }
    g_digest.add(passed);
    g_digest.add(task);
    g_digest.add(x.data(), nv);
    g_digest.add(f);
    g_digest.add(g.data(), nv);
    g_digest.add(lstate.data(), lstate.size());
    g_digest.add(istate.data(), istate.size());
    g_digest.add(dstate.data(), dstate.size());
    g_digest.add(searchtask);
    if (g_trace) {
      std::printf("call %d: passed %d, returned %d, f %.17g, digest %016llx\n", call, passed, task,
                  f, static_cast<unsigned long long>(g_digest.h));
    }
    if (task == KESTRIN_TASK_EVAL_SEARCH || task == KESTRIN_TASK_EVAL_START) {
      f = p.fg(x, g, ++evaluations);
      due = task;
    } else if (task == KESTRIN_TASK_NEW_ITERATE) {
      due = KESTRIN_TASK_NEW_ITERATE;
    } else if (task == KESTRIN_TASK_OUT_OF_RANGE) {
      // The refused code changed nothing: go on with the one that was due.
    } else {
      break;
    }
  }
  return Outcome{task, istate[KESTRIN_ISTATE_ITERATIONS - 1],
                 istate[KESTRIN_ISTATE_EVALUATIONS - 1], istate[KESTRIN_ISTATE_INFO - 1]};
}

std::vector<Problem> problems() {
  std::vector<Problem> ps;
  // The example problem at the print levels that gate messages.
  for (int v : {-1, 0, 1, 2, 98, 99, 100, 101, 102}) {
    ps.push_back({"rosenbrock_n25_m5_box_v" + std::to_string(v), 25, 5, Box::kExample, 3.0,
                  plain(rosenbrock), v});
  }
  ps.push_back({"rosenbrock_n10_m7_unbounded", 10, 7, Box::kNone, 1.2, plain(rosenbrock), 101});
  ps.push_back({"rosenbrock_n40_m1_box", 40, 1, Box::kExample, 3.0, plain(rosenbrock), 1});
  ps.push_back({"rosenbrock_n2_m1_unbounded", 2, 1, Box::kNone, 1.2, plain(rosenbrock), 100});
  ps.push_back({"coupled_n3_m10_mixed", 3, 10, Box::kMixed, 3.0, plain(coupled), 101});
  ps.push_back({"coupled_n1_m20_infeasible", 1, 20, Box::kInfeasible, 4.0, plain(coupled), 101});
  ps.push_back({"coupled_n1_m1_unbounded", 1, 1, Box::kNone, 4.0, plain(coupled), 101});
  ps.push_back({"coupled_n13_m4_mixed_fixed", 13, 4, Box::kMixed, 3.0, plain(coupled), 100});
  ps.push_back({"coupled_n8_m3_at_bounds", 8, 3, Box::kAtBounds, 0.0, plain(coupled), 101});
  ps.push_back({"coupled_n21_m20_infeasible", 21, 20, Box::kInfeasible, -5.0, plain(coupled), 1});
  {
    Problem p{"coupled_n6_m2_factr0_gradtol0", 6, 2, Box::kMixed, 3.0, plain(coupled), 1};
    p.factr = 0.0;
    p.gradtol = 0.0;
    p.max_calls = 400;
    ps.push_back(p);
  }
  {
    // More than 64 stored pairs while the free set changes.
    Problem p{"ill_conditioned_n300_m70_mixed", 300, 70, Box::kMixed, 3.0,
              plain(ill_conditioned),           1};
    p.factr = 0.0;
    p.gradtol = 0.0;
    ps.push_back(p);
  }
  {
    // Without bounds: more than 64 stored pairs, and a full group of older
    // pairs beside the newest.
    Problem p{
        "ill_conditioned_n300_m70_unbounded", 300, 70, Box::kNone, 1.2, plain(ill_conditioned), 1};
    p.factr = 0.0;
    p.gradtol = 0.0;
    ps.push_back(p);
  }
  ps.push_back({"rosenbrock_n30_m6_unbounded", 30, 6, Box::kNone, 1.2, plain(rosenbrock), 1});
  // Failures of the objective and of the line search.
  ps.push_back(
      {"nan_objective_box", 7, 3, Box::kExample, 3.0, spoiled_at(rosenbrock, 5, kNaN, kNaN), 101});
  ps.push_back({"nan_objective_unbounded", 7, 3, Box::kNone, 1.2,
                spoiled_at(rosenbrock, 6, kNaN, kNaN), 101});
  ps.push_back(
      {"inf_objective_box", 7, 3, Box::kExample, 3.0, spoiled_at(rosenbrock, 3, kInf, kInf), 101});
  ps.push_back(
      {"huge_gradient_mixed", 9, 4, Box::kMixed, 3.0, spoiled_at(coupled, 4, 1.0, 1e300), 101});
  ps.push_back(
      {"wrong_gradient_with_pairs", 10, 5, Box::kExample, 3.0, wrong_gradient(rosenbrock, 9), 101});
  ps.push_back(
      {"wrong_gradient_unbounded", 10, 5, Box::kNone, 1.2, wrong_gradient(rosenbrock, 7), 1});
  ps.push_back(
      {"wrong_gradient_from_start", 5, 2, Box::kMixed, 3.0, wrong_gradient(coupled, 1), 101});
  ps.push_back({"nan_f_from_eval2_unbounded", 4, 3, Box::kNone, 1.0, nan_from(coupled, 2), 101});
  ps.push_back({"nan_f_from_eval2_box", 4, 3, Box::kInfeasible, 1.0, nan_from(coupled, 2), 100});
  ps.push_back({"nan_f_from_eval8_mixed", 6, 3, Box::kMixed, 3.0, nan_from(rosenbrock, 8), 1});
  // Refused inputs.
  {
    Problem p{"refused_bound_type", 6, 3, Box::kMixed, 3.0, plain(coupled), 101};
    p.nbd_override = {1, 4, 4, -1};
    ps.push_back(p);
  }
  {
    Problem p{"refused_infeasible", 6, 3, Box::kExample, 3.0, plain(coupled), 101};
    p.swap_bounds = true;
    ps.push_back(p);
  }
  ps.push_back({"refused_n0", 0, 3, Box::kNone, 0.0, plain(coupled), 101});
  ps.push_back({"refused_m0", 5, 0, Box::kNone, 0.0, plain(coupled), 101});
  ps.push_back({"refused_m_negative", 5, -2, Box::kNone, 0.0, plain(coupled), -1});
  ps.push_back({"refused_workspace_too_long", 16, 14000, Box::kNone, 0.0, plain(coupled), 101});
  {
    Problem p{"factr_negative", 6, 3, Box::kExample, 3.0, plain(rosenbrock), 1};
    p.factr = -1.0;
    ps.push_back(p);
  }
  // Protocol: codes out of range, codes without their own handling, restarts.
  {
    Problem p{"codes_out_of_range", 8, 4, Box::kMixed, 3.0, plain(rosenbrock), 1};
    p.misuse = {{1, 0}, {3, 27}, {6, KESTRIN_TASK_OUT_OF_RANGE}, {9, INT_MIN}};
    ps.push_back(p);
  }
  {
    Problem p{"codes_without_handling", 8, 4, Box::kMixed, 3.0, plain(rosenbrock), 1};
    p.misuse = {{4, 3},
                {7, KESTRIN_TASK_CONV_PROJGRAD},
                {11, KESTRIN_TASK_SEARCH_RESTART},
                {15, KESTRIN_TASK_WARN_INTERVAL},
                {20, KESTRIN_TASK_ERR_BOUND_TYPE}};
    ps.push_back(p);
  }
  {
    Problem p{"restart_mid_run", 8, 4, Box::kExample, 3.0, plain(rosenbrock), 1};
    p.misuse = {{9, KESTRIN_TASK_START}, {20, KESTRIN_TASK_START}};
    ps.push_back(p);
  }
  return ps;
}

std::string digest_line(const Problem& p) {
  g_digest = Digest{};
  const Outcome o = run(p);
  char buf[256];
  std::snprintf(buf, sizeof buf, "%s task=%d info=%d iter=%d evals=%d items=%ld digest=%016llx",
                p.name.c_str(), o.task, o.info, o.niter, o.nevals, g_digest.items,
                static_cast<unsigned long long>(g_digest.h));
  return buf;
}

// Every level from -1 to 101 on one small bounded problem, in one line.
std::string print_sweep_line() {
  Digest all;
  long items = 0;
  for (int v = -1; v <= 101; ++v) {
    Problem p{"", 4, 2, Box::kInfeasible, 2.0, plain(coupled), v};
    g_digest = Digest{};
    run(p);
    all.add(g_digest.h);
    items += g_digest.items;
  }
  char buf[128];
  std::snprintf(buf, sizeof buf, "print_levels_-1_to_101_n4_m2 items=%ld digest=%016llx", items,
                static_cast<unsigned long long>(all.h));
  return buf;
}

std::vector<std::string> read_lines(const char* path, bool& ok) {
  std::vector<std::string> lines;
  FILE* f = std::fopen(path, "r");
  ok = f != nullptr;
  if (!ok) return lines;
  char buf[512];
  while (std::fgets(buf, sizeof buf, f) != nullptr) {
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (!s.empty()) lines.push_back(s);
  }
  std::fclose(f);
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  const char* compare = nullptr;
  const char* trace = nullptr;
  const char* required = nullptr;
  int threads = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--compare") == 0 && i + 1 < argc) {
      compare = argv[++i];
    } else if (std::strcmp(argv[i], "--trace") == 0 && i + 1 < argc) {
      trace = argv[++i];
    } else if (std::strcmp(argv[i], "--require-symbol") == 0 && i + 1 < argc) {
      required = argv[++i];
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--compare FILE | --trace NAME] [--require-symbol SYM] "
                   "[--threads N]\n",
                   argv[0]);
      return 2;
    }
  }
  if (threads != 0) {
    g_pool = kestrin_pool_create(threads);
    if (g_pool == nullptr) {
      std::fprintf(stderr, "no pool of %d threads\n", threads);
      return 2;
    }
  }
  if (required != nullptr) {
    // The run is only a test of another library's presence if it is there.
    void* sym = dlsym(RTLD_DEFAULT, required);
    Dl_info info{};
    if (sym == nullptr || dladdr(sym, &info) == 0 || info.dli_fname == nullptr) {
      std::fprintf(stderr, "%s is not loaded in this process\n", required);
      return 2;
    }
    std::printf("%s from %s\n", required, info.dli_fname);
  }
  if (trace != nullptr) {
    for (const Problem& p : problems()) {
      if (p.name != trace) continue;
      g_trace = true;
      std::printf("%s\n", digest_line(p).c_str());
      return 0;
    }
    std::fprintf(stderr, "no problem named %s\n", trace);
    return 2;
  }
  std::vector<std::string> lines;
  for (const Problem& p : problems()) lines.push_back(digest_line(p));
  lines.push_back(print_sweep_line());

  if (compare == nullptr) {
    for (const std::string& s : lines) std::printf("%s\n", s.c_str());
    return 0;
  }
  bool ok = false;
  const std::vector<std::string> golden = read_lines(compare, ok);
  if (!ok) {
    std::fprintf(stderr, "cannot read %s\n", compare);
    return 2;
  }
  int differences = 0;
  for (std::size_t i = 0; i < lines.size() || i < golden.size(); ++i) {
    const std::string got = i < lines.size() ? lines[i] : "(none)";
    const std::string want = i < golden.size() ? golden[i] : "(none)";
    if (got != want) {
      ++differences;
      std::printf("differs:\n  golden: %s\n  now:    %s\n", want.c_str(), got.c_str());
    }
  }
  std::printf("%zu digests, %d differ from %s\n", lines.size(), differences, compare);
  return differences == 0 ? 0 : 1;
}
