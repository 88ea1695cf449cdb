// The steps of the subspace phase (subspace_minimization), each also callable
// on its own: the reduced gradient and the subspace step, with the variants
// that take or form the sums another step's pass can carry.
#pragma once

#include "base/box.hpp"
#include "base/views.hpp"
#include "lmatrix/pairs.hpp"
#include "lmatrix/reduced_matrix.hpp"
#include "parallel/pool.hpp"

namespace kestrin {

// cmprlb_: rgrad = -Z'(B (gcp - x) + g), from cvec = W'(gcp - x) as the
// Cauchy search leaves it; M*cvec goes to mcvec (2k entries of each).
// ierr becomes INFO_SINGULAR (-8) when the middle-matrix product fails.
// With a pool the entries go over fixed ranges of free positions and the
// sums of the forms below are whole chains per thread, the same bits.
void reduced_gradient(CDVec x, CDVec g, const PairStore& pairs, CDVec gcp, DVec rgrad, CDVec cvec,
                      DVec mcvec, CIVec freelist, int nfreev, bool hasbounds, int& ierr,
                      parallel::Pool* pool = nullptr);

// The same, where with all pairs in one group (ncorr <= 5) the pass forming
// rgrad also forms the subspace step's W'Z r in `sums` (r = rgrad) and marks
// them formed.
void reduced_gradient(CDVec x, CDVec g, const PairStore& pairs, CDVec gcp, DVec rgrad, CDVec cvec,
                      DVec mcvec, CIVec freelist, int nfreev, bool hasbounds, int& ierr,
                      FreeGradientSums& sums, parallel::Pool* pool = nullptr);

// The same, where that pass also forms K's new row and column over the free
// variables in `row` (the newest pair is K's new one) and marks it formed.
void reduced_gradient(CDVec x, CDVec g, const PairStore& pairs, CDVec gcp, DVec rgrad, CDVec cvec,
                      DVec mcvec, CIVec freelist, int nfreev, bool hasbounds, int& ierr,
                      FreeGradientSums& sums, NewPairFreeSums& row, parallel::Pool* pool = nullptr);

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
// With a pool, the pass over the free variables goes in fixed ranges of
// free positions (every entry is its own chain), the same bits.
// pairs.sty and pairs.tfac are not used. kmat holds the factor of K.
void subspace_step(const BoxView& box, int nfreev, CIVec freelist, DVec gcp, DVec rgrad,
                   DVec gcpsave, const PairStore& pairs, CDVec x, CDVec g, int& stepkind, DVec wvec,
                   CDMat kmat, int verbosity, int& ierr, parallel::Pool* pool = nullptr);

// The same, with W'Z r taken from `known` when another pass formed it
// instead of a pass of its own.
void subspace_step(const BoxView& box, int nfreev, CIVec freelist, DVec gcp, DVec rgrad,
                   DVec gcpsave, const PairStore& pairs, CDVec x, CDVec g, int& stepkind, DVec wvec,
                   CDMat kmat, int verbosity, int& ierr, const FreeGradientSums& known,
                   parallel::Pool* pool = nullptr);

// The same in the shortcut without bounds, `known` formed.
void subspace_step(const BoxView& box, int nfreev, CIVec freelist, DVec gcp, DVec rgrad,
                   DVec gcpsave, const PairStore& pairs, CDVec x, CDVec g, int& stepkind, DVec wvec,
                   CDMat kmat, int verbosity, int& ierr, const FreeGradientSums& known,
                   const UnboundedShortcut& shortcut, parallel::Pool* pool = nullptr);

}  // namespace kestrin
