// Realistic inputs for the microbenchmarks: a run of the core on a large
// problem, stopped at a known point, from whose arrays each routine's inputs
// are copied (the pieces of work found through istate slots 4..16).
#pragma once

#include <vector>

#include "bench/problems.hpp"

namespace kestrin::bench {

// Saved-state slots of the core (1-based, as documented).
namespace slot {
inline constexpr int kSmat = 4, kYmat = 5, kSty = 6, kSts = 7, kTfac = 8, kKmat = 9, kKparts = 10,
                     kGcp = 11, kRbuf = 12, kDir = 13, kXprev = 14, kGcpsave = 15, kWbuf = 16;
inline constexpr int kIback = 25, kIoldest = 27, kNcorr = 28, kInewest = 29, kNiter = 30,
                     kNupdt = 31, kNevals = 34, kInfo = 35, kNlsevals = 36, kNfreev = 38,
                     kLvstart = 40, kNentv = 41, kSearchInt = 43;
// dstate
inline constexpr int kTheta = 1, kFprev = 2, kDirnorm = 4, kMacheps = 5, kGd = 11, kSteplimit = 12,
                     kSubgnorm = 13, kSteplen = 14, kGdstart = 15, kDirsq = 16, kSearchReal = 17;
// lstate
inline constexpr int kHasbounds = 2, kAllboxed = 3, kUpdflag = 4;
}  // namespace slot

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
  int lstate[4] = {};
  int istate[44] = {};
  double dstate[29] = {};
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
    int searchint[2];
    double searchreal[13];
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
