// The line search: driver, step search (sufficient decrease and curvature)
// and safeguarded interpolation step.
#pragma once

#include "base/box.hpp"
#include "base/codes.hpp"
#include "base/views.hpp"
#include "parallel/pool.hpp"

namespace kestrin {

// Sizes of the step search's saved arrays searchint and searchreal.
inline constexpr int kSearchIntSize = 2;
inline constexpr int kSearchRealSize = 13;

// searchint's slots, and the step search's phases: the auxiliary function
// psi(s) = f(s) - s * gdslope steers the interval until a step with
// sufficient decrease and a nonnegative derivative has been seen.
enum SearchIntSlot : int { SEARCH_BRACKETED = 1, SEARCH_PHASE = 2 };
inline constexpr int kPhaseAuxiliary = KESTRIN_SEARCH_PHASE_AUXILIARY;
inline constexpr int kPhaseDirect = KESTRIN_SEARCH_PHASE_DIRECT;

// searchreal's slots: the derivative and f at step 0, the sufficient-decrease
// slope, the ends of the interval with their f and derivative, the range of
// the next trial step and the interval widths.
// The slots a caller may read are those of the public header (dstate slot =
// searchreal slot + KESTRIN_DSTATE_SEARCH_FIRST - 1).
enum SearchRealSlot : int {
  R_GDZERO = KESTRIN_DSTATE_SEARCH_SLOPE0 - KESTRIN_DSTATE_SEARCH_FIRST + 1,
  R_GDSLOPE = KESTRIN_DSTATE_SEARCH_DECREASE_SLOPE - KESTRIN_DSTATE_SEARCH_FIRST + 1,
  R_GDBEST = KESTRIN_DSTATE_SEARCH_BEST_SLOPE - KESTRIN_DSTATE_SEARCH_FIRST + 1,
  R_GDOTHER = 4,
  R_FZERO = KESTRIN_DSTATE_SEARCH_F0 - KESTRIN_DSTATE_SEARCH_FIRST + 1,
  R_FBEST = KESTRIN_DSTATE_SEARCH_BEST_F - KESTRIN_DSTATE_SEARCH_FIRST + 1,
  R_FOTHER = 7,
  R_STEPBEST = KESTRIN_DSTATE_SEARCH_BEST_STEP - KESTRIN_DSTATE_SEARCH_FIRST + 1,
  R_STEPOTHER = 9,
  R_STEPLOW = 10,
  R_STEPHIGH = 11,
  R_SPAN = 12,
  R_SPANOLD = 13,
};

// A step search code that ends the line search: the convergence family or a
// code above the internal restart hand-off (the warnings 23..26).
constexpr bool search_ended(int searchtask) {
  return is_convergence(searchtask) || searchtask > TASK_SEARCH_RESTART;
}

// dcstep_: one safeguarded cubic/quadratic step; updates the interval.
void safeguarded_step(double& stepbest, double& fbest, double& gdbest, double& stepother,
                      double& fother, double& gdother, double& steptry, double ftry, double gdtry,
                      int& bracketed, double steplow, double stephigh);

struct StepSearchTolerances {
  double decreasetol;
  double curvaturetol;
  double widthtol;
  double minstep;
  double maxstep;
};

// dcsrch_: the step search. searchint has 2 slots, searchreal 13.
void step_search(double f, double gd, double& steplen, const StepSearchTolerances& tol,
                 int& searchtask, IVec searchint, DVec searchreal);

// The scalars the line search driver reads and writes, by reference to the
// saved state that holds them.
struct LineSearchState {
  double& fprev;
  double& gd;
  double& gdstart;
  double& steplen;
  double& dirnorm;
  double& dirsq;
  double& stepnorm;
  double& steplimit;
  int& nlsevals;
  int& iback;
  int& nevals;
  int& infocode;
  int& task;
  int& searchtask;
  IVec searchint;   // kSearchIntSize slots
  DVec searchreal;  // kSearchRealSize slots
};

// lnsrlb_: begins a line search (task != 20) or continues it; returns with
// task 20 and a trial point in x, or task 1 when the search has ended. A
// trial point with a NaN entry where xprev has a number, or an ended search
// at a NaN f, is a failure instead: infocode -9, task and the counters as
// they were, and x to be restored by the caller. With a pool the trial
// point is placed over fixed ranges, the same bits.
void line_search(const BoxView& box, DVec x, double f, CDVec g, CDVec dir, DVec rbuf, DVec xprev,
                 CDVec gcp, int niter, bool allboxed, bool hasbounds, LineSearchState& s,
                 parallel::Pool* pool);

}  // namespace kestrin
