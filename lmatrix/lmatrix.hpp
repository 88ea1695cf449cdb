// Correction storage updates, the middle matrix and its product, and the
// free-set change that the reduced-space matrix K of the subspace step
// follows (lmatrix/reduced_matrix.hpp).
#pragma once

#include "base/views.hpp"
#include "lmatrix/pairs.hpp"

namespace kestrin {

// matupd_: stores the new pair (snew, ynew) in the circular storage, updates
// theta, ncorr, ioldest, inewest and the age-ordered S'Y and S'S.
// smat, ymat: n x m; sty, sts: m x m.
void add_correction_pair(DMat smat, DMat ymat, DMat sty, DMat sts, CDVec snew, CDVec ynew,
                         int& inewest, int nupdt, int& ncorr, int& ioldest, double& theta,
                         double yty, double ys, double steplen, double dirsq);

// The pair the main iteration adds after a line search that moved from x0 to
// x0 + steplen * dir: s = steplen * dir (dir itself for a unit step) and
// y = g - gstart, the gradients at the end and the start of the search.
struct NewPair {
  CDVec dir;
  double steplen = 1.0;
  CDVec g;
  CDVec gstart;
};

// matupd_ for that pair: s and y are formed as they are stored, y'y (for
// theta) in the same pass. With `sums` (a problem without bounds) the passes
// also form the new pair's sums over every variable (NewPairSums) and set
// sums->count to ncorr; up to kNewPairSumsMax pairs, else count is 0.
void add_correction_pair(DMat smat, DMat ymat, DMat sty, DMat sts, const NewPair& pair,
                         int& inewest, int nupdt, int& ncorr, int& ioldest, double& theta,
                         double ys, double dirsq, NewPairSums* sums = nullptr);

// formt_: forms the upper triangle of T = theta*S'S + L*D^-1*L' in tfac and
// factors it. Returns 0, or INFO_TFAC (-3) when T is not positive definite.
int factor_middle_matrix(DMat tfac, CDMat sty, CDMat sts, int ncorr, double theta);

// bmv_: prod = M * vin over 2*ncorr entries. With ncorr = 0 nothing is
// written, ierr included; otherwise ierr is the status of the solves.
void middle_product(CDMat sty, CDMat tfac, int ncorr, CDVec vin, DVec prod, int& ierr);

// Free and active sets with their change since the previous iteration, as
// left by the free-set bookkeeping.
struct FreeSetChange {
  int nfreev = 0;   // free variables are freelist(1..nfreev)
  CIVec freelist;   // n entries
  int nentv = 0;    // entering variables are chglist(1..nentv)
  int lvstart = 0;  // leaving variables are chglist(lvstart..n)
  CIVec chglist;    // n entries
};

}  // namespace kestrin
