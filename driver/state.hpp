// The main iteration's saved state: one field per named slot of the caller's
// lstate (4 logicals), istate (slots 22..44 as handed to the main iteration)
// and dstate (29 doubles). Loaded and stored in exactly one place each.
#pragma once

#include "base/views.hpp"
#include "driver/slots.hpp"

namespace kestrin {

struct SavedState {
  // lstate
  bool projected = false;  // the start point had to be moved into the box
  bool hasbounds = false;  // at least one variable has a bound
  bool allboxed = true;    // every variable has both bounds
  bool updflag = false;    // a correction pair was added in the latest iteration

  // istate
  int nsegtot = 0;    // segments explored by all Cauchy searches
  int constant8 = 8;  // slot 24: written by a start call, read by nobody
  int iback = 0;      // evaluations of the current line search minus one
  int nskipped = 0;   // pairs rejected by the curvature test
  int ioldest = 1;    // column of the oldest stored pair
  int ncorr = 0;      // number of stored pairs
  int inewest = 0;    // column of the newest stored pair
  int niter = 0;      // completed iterations
  int nupdt = 0;      // pairs added since the start or the last reset
  int npiece = 0;     // segments explored by the latest Cauchy search
  int nevals = 0;     // evaluations of f and g
  int infocode = 0;   // information code
  int nlsevals = 0;   // evaluations requested by the current line search
  int stepkind = 0;   // StepKind: what the subspace step did
  int nfreev = 0;     // free variables at the Cauchy point
  int nactive = 0;    // active variables at the Cauchy point
  int lvstart = 0;    // position in chglist of the first leaving variable
  int nentv = 0;      // variables that entered the free set

  // dstate
  double theta = 1.0;      // scaling of the limited-memory matrix
  double fprev = 0.0;      // f where the current line search began
  double reltol = 0.0;     // factr * macheps
  double dirnorm = 0.0;    // Euclidean norm of the search direction
  double macheps = 0.0;    // 2^-52
  double gd = 0.0;         // directional derivative at the trial point
  double steplimit = 0.0;  // largest step of the current line search
  double subgnorm = 0.0;   // infinity norm of the projected gradient
  double steplen = 0.0;    // current step length
  double gdstart = 0.0;    // directional derivative at the start of the search
  double dirsq = 0.0;      // squared norm of the search direction

  // The caller's arrays: lstate(1..4); istate as the main iteration sees it,
  // element 1 being slot 22; dstate(1..29).
  static SavedState load(const int* lstate, const int* istate_from22, const double* dstate);
  // The same into this object, field by field (no whole-object copy, whose
  // wide loads of fields just stored narrow stall the store buffer).
  void load_from(const int* lstate, const int* istate_from22, const double* dstate);
  void store(int* lstate, int* istate_from22, double* dstate) const;
};

}  // namespace kestrin
