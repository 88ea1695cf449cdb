// The reduced-space matrix K of the subspace step, kept up to date as the
// free set changes, and the sums the subspace step can take from its passes.
#pragma once

#include "base/views.hpp"
#include "lmatrix/lmatrix.hpp"
#include "lmatrix/pair_groups.hpp"
#include "lmatrix/pairs.hpp"
#include "parallel/dispatch.hpp"

namespace kestrin {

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

// K's new row and column over the free variables, by the pairs' age j
// (1..ncorr, all pairs in one group): yy(j) = sum over the free variables v of
// y(v, new) * y(v, col_j), sy(j) the same with s(v, col_j), in free-list
// order from +0. The reduced gradient's pass reads those rows too and can
// form them instead of a pass of K's own.
inline constexpr int kDeferredRowPairs = kPairGroup;
struct NewPairFreeSums {
  double yy[kDeferredRowPairs] = {};
  double sy[kDeferredRowPairs] = {};
  bool formed = false;  // set by the pass that formed them
};

// formk_ in two steps, with the new pair's free sums (updflag) left to
// another pass in between: the first brings kparts up to date except for
// K's new row and column over the free variables; the second writes them,
// from `row` when formed and otherwise from a pass of its own, and forms and
// factors K as form_reduced_matrix does. Requires ncorr <= kDeferredRowPairs.
void update_reduced_parts_but_free_row(const FreeSetChange& sets, int nupdt, bool updflag,
                                       DMat kparts, const PairStore& pairs,
                                       parallel::Level level = parallel::Level::kBaseline);
int finish_reduced_matrix(const FreeSetChange& sets, DMat kmat, DMat kparts, const PairStore& pairs,
                          const NewPairFreeSums& row,
                          parallel::Level level = parallel::Level::kBaseline);

// formk_: brings kparts up to date and forms and factors K in kmat (both
// 2m x 2m, leading dimension 2m). `level` is the width of the new pair's
// sums over the free and active variables (the same bits at every level). Returns 0,
// INFO_KMAT_FIRST (-1) or INFO_KMAT_SECOND (-2).
int form_reduced_matrix(const FreeSetChange& sets, int nupdt, bool updflag, DMat kmat, DMat kparts,
                        const PairStore& pairs, parallel::Level level = parallel::Level::kBaseline);

// The same for the subspace phase without bounds: the new pair's pass (with
// updflag) also forms `sums` for r = -g and marks them formed.
int form_reduced_matrix(const FreeSetChange& sets, int nupdt, bool updflag, DMat kmat, DMat kparts,
                        const PairStore& pairs, FreeGradientSums& sums,
                        parallel::Level level = parallel::Level::kBaseline);

// formk_'s two halves. The first brings kparts up to date for the current
// free and active sets: the shift when the oldest pair was dropped, the new
// pair's row and column, and the corrections of the older entries for the
// variables that entered or left the free set. The second forms K from
// kparts and the diagonal of S'Y and factors it in kmat.
void update_reduced_parts(const FreeSetChange& sets, int nupdt, bool updflag, DMat kparts,
                          const PairStore& pairs,
                          parallel::Level level = parallel::Level::kBaseline);
int factor_reduced_matrix(DMat kmat, CDMat kparts, const PairStore& pairs);

}  // namespace kestrin
