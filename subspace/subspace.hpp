// The free set at the Cauchy point, and the subspace phase over the free
// variables: the reduced-space matrix, the reduced gradient and the subspace
// step (subspace/steps.hpp) behind one entry point.
#pragma once

#include "base/box.hpp"
#include "base/views.hpp"
#include "lmatrix/lmatrix.hpp"
#include "lmatrix/pairs.hpp"
#include "parallel/pool.hpp"

namespace kestrin {

// freev_: rebuilds freelist and nfreev from varstat and records in chglist the
// variables that entered (1..nentv) and left (lvstart..n) the free set.
// Returns rebuildk as the ABI writes it: 1, or the value of updflag.
int update_free_set(int n, int& nfreev, IVec freelist, int& nentv, int& lvstart, IVec chglist,
                    CIVec varstat, int updflag, bool hasbounds, int verbosity, int niter);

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
// writes it). A pool, when lent, splits the elementwise passes over fixed
// ranges; every result is the same.
SubspaceOutcome subspace_minimization(const BoxView& box, const FreeSetChange& sets, int nupdt,
                                      bool updflag, bool rebuildk, const PairStore& pairs, CDVec x,
                                      CDVec g, DVec gcp, const SubspaceWork& work, bool hasbounds,
                                      int& stepkind, int verbosity, int& infocode,
                                      parallel::Pool* pool = nullptr);

}  // namespace kestrin
