// The reduced-space matrix of the subspace step,
//   K = [ -D - Y'ZZ'Y/theta , L_a' - R_z' ; L_a - R_z , theta*S'AA'S ],
// formed from inner products over the free (Z) and active (A) variables that
// kparts carries from call to call, and factored as K = U'*diag(-I, I)*U.
//
// kparts (leading dimension 2m, pairs by age):
//   (i, j),     j <= i : y_i'ZZ'y_j
//   (m+i, m+j), j <= i : s_i'AA's_j
//   (m+i, j),   i >  j : s_i'AA'y_j   (L_a)
//   (m+i, j),   i <= j : s_i'ZZ'y_j   (R_z)
// Only the new pair's row and column are summed over the whole free or
// active set; older entries are corrected by the variables that entered or
// left the free set since the previous call.

#include "driver/codes.hpp"
#include "kernels/blas.hpp"
#include "kernels/kernels.hpp"
#include "kestrin.h"
#include "lmatrix/lmatrix.hpp"
#include "lmatrix/pairs.hpp"

namespace kestrin {

namespace {

// Positions first..last of an index list (free list or change list).
struct IndexRange {
  CIVec list;
  int first;
  int last;
};

// Sum over the listed variables v of a(v, ca) * b(v, cb), in list order.
double dot_over(const IndexRange& r, CDMat a, int ca, CDMat b, int cb) {
  double sum = 0.0;
  for (int k = r.first; k <= r.last; ++k) {
    const int v = r.list(k);
    sum = sum + a(v, ca) * b(v, cb);
  }
  return sum;
}

// The oldest pair was dropped by the last update: every maintained block
// moves one place up and to the left, column jy taking column jy + 1 before
// that column is itself overwritten.
void shift_blocks(DMat kparts, int m) {
  for (int jy = 1; jy <= m - 1; ++jy) {
    blas::copy(m - jy, kparts.at(jy + 1, jy + 1), kparts.at(jy, jy));
    blas::copy(m - jy, kparts.at(m + jy + 1, m + jy + 1), kparts.at(m + jy, m + jy));
    blas::copy(m - 1, kparts.at(m + 2, jy + 1), kparts.at(m + 1, jy));
  }
}

}  // namespace

int form_reduced_matrix(const FreeSetChange& sets, int nupdt, bool updflag, DMat kmat, DMat kparts,
                        const PairStore& pairs) {
  const int n = pairs.n;
  const int m = pairs.m;
  const int c = pairs.ncorr;
  const double theta = pairs.theta;
  const CDMat s = pairs.smat;
  const CDMat y = pairs.ymat;
  const IndexRange free_vars{sets.freelist, 1, sets.nfreev};
  const IndexRange active_vars{sets.freelist, sets.nfreev + 1, n};
  const IndexRange entering{sets.chglist, 1, sets.nentv};
  const IndexRange leaving{sets.chglist, sets.lvstart, n};

  if (updflag && nupdt > m && m > 1) shift_blocks(kparts, m);

  // Pairs 1..older carry entries from the previous call that only need the
  // correction for the change of the free set.
  int older = c;
  if (updflag) {
    // The new pair's row and column, summed over the current sets.
    const int knew = column_of_age(pairs.ioldest, c, m);
    for (const auto [jy, kj] : pairs.by_age()) {
      kparts(c, jy) = dot_over(free_vars, y, knew, y, kj);
      kparts(m + c, m + jy) = dot_over(active_vars, s, knew, s, kj);
      kparts(m + c, jy) = dot_over(active_vars, s, knew, y, kj);
    }
    // Overwrites (m+c, c) of the row above: it ends as s_c'ZZ'y_c (R_z).
    for (const auto [i, ki] : pairs.by_age()) {
      kparts(m + i, c) = dot_over(free_vars, s, ki, y, knew);
    }
    older = c - 1;
  }
  const PairsByAge older_pairs(pairs.ioldest, older, m);

  // Diagonal blocks: a variable entering the free set moves its term from
  // S'AA'S to Y'ZZ'Y, a leaving one the other way.
  for (const auto [iy, ki] : older_pairs) {
    for (const auto [jy, kj] : PairsByAge(pairs.ioldest, iy, m)) {
      const double t1 = dot_over(entering, y, ki, y, kj);
      const double t2 = dot_over(entering, s, ki, s, kj);
      const double t3 = dot_over(leaving, y, ki, y, kj);
      const double t4 = dot_over(leaving, s, ki, s, kj);
      kparts(iy, jy) = (kparts(iy, jy) + t1) - t3;
      kparts(m + iy, m + jy) = (kparts(m + iy, m + jy) - t2) + t4;
    }
  }

  // Lower-left block: R_z (i <= jy) sums over free variables, L_a (i > jy)
  // over active ones.
  for (const auto [i, ki] : older_pairs) {
    for (const auto [jy, kj] : older_pairs) {
      const double t1 = dot_over(entering, s, ki, y, kj);
      const double t3 = dot_over(leaving, s, ki, y, kj);
      if (i <= jy) {
        kparts(m + i, jy) = (kparts(m + i, jy) + t1) - t3;
      } else {
        kparts(m + i, jy) = (kparts(m + i, jy) - t1) + t3;
      }
    }
  }

  // Upper triangle of [ D + Y'ZZ'Y/theta , -L_a' + R_z' ; . , theta*S'AA'S ];
  // the offset of the trailing block is c here against m in kparts.
  for (int iy = 1; iy <= c; ++iy) {
    for (int jy = 1; jy <= iy; ++jy) {
      kmat(jy, iy) = kparts(iy, jy) / theta;
      kmat(c + jy, c + iy) = kparts(m + iy, m + jy) * theta;
    }
    for (int jy = 1; jy <= iy - 1; ++jy) kmat(jy, c + iy) = -kparts(m + iy, jy);
    for (int jy = iy; jy <= c; ++jy) kmat(jy, c + iy) = kparts(m + iy, jy);
    kmat(iy, iy) = kmat(iy, iy) + pairs.sty(iy, iy);
  }

  // R1'R1 = D + Y'ZZ'Y/theta.
  if (cholesky_upper(kmat, c) != 0) return INFO_KMAT_FIRST;
  // E = R1'^-1 (-L_a' + R_z'), column by column in place. R1 has a positive
  // diagonal, so the solves cannot fail.
  for (int js = c + 1; js <= 2 * c; ++js) {
    triangular_solve(kmat, c, kmat.column(js).segment(1, c), kSolveUpperTransposed);
  }
  // theta*S'AA'S + E'E, upper triangle.
  for (int is = c + 1; is <= 2 * c; ++is) {
    for (int js = is; js <= 2 * c; ++js) {
      kmat(is, js) = kmat(is, js) + blas::dot(c, kmat.at(1, is), kmat.at(1, js));
    }
  }
  // R2'R2 = theta*S'AA'S + E'E.
  if (cholesky_upper(kmat.block(c + 1, c + 1), c) != 0) return INFO_KMAT_SECOND;
  return INFO_OK;
}

}  // namespace kestrin

extern "C" void formk_(const int* n, const int* nfreev, const int* freelist, const int* nentv,
                       const int* lvstart, const int* chglist, const int* nupdt, const int* updflag,
                       double* kmat, double* kparts, const int* m, const double* smat,
                       const double* ymat, const double* sty, const double* theta, const int* ncorr,
                       const int* ioldest, int* ierr) {
  // Without capacity no pair can be stored (and the circular order would
  // divide by zero): nothing to form.
  if (*m < 1) {
    *ierr = kestrin::INFO_OK;
    return;
  }
  const int nn = *n < 0 ? 0 : *n;
  const int mm = *m;
  const kestrin::FreeSetChange sets{*nfreev, kestrin::CIVec(freelist, nn), *nentv, *lvstart,
                                    kestrin::CIVec(chglist, nn)};
  const kestrin::PairStore pairs =
      kestrin::PairStore::from_abi(nn, mm, smat, ymat, sty, nullptr, *theta, *ncorr, *ioldest);
  *ierr = kestrin::form_reduced_matrix(sets, *nupdt, kestrin::to_bool(*updflag),
                                       kestrin::DMat(kmat, 2 * mm, 2 * mm, 2 * mm),
                                       kestrin::DMat(kparts, 2 * mm, 2 * mm, 2 * mm), pairs);
}
