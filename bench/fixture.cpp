#include "bench/fixture.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "kestrin.h"

namespace kestrin::bench {

namespace {

constexpr int kTaskNewIterate = 1;
constexpr int kTaskStart = 2;
constexpr int kTaskEvalSearch = 20;
constexpr int kTaskEvalStart = 21;

// A fixture that cannot be built makes every number after it meaningless.
[[noreturn]] void fail(const char* what, int n, int m) {
  std::fprintf(stderr, "fixture n=%d m=%d: %s\n", n, m, what);
  std::exit(1);
}

std::unique_ptr<Snapshot> build(Problem p, int m) {
  auto s = std::make_unique<Snapshot>();
  s->problem = std::move(p);
  const int n = s->problem.n;
  CoreRun run(s->problem, m);
  // Enough iterations that the storage is full and has wrapped around.
  for (int it = 0; it < 4 * m + 20; ++it) {
    if (!run.to_next_iterate()) fail("the run ended before the storage filled", n, m);
    if (run.is(slot::kNiter) >= m + 2 && run.is(slot::kNcorr) == m && run.is(slot::kNupdt) > m) {
      break;
    }
  }
  if (run.is(slot::kNcorr) != m) fail("fewer than m pairs stored", n, m);
  s->accepted = run;
  s->searching = run;
  s->searching.call();
  if (s->searching.task != kTaskEvalSearch) fail("no trial point after the iterate", n, m);
  if (s->searching.is(slot::kNcorr) != m) fail("the storage was reset", n, m);
  s->accepted.problem = &s->problem;
  s->searching.problem = &s->problem;
  return s;
}

struct Cache {
  int n = -1;
  int m = -1;
  std::unique_ptr<Snapshot> snap;
};

template <class Make>
const Snapshot& cached(Cache& c, int n, int m, Make make) {
  if (c.n != n || c.m != m) {
    c.snap.reset();  // free the previous one first
    c.snap = build(make(n), m);
    c.n = n;
    c.m = m;
  }
  return *c.snap;
}

// The benchmark program's own caches (the core keeps none).
Cache& bounded_cache() {
  static Cache c;
  return c;
}
Cache& unconstrained_cache() {
  static Cache c;
  return c;
}

}  // namespace

CoreRun::CoreRun(const Problem& p, int memory)
    : problem(&p),
      n(p.n),
      m(memory),
      x(p.x0),
      g(p.n, 0.0),
      work(static_cast<std::size_t>(2.0 * memory * p.n + 11.0 * memory * memory + 5.0 * p.n +
                                    8.0 * memory)),
      iwork(static_cast<std::size_t>(3) * p.n),
      task(kTaskStart) {}

void CoreRun::call() {
  kestrin_(&n, &m, x.data(), problem->lower.data(), problem->upper.data(), problem->nbd.data(), &f,
           g.data(), &factr, &gradtol, work.data(), iwork.data(), &task, &verbosity, &searchtask,
           lstate, istate, dstate);
}

void CoreRun::evaluate() {
  f = problem->evaluate(x.data(), g.data());
}

bool CoreRun::to_next_iterate() {
  for (;;) {
    call();
    if (task == kTaskEvalSearch || task == kTaskEvalStart) {
      evaluate();
    } else {
      return task == kTaskNewIterate;
    }
  }
}

CoreRun::Scalars CoreRun::scalars() const {
  Scalars s{};
  s.fprev = dstate[slot::kFprev - 1];
  s.gd = dstate[slot::kGd - 1];
  s.gdstart = dstate[slot::kGdstart - 1];
  s.steplen = dstate[slot::kSteplen - 1];
  s.dirnorm = dstate[slot::kDirnorm - 1];
  s.dirsq = dstate[slot::kDirsq - 1];
  s.stepnorm = 0.0;
  s.steplimit = dstate[slot::kSteplimit - 1];
  s.niter = istate[slot::kNiter - 1];
  s.nlsevals = istate[slot::kNlsevals - 1];
  s.iback = istate[slot::kIback - 1];
  s.nevals = istate[slot::kNevals - 1];
  s.infocode = istate[slot::kInfo - 1];
  s.task = kTaskEvalSearch;
  s.allboxed = lstate[slot::kAllboxed - 1];
  s.hasbounds = lstate[slot::kHasbounds - 1];
  s.searchtask = searchtask;
  for (int i = 0; i < 2; ++i) s.searchint[i] = istate[slot::kSearchInt - 1 + i];
  for (int i = 0; i < 13; ++i) s.searchreal[i] = dstate[slot::kSearchReal - 1 + i];
  return s;
}

const Snapshot& bounded_snapshot(int n, int m) {
  return cached(bounded_cache(), n, m, [](int size) { return bounded_quadratic(size); });
}

const Snapshot& unconstrained_snapshot(int n, int m) {
  return cached(unconstrained_cache(), n, m,
                [](int size) { return extended_rosenbrock(size, false); });
}

}  // namespace kestrin::bench
