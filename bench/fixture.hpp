// Realistic inputs for the microbenchmarks: a run of the core on a large
// problem, stopped at a known point, from whose arrays each routine's inputs
// are copied (the pieces of work found through istate slots 4..16).
#pragma once

#include <vector>

#include "bench/problems.hpp"
#include "driver/slots.hpp"
#include "kestrin.h"
#include "linesearch/linesearch.hpp"

namespace kestrin::bench {

// Every array of one run of the core's protocol.
struct CoreRun {
  const Problem* problem = nullptr;
  int n = 0;
  int m = 0;
  double factr = 0.0;    // never stop on reduction ...
  double gradtol = 0.0;  // ... nor on the gradient: the fixtures need iterations
  int verbosity = -1;
  std::vector<double> x, g, work;
  std::vector<int> iwork;
  int lstate[KESTRIN_LSTATE_LENGTH] = {};
  int istate[KESTRIN_ISTATE_LENGTH] = {};
  double dstate[KESTRIN_DSTATE_LENGTH] = {};
  int searchtask = 0;
  int task = 0;
  double f = 0.0;

  CoreRun() = default;
  CoreRun(const Problem& p, int memory);

  void call();      // one call of kestrin_
  void evaluate();  // f and g at x
  // Calls (evaluating when asked) until the next new iterate; false when the
  // run ended instead.
  bool to_next_iterate();

  double* piece(int s) { return work.data() + (istate[s - 1] - 1); }
  int* freelist() { return iwork.data(); }
  int* varstat() { return iwork.data() + n; }
  int* chglist() { return iwork.data() + 2 * static_cast<std::ptrdiff_t>(n); }
  // The line search's arguments as lnsrlb_ takes them, from the saved state,
  // with task 20: the caller has just evaluated the current trial point.
  struct Scalars {
    double fprev, gd, gdstart, steplen, dirnorm, dirsq, stepnorm, steplimit;
    int niter, nlsevals, iback, nevals, infocode, task, allboxed, hasbounds, searchtask;
    int searchint[kSearchIntSize];
    double searchreal[kSearchRealSize];
  };
  Scalars scalars() const;

  int& is(int s) { return istate[s - 1]; }
  double& ds(int s) { return dstate[s - 1]; }
  int& ls(int s) { return lstate[s - 1]; }
};

// A run stopped twice: `accepted` at the return of a new iterate (task 1)
// after at least m + 2 iterations with m pairs stored, and `searching` one
// call later, at the first trial point of the next iteration (task 20): its
// pieces then hold that iteration's Cauchy search, free set, reduced-space
// matrix and subspace point, and xprev/rbuf the iterate and its gradient.
struct Snapshot {
  Problem problem;
  CoreRun accepted;
  CoreRun searching;
};

// Builds (or returns the cached) snapshot of a problem made by `make` for
// (n, m). Only the latest snapshot of each kind is kept.
const Snapshot& bounded_snapshot(int n, int m);        // bounded quadratic, every variable boxed
const Snapshot& unconstrained_snapshot(int n, int m);  // extended Rosenbrock

}  // namespace kestrin::bench
