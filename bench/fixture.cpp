/*
 * Drives the core through its call-and-evaluate protocol to a chosen point and keeps the arrays as
 * they stand there. A snapshot request goes through a one-entry cache for its kind of problem; on
 * a miss, the run iterates until the correction storage is full, is copied, and is then advanced
 * by one more call. A run that cannot get that far ends the process with status 1.
 */
#include "bench/fixture.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "kestrin.h"

namespace kestrin::bench {

namespace {

// A fixture that cannot be built makes every number after it meaningless.
[[noreturn]] void fail(const char* what, int n, int m) {
  std::fprintf(stderr, "fixture n=%d m=%d: %s\n", n, m, what);
  std::exit(1);
}

std::unique_ptr<Snapshot> build(Problem p, int m) {
  // On the heap, because each CoreRun points to the problem stored here and that address must
  // survive the return.
  auto s = std::make_unique<Snapshot>();
  s->problem = std::move(p);
  const int n = s->problem.n;
  CoreRun run(s->problem, m);
  // Enough iterations that the storage is full and has wrapped around.
  for (int it = 0; it < 4 * m + 20; ++it) {
    if (!run.to_next_iterate()) fail("the run ended before the storage filled", n, m);
    // With m = 5 this needs iteration 7 or later, five pairs stored and more than five updates,
    // within at most 40 iterates.
    if (run.is(I_NITER) >= m + 2 && run.is(I_NCORR) == m && run.is(I_NUPDT) > m) {
      break;
    }
  }
  if (run.is(I_NCORR) != m) fail("fewer than m pairs stored", n, m);
  s->accepted = run;
  s->searching = run;
  // Nothing is evaluated after this call, so f and g do not yet belong to the trial point in x.
  s->searching.call();
  if (s->searching.task != KESTRIN_TASK_EVAL_SEARCH) fail("no trial point after the iterate", n, m);
  if (s->searching.is(I_NCORR) != m) fail("the storage was reset", n, m);
  s->accepted.problem = &s->problem;
  s->searching.problem = &s->problem;
  return s;
}

struct Cache {
  int n = -1;
  int m = -1;
  std::unique_ptr<Snapshot> snap;
};

// The key is (n, m) alone, so one cache must serve one kind of problem. A miss destroys the old
// snapshot and invalidates references returned earlier.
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

// The work length is summed in double, so 2mn cannot overflow int: n = 1000, m = 5 gives 10000 +
// 275 + 5000 + 40 = 15315.
CoreRun::CoreRun(const Problem& p, int memory)
    : problem(&p),
      n(p.n),
      m(memory),
      x(p.x0),
      g(p.n, 0.0),
      work(static_cast<std::size_t>(2.0 * memory * p.n + 11.0 * memory * memory + 5.0 * p.n +
                                    8.0 * memory)),
      iwork(static_cast<std::size_t>(3) * p.n),
      task(KESTRIN_TASK_START) {}

void CoreRun::call() {
  kestrin_(&n, &m, x.data(), problem->lower.data(), problem->upper.data(), problem->nbd.data(), &f,
           g.data(), &factr, &gradtol, work.data(), iwork.data(), &task, &verbosity, &searchtask,
           lstate, istate, dstate);
}

void CoreRun::evaluate() {
  f = problem->evaluate(x.data(), g.data());
}

// Any task other than the two evaluation requests leaves the loop, so convergence, warnings and
// errors all return false.
bool CoreRun::to_next_iterate() {
  for (;;) {
    call();
    if (task == KESTRIN_TASK_EVAL_SEARCH || task == KESTRIN_TASK_EVAL_START) {
      evaluate();
    } else {
      return task == KESTRIN_TASK_NEW_ITERATE;
    }
  }
}

// Slot numbers count from 1, hence the - 1 on every index.
CoreRun::Scalars CoreRun::scalars() const {
  Scalars s{};
  s.fprev = dstate[D_FPREV - 1];
  s.gd = dstate[D_GD - 1];
  s.gdstart = dstate[D_GDSTART - 1];
  s.steplen = dstate[D_STEPLEN - 1];
  s.dirnorm = dstate[D_DIRNORM - 1];
  s.dirsq = dstate[D_DIRSQ - 1];
  s.stepnorm = 0.0;
  s.steplimit = dstate[D_STEPLIMIT - 1];
  s.niter = istate[I_NITER - 1];
  s.nlsevals = istate[I_NLSEVALS - 1];
  s.iback = istate[I_IBACK - 1];
  s.nevals = istate[I_NEVALS - 1];
  s.infocode = istate[I_INFOCODE - 1];
  s.task = KESTRIN_TASK_EVAL_SEARCH;
  s.allboxed = lstate[L_ALLBOXED - 1];
  s.hasbounds = lstate[L_HASBOUNDS - 1];
  s.searchtask = searchtask;
  for (int i = 0; i < kSearchIntSize; ++i) s.searchint[i] = istate[kSearchIntFirstSlot - 1 + i];
  for (int i = 0; i < kSearchRealSize; ++i) s.searchreal[i] = dstate[kSearchRealFirstSlot - 1 + i];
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
