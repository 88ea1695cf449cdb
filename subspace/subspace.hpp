// The free set at the Cauchy point, the reduced gradient and the subspace
// step over the free variables.
#pragma once

#include "base/box.hpp"
#include "base/views.hpp"
#include "lmatrix/lmatrix.hpp"
#include "lmatrix/pairs.hpp"

namespace kestrin {

// freev_: rebuilds freelist and nfreev from varstat and records in chglist the
// variables that entered (1..nentv) and left (lvstart..n) the free set.
// Returns rebuildk as the ABI writes it: 1, or the value of updflag.
int update_free_set(int n, int& nfreev, IVec freelist, int& nentv, int& lvstart, IVec chglist,
                    CIVec varstat, int updflag, bool hasbounds, int verbosity, int niter);

// cmprlb_: rgrad = -Z'(B (gcp - x) + g), from cvec = W'(gcp - x) as the
// Cauchy search leaves it; M*cvec goes to mcvec (2k entries of each).
// ierr becomes INFO_SINGULAR (-8) when the middle-matrix product fails.
// With `sums` and all pairs in one group (ncorr <= 5), the pass forming
// rgrad also forms the subspace step's W'Z r (FreeGradientSums, r = rgrad).
void reduced_gradient(CDVec x, CDVec g, const PairStore& pairs, CDVec gcp, DVec rgrad, CDVec cvec,
                      DVec mcvec, CIVec freelist, int nfreev, bool hasbounds, int& ierr,
                      FreeGradientSums* sums = nullptr);

// The shortcut of an iteration without bounds once pairs exist: every
// variable is free (freelist = 1..n), the Cauchy point is x, and the reduced
// gradient would be r = -g. The reduced gradient's pass is not made: the
// subspace step starts its entries from -g(i) where it would read rgrad(i),
// and its last pass moves x(v) itself (gcp is not read), stores the point in
// gcp and the search direction dir(v) = gcp(v) - x(v). Without bounds there
// is no backtracking, and gcpsave, scratch of the step kept for it, is not
// written.
// That pass does not store d in rgrad, which nothing reads afterwards in an
// iteration without bounds (the line search's start overwrites it before the
// call returns).
struct UnboundedShortcut {
  CDVec g;
  DVec dir;
};

// subsm_: moves the free variables of gcp by the subspace Newton direction,
// projects into the box, and backtracks when the projection spoils descent.
// pairs.sty and pairs.tfac are not used. kmat holds the factor of K. With
// `known` (formed), W'Z r is taken from there instead of a pass of its own;
// `shortcut` requires `known` formed.
void subspace_step(const BoxView& box, int nfreev, CIVec freelist, DVec gcp, DVec rgrad,
                   DVec gcpsave, const PairStore& pairs, CDVec x, CDVec g, int& stepkind, DVec wvec,
                   CDMat kmat, int verbosity, int& ierr, const FreeGradientSums* known = nullptr,
                   const UnboundedShortcut* shortcut = nullptr);

// The pieces of the workspace the subspace phase works in.
struct SubspaceWork {
  DMat kmat, kparts;  // 2m x 2m
  DVec rgrad;         // n: the reduced gradient, then the step d
  DVec gcpsave;       // n
  CDVec cvec;         // 2m: W'(gcp - x) as the Cauchy search leaves it
  DVec scratch;       // 2m: M*cvec, then W'Z r
  DVec dir;           // n: the search direction on return
};

enum class SubspaceOutcome {
  kStepped,              // dir = gcp - x, gcp the subspace minimizer when a step was made
  kReducedMatrixFailed,  // K was not positive definite (infocode INFO_KMAT_*)
  kSingular,             // a triangular system of the middle matrix or of K was singular
};

// The subspace phase of an iteration with stored pairs, after the Cauchy
// search and the free set: K brought up to date and factored when rebuildk
// (formk_; with no free variable only its inner-product blocks), the
// reduced gradient (cmprlb_), the subspace step (subsm_) from gcp, and the
// search direction. The passes of these steps that read the same rows are
// fused here; every result is that of the steps taken one by one. Without
// bounds the Cauchy point is x and gcp is not read: the phase places it in
// gcp (moved by the step). After a failure the iteration starts again with
// an emptied memory, whose Cauchy search rewrites gcp, dir and rgrad before
// anything reads them, so the phase leaves them as they happen to be. infocode
// comes in as the iteration has it (the caller's code is kept unless a step
// writes it).
SubspaceOutcome subspace_minimization(const BoxView& box, const FreeSetChange& sets, int nupdt,
                                      bool updflag, bool rebuildk, const PairStore& pairs, CDVec x,
                                      CDVec g, DVec gcp, const SubspaceWork& work, bool hasbounds,
                                      int& stepkind, int verbosity, int& infocode);

}  // namespace kestrin
