// dcsrch_: the step search for a step with sufficient decrease and curvature,
// by reverse communication through searchtask.
#include <cmath>

#include "base/codes.hpp"
#include "base/minmax.hpp"
#include "kestrin_module.h"
#include "linesearch/linesearch.hpp"

namespace kestrin {

namespace {

constexpr double kFirstRangeFactor = 4.0;  // first stephigh, and the extrapolation
constexpr double kLowRangeFactor = 1.1;
constexpr double kBisectWidth = 0.66;  // of the interval width two bracketed steps back
constexpr double kBisect = 0.5;

// The search's memory between calls, held in searchint and searchreal.
struct SearchMemory {
  bool bracketed = false;  // a minimizer lies between stepbest and stepother
  int phase = kPhaseAuxiliary;
  double gdzero = 0.0;   // derivative at step 0
  double gdslope = 0.0;  // decreasetol * gdzero
  double gdbest = 0.0;
  double gdother = 0.0;
  double fzero = 0.0;  // f at step 0
  double fbest = 0.0;
  double fother = 0.0;
  double stepbest = 0.0;  // step with the lowest f so far
  double stepother = 0.0;
  double steplow = 0.0;  // range for the next trial step
  double stephigh = 0.0;
  double span = 0.0;     // interval width after the latest bracketed step
  double spanold = 0.0;  // the width one bracketed step earlier

  static SearchMemory load(CIVec searchint, CDVec searchreal) {
    SearchMemory s;
    // Only the value the search itself writes for true counts as true.
    s.bracketed = searchint(SEARCH_BRACKETED) == to_logical(true);
    s.phase = searchint(SEARCH_PHASE);
    s.gdzero = searchreal(R_GDZERO);
    s.gdslope = searchreal(R_GDSLOPE);
    s.gdbest = searchreal(R_GDBEST);
    s.gdother = searchreal(R_GDOTHER);
    s.fzero = searchreal(R_FZERO);
    s.fbest = searchreal(R_FBEST);
    s.fother = searchreal(R_FOTHER);
    s.stepbest = searchreal(R_STEPBEST);
    s.stepother = searchreal(R_STEPOTHER);
    s.steplow = searchreal(R_STEPLOW);
    s.stephigh = searchreal(R_STEPHIGH);
    s.span = searchreal(R_SPAN);
    s.spanold = searchreal(R_SPANOLD);
    return s;
  }

  void store(IVec searchint, DVec searchreal) const {
    searchint(SEARCH_BRACKETED) = to_logical(bracketed);
    searchint(SEARCH_PHASE) = phase;
    searchreal(R_GDZERO) = gdzero;
    searchreal(R_GDSLOPE) = gdslope;
    searchreal(R_GDBEST) = gdbest;
    searchreal(R_GDOTHER) = gdother;
    searchreal(R_FZERO) = fzero;
    searchreal(R_FBEST) = fbest;
    searchreal(R_FOTHER) = fother;
    searchreal(R_STEPBEST) = stepbest;
    searchreal(R_STEPOTHER) = stepother;
    searchreal(R_STEPLOW) = steplow;
    searchreal(R_STEPHIGH) = stephigh;
    searchreal(R_SPAN) = span;
    searchreal(R_SPANOLD) = spanold;
  }
};

// The start checks, in this order; a later failure overwrites an earlier one.
void check_start(double gd, double steplen, const StepSearchTolerances& tol, int& searchtask) {
  if (steplen < tol.minstep) searchtask = TASK_ERR_STEP_BELOW_MIN;
  if (steplen > tol.maxstep) searchtask = TASK_ERR_STEP_ABOVE_MAX;
  if (gd >= 0.0) searchtask = TASK_ERR_ASCENT;
  if (tol.decreasetol < 0.0) searchtask = TASK_ERR_DECREASE_TOL;
  if (tol.curvaturetol < 0.0) searchtask = TASK_ERR_CURVATURE_TOL;
  if (tol.widthtol < 0.0) searchtask = TASK_ERR_WIDTH_TOL;
  if (tol.minstep < 0.0) searchtask = TASK_ERR_MIN_STEP_NEGATIVE;
  if (tol.maxstep < tol.minstep) searchtask = TASK_ERR_STEP_LIMITS;
}

void start_search(double f, double gd, double steplen, const StepSearchTolerances& tol,
                  int& searchtask, IVec searchint, DVec searchreal) {
  check_start(gd, steplen, tol, searchtask);
  // An argument error leaves the saved arrays and the step as they were.
  if (is_error(searchtask)) return;

  SearchMemory s;
  s.bracketed = false;
  s.phase = kPhaseAuxiliary;
  s.fzero = f;
  s.gdzero = gd;
  s.gdslope = tol.decreasetol * s.gdzero;
  s.span = tol.maxstep - tol.minstep;
  s.spanold = s.span + s.span;
  s.stepbest = 0.0;
  s.stepother = 0.0;
  s.fbest = s.fzero;
  s.fother = s.fzero;
  s.gdbest = s.gdzero;
  s.gdother = s.gdzero;
  s.steplow = 0.0;
  s.stephigh = steplen + kFirstRangeFactor * steplen;
  searchtask = TASK_STEP_EVALUATE;
  s.store(searchint, searchreal);
}

// The tests at a freshly evaluated step, in this order; a later one that
// holds overwrites an earlier one.
void check_step(double f, double gd, double steplen, double fline, const SearchMemory& s,
                const StepSearchTolerances& tol, int& searchtask) {
  if (s.bracketed && (steplen <= s.steplow || steplen >= s.stephigh)) {
    searchtask = TASK_WARN_ROUNDING;
  }
  if (s.bracketed && s.stephigh - s.steplow <= tol.widthtol * s.stephigh) {
    searchtask = TASK_WARN_INTERVAL;
  }
  if (steplen == tol.maxstep && f <= fline && gd <= s.gdslope) {
    searchtask = TASK_WARN_STEP_AT_MAX;
  }
  if (steplen == tol.minstep && (f > fline || gd >= s.gdslope)) {
    searchtask = TASK_WARN_STEP_AT_MIN;
  }
  if (f <= fline && std::fabs(gd) <= tol.curvaturetol * (-s.gdzero)) {
    searchtask = TASK_STEP_CONVERGED;
  }
}

// New interval and trial step from the safeguarded step. While the auxiliary
// phase lasts and the step lowered f without sufficient decrease, the step
// works on psi(s) = f(s) - s * gdslope and its derivative instead of f.
void update_interval(double f, double gd, double fline, double& steplen, SearchMemory& s) {
  int bracketed = to_logical(s.bracketed);
  if (s.phase == kPhaseAuxiliary && f <= s.fbest && f > fline) {
    double psibest = s.fbest - s.stepbest * s.gdslope;
    double dpsibest = s.gdbest - s.gdslope;
    double psiother = s.fother - s.stepother * s.gdslope;
    double dpsiother = s.gdother - s.gdslope;
    const double psitry = f - steplen * s.gdslope;
    const double dpsitry = gd - s.gdslope;
    safeguarded_step(s.stepbest, psibest, dpsibest, s.stepother, psiother, dpsiother, steplen,
                     psitry, dpsitry, bracketed, s.steplow, s.stephigh);
    s.fbest = psibest + s.stepbest * s.gdslope;
    s.fother = psiother + s.stepother * s.gdslope;
    s.gdbest = dpsibest + s.gdslope;
    s.gdother = dpsiother + s.gdslope;
  } else {
    safeguarded_step(s.stepbest, s.fbest, s.gdbest, s.stepother, s.fother, s.gdother, steplen, f,
                     gd, bracketed, s.steplow, s.stephigh);
  }
  s.bracketed = to_bool(bracketed);
}

void continue_search(double f, double gd, double& steplen, const StepSearchTolerances& tol,
                     int& searchtask, IVec searchint, DVec searchreal) {
  SearchMemory s = SearchMemory::load(searchint, searchreal);
  const double fline = s.fzero + steplen * s.gdslope;
  if (s.phase == kPhaseAuxiliary && f <= fline && gd >= 0.0) s.phase = kPhaseDirect;

  check_step(f, gd, steplen, fline, s, tol, searchtask);
  if (search_ended(searchtask)) {
    s.store(searchint, searchreal);
    return;
  }

  update_interval(f, gd, fline, steplen, s);

  // When the bracket has not shrunk enough over two bracketed steps, bisect.
  if (s.bracketed) {
    if (std::fabs(s.stepother - s.stepbest) >= kBisectWidth * s.spanold) {
      steplen = s.stepbest + kBisect * (s.stepother - s.stepbest);
    }
    s.spanold = s.span;
    s.span = std::fabs(s.stepother - s.stepbest);
  }

  if (s.bracketed) {
    s.steplow = min_in_order(s.stepbest, s.stepother);
    s.stephigh = max_in_order(s.stepbest, s.stepother);
  } else {
    s.steplow = steplen + kLowRangeFactor * (steplen - s.stepbest);
    s.stephigh = steplen + kFirstRangeFactor * (steplen - s.stepbest);
  }

  // A step that is not a number falls back to minstep.
  if (std::isnan(steplen) || tol.minstep > steplen) steplen = tol.minstep;
  steplen = min_in_order(steplen, tol.maxstep);

  // No further progress is possible inside the bracket: offer the best step
  // once more.
  if (s.bracketed && (steplen <= s.steplow || steplen >= s.stephigh ||
                      s.stephigh - s.steplow <= tol.widthtol * s.stephigh)) {
    steplen = s.stepbest;
  }

  searchtask = TASK_STEP_EVALUATE;
  s.store(searchint, searchreal);
}

}  // namespace

void step_search(double f, double gd, double& steplen, const StepSearchTolerances& tol,
                 int& searchtask, IVec searchint, DVec searchreal) {
  if (searchtask == TASK_START) {
    start_search(f, gd, steplen, tol, searchtask, searchint, searchreal);
  } else {
    continue_search(f, gd, steplen, tol, searchtask, searchint, searchreal);
  }
}

}  // namespace kestrin

extern "C" void dcsrch_(const double* f, const double* gd, double* steplen,
                        const double* decreasetol, const double* curvaturetol,
                        const double* widthtol, const double* minstep, const double* maxstep,
                        int* searchtask, int* searchint, double* searchreal) {
  const kestrin::StepSearchTolerances tol{*decreasetol, *curvaturetol, *widthtol, *minstep,
                                          *maxstep};
  kestrin::step_search(*f, *gd, *steplen, tol, *searchtask,
                       kestrin::IVec(searchint, kestrin::kSearchIntSize),
                       kestrin::DVec(searchreal, kestrin::kSearchRealSize));
}
