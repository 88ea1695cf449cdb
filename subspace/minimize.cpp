// The subspace phase of an iteration: K, the reduced gradient, the subspace
// step and the search direction, with the passes of these steps that read
// the same data fused here, behind one entry point.

#include "base/codes.hpp"
#include "kernels/level1.hpp"
#include "lmatrix/lmatrix.hpp"
#include "lmatrix/reduced_matrix.hpp"
#include "parallel/split.hpp"
#include "subspace/steps.hpp"
#include "subspace/subspace.hpp"

namespace kestrin {

namespace {

// Pairs up to which the subspace step's first sums ride along another pass
// (their buffer is on the stack); beyond, the step makes its own.
constexpr int kFusedPairs = 64;

// dir = gcp - x over all variables, in fixed ranges with a pool.
void form_direction(CDVec x, CDVec gcp, DVec dir, parallel::Pool* pool) {
  const int n = x.size();
  parallel::for_ranges(pool, n, parallel::part_count(pool, n), [&](int, parallel::Range r) {
    for (int i = r.first; i <= r.last; ++i) dir(i) = gcp(i) - x(i);
  });
}

}  // namespace

SubspaceOutcome subspace_minimization(const BoxView& box, const FreeSetChange& sets, int nupdt,
                                      bool updflag, bool rebuildk, const PairStore& pairs, CDVec x,
                                      CDVec g, DVec gcp, const SubspaceWork& work, bool hasbounds,
                                      int& stepkind, int verbosity, int& infocode,
                                      parallel::Pool* pool) {
  const int n = box.n;
  // The width of K's sums over the variables (the pool's; the baseline's
  // without one).
  const parallel::Level level = parallel::level_of(pool);
  if (sets.nfreev == 0) {
    // No subspace step, so K is not needed; but the next iteration measures
    // its changes of the free set against this one, so kparts must follow
    // this free set (and take in a pair just added) all the same.
    if (rebuildk) update_reduced_parts(sets, nupdt, updflag, work.kparts, pairs, level);
    if (!hasbounds) level1::copy(n, x.data(), gcp.data());
    form_direction(x, gcp, work.dir, pool);
    return SubspaceOutcome::kStepped;
  }

  // The subspace step's first sums W'Z r ride along a pass that reads the
  // free rows of the pairs anyway, so that the step reads the correction
  // storage once instead of twice: without bounds the pass forming K's new
  // row (r = -g is known then), with bounds the pass forming r.
  double fused_buf[2 * kFusedPairs];
  const bool fuse = pairs.ncorr <= kFusedPairs;
  FreeGradientSums fused{g, DVec(fused_buf, fuse ? pairs.ncorr : 0),
                         DVec(fused_buf + kFusedPairs, fuse ? pairs.ncorr : 0)};
  // With bounds and a new pair, K's new row over the free variables rides
  // along the reduced gradient's pass too, which reads those rows of the
  // pairs: K is finished after that pass (which does not read K), and a
  // failure of K still comes before one of the reduced gradient.
  const bool k_row_with_gradient =
      rebuildk && updflag && hasbounds && pairs.ncorr <= kDeferredRowPairs;
  if (k_row_with_gradient) {
    update_reduced_parts_but_free_row(sets, nupdt, updflag, work.kparts, pairs, level);
  } else if (rebuildk) {
    infocode =
        fuse && !hasbounds
            ? form_reduced_matrix(sets, nupdt, updflag, work.kmat, work.kparts, pairs, fused, level)
            : form_reduced_matrix(sets, nupdt, updflag, work.kmat, work.kparts, pairs, level);
  }
  if (infocode != INFO_OK) return SubspaceOutcome::kReducedMatrixFailed;

  if (!hasbounds && sets.nfreev == n && fused.formed) {
    // Without bounds, once K's pass has formed W'Z r, the reduced gradient
    // (-g) is not stored, and the step's last pass places the Cauchy point x
    // in gcp as it moves it and forms dir.
    subspace_step(box, sets.nfreev, sets.freelist, gcp, work.rgrad, work.gcpsave, pairs, x, g,
                  stepkind, work.scratch, work.kmat, verbosity, infocode, fused,
                  UnboundedShortcut{g, work.dir}, pool);
    return infocode != INFO_OK ? SubspaceOutcome::kSingular : SubspaceOutcome::kStepped;
  }

  // Without bounds the Cauchy point is x.
  if (!hasbounds) level1::copy(n, x.data(), gcp.data());
  if (k_row_with_gradient) {
    NewPairFreeSums row;
    int gradient_info = INFO_OK;
    reduced_gradient(x, g, pairs, gcp, work.rgrad, work.cvec, work.scratch, sets.freelist,
                     sets.nfreev, hasbounds, gradient_info, fused, row, pool);
    infocode = finish_reduced_matrix(sets, work.kmat, work.kparts, pairs, row, level);
    if (infocode != INFO_OK) return SubspaceOutcome::kReducedMatrixFailed;
    infocode = gradient_info;
  } else if (fuse && hasbounds) {
    reduced_gradient(x, g, pairs, gcp, work.rgrad, work.cvec, work.scratch, sets.freelist,
                     sets.nfreev, hasbounds, infocode, fused, pool);
  } else {
    reduced_gradient(x, g, pairs, gcp, work.rgrad, work.cvec, work.scratch, sets.freelist,
                     sets.nfreev, hasbounds, infocode, pool);
  }
  if (infocode != INFO_OK) return SubspaceOutcome::kSingular;
  // W'Z r from the sums when a pass formed them, else the step's own pass.
  subspace_step(box, sets.nfreev, sets.freelist, gcp, work.rgrad, work.gcpsave, pairs, x, g,
                stepkind, work.scratch, work.kmat, verbosity, infocode, fused, pool);
  if (infocode != INFO_OK) return SubspaceOutcome::kSingular;
  form_direction(x, gcp, work.dir, pool);
  return SubspaceOutcome::kStepped;
}

}  // namespace kestrin
