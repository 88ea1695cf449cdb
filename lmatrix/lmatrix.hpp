// Correction storage updates, the middle matrix and its product, and the
// reduced-space matrix K of the subspace step.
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
// theta) in the same pass.
void add_correction_pair(DMat smat, DMat ymat, DMat sty, DMat sts, const NewPair& pair,
                         int& inewest, int nupdt, int& ncorr, int& ioldest, double& theta,
                         double ys, double dirsq);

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

// The subspace step's first sums W'Z r over the free variables, formed in a
// pass that already reads the pairs' free rows: without bounds r = -g is
// known before K, and the pass forming K's new row carries them; with bounds
// the pass forming r itself does. Each sum keeps its own order over the free
// variables, so the bits are those of the subspace step's own pass. By the
// pairs' age j (1..ncorr), r(k) the reduced gradient at free position k:
//   ysum(j) = sum over k of y(freelist(k), col_j) * r(k),   ssum(j) with s.
struct FreeGradientSums {
  CDVec g;  // the gradient, for r = -g without bounds
  DVec ysum;
  DVec ssum;
  bool formed = false;  // set by the pass that formed them
};

// formk_: brings kparts up to date and forms and factors K in kmat (both
// 2m x 2m, leading dimension 2m). Returns 0, INFO_KMAT_FIRST (-1) or
// INFO_KMAT_SECOND (-2). With `sums`, the new pair's pass also forms them.
int form_reduced_matrix(const FreeSetChange& sets, int nupdt, bool updflag, DMat kmat, DMat kparts,
                        const PairStore& pairs, FreeGradientSums* sums = nullptr);

// formk_'s two halves. The first brings kparts up to date for the current
// free and active sets: the shift when the oldest pair was dropped, the new
// pair's row and column, and the corrections of the older entries for the
// variables that entered or left the free set. The second forms K from
// kparts and the diagonal of S'Y and factors it in kmat.
void update_reduced_parts(const FreeSetChange& sets, int nupdt, bool updflag, DMat kparts,
                          const PairStore& pairs, FreeGradientSums* sums = nullptr);
int factor_reduced_matrix(DMat kmat, CDMat kparts, const PairStore& pairs);

}  // namespace kestrin
