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

#include <algorithm>
#include <array>
#include <type_traits>

#include "base/codes.hpp"
#include "kernels/chains.hpp"
#include "kernels/fixed_order.hpp"
#include "kernels/kernels.hpp"
#include "kernels/lanes.hpp"
#include "kernels/level1.hpp"
#include "kestrin_module.h"
#include "lmatrix/lmatrix.hpp"
#include "lmatrix/pair_groups.hpp"
#include "lmatrix/pairs.hpp"
#include "lmatrix/reduced_matrix.hpp"
#include "parallel/dispatch.hpp"

namespace kestrin {

namespace {

// Positions first..last of an index list (free list or change list).
struct IndexRange {
  CIVec list;
  int first;
  int last;
};

// For one group of older pairs (columns col[t]), in one pass over the
// listed variables v: first(t) = sum of w(v) * a(v, col[t]) and second(t) =
// sum of w(v) * b(v, col[t]), w = column knew of `weight`. Every sum keeps
// its own order: ordered chains at the pool's width.
template <int G>
void new_pair_sums(parallel::Level level, const IndexRange& r, CDMat weight, int knew, CDMat a,
                   CDMat b, const PairGroup& grp, std::array<double, G>& first,
                   std::array<double, G>& second) {
  constexpr int kChains = 2 * G;
  std::array<const double*, kChains> cols;
  std::array<double, kChains> sums;
  for (int t = 0; t < G; ++t) {
    cols[2 * t] = a.at(1, grp.col[t]);
    cols[2 * t + 1] = b.at(1, grp.col[t]);
  }
  sums.fill(0.0);
  ordered_chains<kChains, true>(level, cols, r.list, r.first, r.last,
                                WeightByVariable{weight.at(1, knew)}, sums);
  for (int t = 0; t < G; ++t) {
    first[t] = sums[2 * t];
    second[t] = sums[2 * t + 1];
  }
}

// The new pair's row and column over the free variables:
//   yy(t) = sum of y(v, knew) * y(v, col[t]),   sy(t) = sum of y(v, knew) * s(v, col[t]).
template <int G>
void new_pair_free_sums(parallel::Level level, const IndexRange& r, CDMat s, CDMat y, int knew,
                        const PairGroup& grp, std::array<double, G>& yy,
                        std::array<double, G>& sy) {
  new_pair_sums<G>(level, r, y, knew, y, s, grp, yy, sy);
}

// The same pass also carrying the subspace step's sums for the group (see
// FreeGradientSums): gy(t) = sum of y(v, col[t]) * r, gs(t) = sum of
// s(v, col[t]) * r, r = -g(k) at free position k.
template <int G>
void new_pair_free_sums_with_gradient(const IndexRange& r, CDMat s, CDMat y, int knew,
                                      const PairGroup& grp, CDVec g, std::array<double, G>& yy,
                                      std::array<double, G>& sy, std::array<double, G>& gy,
                                      std::array<double, G>& gs) {
  std::array<Lanes2, G> pair_acc, grad_acc;
  pair_acc.fill(splat(0.0));
  grad_acc.fill(splat(0.0));
  for (int k = r.first; k <= r.last; ++k) {
    const int v = r.list(k);
    const Lanes2 ynew = splat(y(v, knew));
    const Lanes2 rk = splat(-g(k));
#pragma GCC unroll 5
    for (int t = 0; t < G; ++t) {
      const Lanes2 ys = lanes(y(v, grp.col[t]), s(v, grp.col[t]));
      pair_acc[t] = pair_acc[t] + ynew * ys;
      grad_acc[t] = grad_acc[t] + ys * rk;
    }
  }
  for (int t = 0; t < G; ++t) {
    yy[t] = pair_acc[t][0];
    sy[t] = pair_acc[t][1];
    gy[t] = grad_acc[t][0];
    gs[t] = grad_acc[t][1];
  }
}

// The new pair's row over the active variables:
//   ss(t) = sum of s(v, knew) * s(v, col[t]),   sy(t) = sum of s(v, knew) * y(v, col[t]).
template <int G>
void new_pair_active_sums(parallel::Level level, const IndexRange& r, CDMat s, CDMat y, int knew,
                          const PairGroup& grp, std::array<double, G>& ss,
                          std::array<double, G>& sy) {
  new_pair_sums<G>(level, r, s, knew, s, y, grp, ss, sy);
}

// Sum over the listed variables v of a(v, ca) * b(v, cb), in list order.
double dot_over(const IndexRange& r, CDMat a, int ca, CDMat b, int cb) {
  double sum = 0.0;
  for (int k = r.first; k <= r.last; ++k) {
    const int v = r.list(k);
    sum = sum + a(v, ca) * b(v, cb);
  }
  return sum;
}

// The correction of the older entries needs, per variable that entered or
// left the free set, its row of the older pairs; up to this many pairs that
// row is gathered once per pass and every sum is carried at once.
constexpr int kMaxGatheredPairs = 64;
// Sums carried in one pass; more rows of kparts take more passes.
constexpr int kCorrectionSums = 2048;
static_assert(kCorrectionSums >= 3 * kMaxGatheredPairs, "every row's sums fit in one pass");

// The sums of row iy (pairs of age iy against 1..older) over one list:
//   yy(jy) = sum of y(v, ki) y(v, kj), ss(jy) = sum of s(v, ki) s(v, kj)  for jy <= iy,
//   sy(jy) = sum of s(v, ki) y(v, kj)                                      for jy <= older.
struct RowSums {
  DVec yy, ss, sy;
};
int row_sums_size(int iy, int older) {
  return 2 * iy + older;
}
RowSums row_sums(DVec buf, int at, int iy, int older) {
  return RowSums{buf.segment(at, iy), buf.segment(at + iy, iy), buf.segment(at + 2 * iy, older)};
}

// How far ahead in a change list the rows are fetched.
constexpr int kPrefetchAhead = 12;

// One pass over a change list for rows first_row..last_row: every sum over
// the list in list order, each variable's row of the older pairs read once.
void change_list_sums(const IndexRange& list, CDMat s, CDMat y, CIVec cols, int older,
                      int first_row, int last_row, DVec buf) {
  // Written for each listed variable before its sums read them; zeroed all
  // the same (1 KiB), for the static analysis that cannot follow that.
  double yrow_buf[kMaxGatheredPairs] = {};
  double srow_buf[kMaxGatheredPairs] = {};
  const DVec yrow(yrow_buf, older);
  const DVec srow(srow_buf, older);
  int size = 0;
  for (int iy = first_row; iy <= last_row; ++iy) size += row_sums_size(iy, older);
  for (int q = 1; q <= size; ++q) buf(q) = 0.0;
  for (int k = list.first; k <= list.last; ++k) {
    const int v = list.list(k);
    // The listed variables are scattered: ask for the row of the one
    // kPrefetchAhead places on now, or every gather waits for memory.
    if (k + kPrefetchAhead <= list.last) {
      const int ahead = list.list(k + kPrefetchAhead);
      for (int a = 1; a <= older; ++a) {
        __builtin_prefetch(y.at(ahead, cols(a)));
        __builtin_prefetch(s.at(ahead, cols(a)));
      }
    }
    for (int a = 1; a <= older; ++a) {
      yrow(a) = y(v, cols(a));
      srow(a) = s(v, cols(a));
    }
    int at = 1;
    for (int iy = first_row; iy <= last_row; ++iy) {
      const RowSums r = row_sums(buf, at, iy, older);
      const double yi = yrow(iy);
      const double si = srow(iy);
      for (int jy = 1; jy <= iy; ++jy) r.yy(jy) = r.yy(jy) + yi * yrow(jy);
      for (int jy = 1; jy <= iy; ++jy) r.ss(jy) = r.ss(jy) + si * srow(jy);
      for (int jy = 1; jy <= older; ++jy) r.sy(jy) = r.sy(jy) + si * yrow(jy);
      at += row_sums_size(iy, older);
    }
  }
}

// The pass of an empty change list over rows first_row..last_row of the
// older entries: every sum is +0, and of its updates only the additions can
// change a bit (-0 + +0 is +0), so only they are made, column by column,
// where the entries lie one after another.
template <bool kEntering>
void add_zero_of_empty_pass(DMat kparts, int m, int older, int first_row, int last_row) {
  const auto add_zero = [&](int col, int row_first, int row_last) {
    double* e = kparts.at(1, col);
    for (int i = row_first; i <= row_last; ++i) e[i - 1] = e[i - 1] + 0.0;
  };
  for (int jy = 1; jy <= older; ++jy) {
    if constexpr (kEntering) {
      add_zero(jy, std::max(jy, first_row), last_row);          // Y'ZZ'Y
      add_zero(jy, m + first_row, m + std::min(jy, last_row));  // R_z
    } else {
      add_zero(m + jy, m + std::max(jy, first_row), m + last_row);  // S'AA'S
      add_zero(jy, m + std::max(jy + 1, first_row), m + last_row);  // L_a
    }
  }
}

// Corrects the older entries (pairs 1..older) for the change of the free
// set: a variable entering the free set moves its term from S'AA'S to
// Y'ZZ'Y, a leaving one the other way; in the lower-left block R_z (i <= jy)
// sums over free variables, L_a (i > jy) over active ones. Each entry is
// (kparts + t_entering) - t_leaving or (kparts - t_entering) + t_leaving,
// formed in that order: the entering sums are applied first.
void correct_older_entries(const IndexRange& entering, const IndexRange& leaving, CDMat s, CDMat y,
                           int ioldest, int older, int m, DMat kparts) {
  if (older > kMaxGatheredPairs) {
    // Beyond the gathered rows: every sum in a pass of its own.
    for (const auto [iy, ki] : PairsByAge(ioldest, older, m)) {
      for (const auto [jy, kj] : PairsByAge(ioldest, iy, m)) {
        const double t1 = dot_over(entering, y, ki, y, kj);
        const double t2 = dot_over(entering, s, ki, s, kj);
        const double t3 = dot_over(leaving, y, ki, y, kj);
        const double t4 = dot_over(leaving, s, ki, s, kj);
        kparts(iy, jy) = (kparts(iy, jy) + t1) - t3;
        kparts(m + iy, m + jy) = (kparts(m + iy, m + jy) - t2) + t4;
      }
    }
    for (const auto [i, ki] : PairsByAge(ioldest, older, m)) {
      for (const auto [jy, kj] : PairsByAge(ioldest, older, m)) {
        const double t1 = dot_over(entering, s, ki, y, kj);
        const double t3 = dot_over(leaving, s, ki, y, kj);
        if (i <= jy) {
          kparts(m + i, jy) = (kparts(m + i, jy) + t1) - t3;
        } else {
          kparts(m + i, jy) = (kparts(m + i, jy) - t1) + t3;
        }
      }
    }
    return;
  }
  // No variable entered or left (always so without bounds): nothing to sum.
  if (entering.first > entering.last && leaving.first > leaving.last) {
    add_zero_of_empty_pass<true>(kparts, m, older, 1, older);
    add_zero_of_empty_pass<false>(kparts, m, older, 1, older);
    return;
  }
  // The columns of the older pairs by age.
  int cols_buf[kMaxGatheredPairs] = {};
  const IVec cols(cols_buf, older);
  for (const auto [age, col] : PairsByAge(ioldest, older, m)) cols(age) = col;
  // Not zeroed: change_list_sums zeroes the sums of each pass before it adds
  // to them, and at small sizes zeroing the whole 16 KiB cost more than the
  // corrections themselves.
  double sums_buf[kCorrectionSums];
  const DVec sums(sums_buf, kCorrectionSums);
  for (int first_row = 1; first_row <= older;) {
    int last_row = first_row;
    int size = row_sums_size(first_row, older);
    while (last_row < older && size + row_sums_size(last_row + 1, older) <= kCorrectionSums) {
      ++last_row;
      size += row_sums_size(last_row, older);
    }
    // +t for Y'ZZ'Y and R_z (i <= jy) on entering, -t on leaving; S'AA'S
    // and L_a (i > jy) the other way. An empty list has every sum +0: of
    // its pass only the additions change bits (-0 + +0 is +0), so only they
    // are made, and no sum is formed.
    const auto apply = [&](auto entering_pass, const IndexRange& list) {
      constexpr bool kEntering = decltype(entering_pass)::value;
      if (list.first > list.last) {
        add_zero_of_empty_pass<kEntering>(kparts, m, older, first_row, last_row);
        return;
      }
      change_list_sums(list, s, y, cols, older, first_row, last_row, sums);
      int at = 1;
      for (int iy = first_row; iy <= last_row; ++iy) {
        const RowSums r = row_sums(sums, at, iy, older);
        at += row_sums_size(iy, older);
        for (int jy = 1; jy <= iy; ++jy) {
          if constexpr (kEntering) {
            kparts(iy, jy) = kparts(iy, jy) + r.yy(jy);
            kparts(m + iy, m + jy) = kparts(m + iy, m + jy) - r.ss(jy);
          } else {
            kparts(iy, jy) = kparts(iy, jy) - r.yy(jy);
            kparts(m + iy, m + jy) = kparts(m + iy, m + jy) + r.ss(jy);
          }
        }
        for (int jy = 1; jy <= iy - 1; ++jy) {
          kparts(m + iy, jy) =
              kEntering ? kparts(m + iy, jy) - r.sy(jy) : kparts(m + iy, jy) + r.sy(jy);
        }
        for (int jy = iy; jy <= older; ++jy) {
          kparts(m + iy, jy) =
              kEntering ? kparts(m + iy, jy) + r.sy(jy) : kparts(m + iy, jy) - r.sy(jy);
        }
      }
    };
    apply(std::true_type{}, entering);
    apply(std::false_type{}, leaving);
    first_row = last_row + 1;
  }
}

// The oldest pair was dropped by the last update: every maintained block
// moves one place up and to the left, column jy taking column jy + 1 before
// that column is itself overwritten.
void shift_blocks(DMat kparts, int m) {
  for (int jy = 1; jy <= m - 1; ++jy) {
    level1::copy(m - jy, kparts.at(jy + 1, jy + 1), kparts.at(jy, jy));
    level1::copy(m - jy, kparts.at(m + jy + 1, m + jy + 1), kparts.at(m + jy, m + jy));
    level1::copy(m - 1, kparts.at(m + 2, jy + 1), kparts.at(m + 1, jy));
  }
}

// K's new row and column over the free variables for one group: (c, jy)
// of Y'ZZ'Y and (m + jy, c) of R_z, written after the row over the active
// ones so that (m + c, c) ends as s_c'ZZ'y_c.
template <int G>
void put_free_row(DMat kparts, int m, int c, const PairGroup& grp, const std::array<double, G>& yy,
                  const std::array<double, G>& sy_free) {
  for (int t = 0; t < G; ++t) kparts(c, grp.first_age + t) = yy[t];
  for (int t = 0; t < G; ++t) kparts(m + grp.first_age + t, c) = sy_free[t];
}

// How update_parts treats the new pair's sums over the free variables.
enum class FreeRow {
  kSum,       // summed in its pass, written
  kDeferred,  // left to another pass (finish_reduced_matrix writes them)
};

// update_reduced_parts, and with `sums` the new pair's pass also forms them.
void update_parts(const FreeSetChange& sets, int nupdt, bool updflag, DMat kparts,
                  const PairStore& pairs, FreeGradientSums* sums, parallel::Level level,
                  FreeRow free_row = FreeRow::kSum) {
  const int n = pairs.n;
  const int m = pairs.m;
  const int c = pairs.ncorr;
  const CDMat s = pairs.smat;
  const CDMat y = pairs.ymat;
  const IndexRange free_vars{sets.freelist, 1, sets.nfreev};
  const IndexRange active_vars{sets.freelist, sets.nfreev + 1, n};
  const IndexRange entering{sets.chglist, 1, sets.nentv};
  const IndexRange leaving{sets.chglist, sets.lvstart, n};

  if (updflag && nupdt > m && m > 1) shift_blocks(kparts, m);

  // Every variable free, in index order: the correction update of this call
  // may have summed the new pair's free terms already (NewPairSums).
  const NewPairSums* known = pairs.fresh;
  if (known != nullptr && !(updflag && known->count == c && sets.nfreev == n)) known = nullptr;

  // Pairs 1..older carry entries from the previous call that only need the
  // correction for the change of the free set.
  int older = c;
  if (updflag) {
    // The new pair's row and column, summed over the current sets; each
    // group of older pairs takes one pass over the free and one over the
    // active variables.
    const int knew = column_of_age(pairs.ioldest, c, m);
    for (const PairGroup& grp : PairGroups(1, c, pairs.ioldest, m)) {
      with_group_size(grp.size, [&](auto size) {
        constexpr int G = decltype(size)::value;
        std::array<double, G> yy, sy_free, ss, sy_active;
        if (free_row == FreeRow::kDeferred) {
          // Formed and written by finish_reduced_matrix.
        } else if (known != nullptr) {
          for (int t = 0; t < G; ++t) {
            const int j = grp.first_age + t;
            yy[t] = known->yy[j - 1];
            sy_free[t] = known->sy[j - 1];
            if (sums != nullptr) {
              sums->ysum(j) = known->gy[j - 1];
              sums->ssum(j) = known->gs[j - 1];
            }
          }
        } else if (sums != nullptr) {
          std::array<double, G> gy, gs;
          new_pair_free_sums_with_gradient<G>(free_vars, s, y, knew, grp, sums->g, yy, sy_free, gy,
                                              gs);
          for (int t = 0; t < G; ++t) {
            sums->ysum(grp.first_age + t) = gy[t];
            sums->ssum(grp.first_age + t) = gs[t];
          }
        } else {
          new_pair_free_sums<G>(level, free_vars, s, y, knew, grp, yy, sy_free);
        }
        new_pair_active_sums<G>(level, active_vars, s, y, knew, grp, ss, sy_active);
        for (int t = 0; t < G; ++t) {
          const int jy = grp.first_age + t;
          kparts(m + c, m + jy) = ss[t];
          kparts(m + c, jy) = sy_active[t];
        }
        if (free_row == FreeRow::kSum) put_free_row<G>(kparts, m, c, grp, yy, sy_free);
      });
    }
    older = c - 1;
    if (sums != nullptr && free_row == FreeRow::kSum) sums->formed = true;
  }

  correct_older_entries(entering, leaving, s, y, pairs.ioldest, older, m, kparts);
}

}  // namespace

void update_reduced_parts(const FreeSetChange& sets, int nupdt, bool updflag, DMat kparts,
                          const PairStore& pairs, parallel::Level level) {
  update_parts(sets, nupdt, updflag, kparts, pairs, nullptr, level);
}

namespace {

// factor_reduced_matrix for ncorr = C known at compile time (C = 0: taken
// from pairs, beyond fixed_order::kMaxPairsUnrolled), so that the loops over
// the pairs unroll and the inner products over the first block run in
// registers.
template <int C>
int factor_reduced(DMat kmat, CDMat kparts, const PairStore& pairs) {
  const int m = pairs.m;
  const int c = C > 0 ? C : pairs.ncorr;
  const double theta = pairs.theta;

  // Upper triangle of [ D + Y'ZZ'Y/theta , -L_a' + R_z' ; . , theta*S'AA'S ];
  // the offset of the trailing block is c here against m in kparts.
#pragma GCC unroll 32
  for (int iy = 1; iy <= c; ++iy) {
#pragma GCC unroll 32
    for (int jy = 1; jy <= iy; ++jy) {
      kmat(jy, iy) = kparts(iy, jy) / theta;
      kmat(c + jy, c + iy) = kparts(m + iy, m + jy) * theta;
    }
#pragma GCC unroll 32
    for (int jy = 1; jy <= iy - 1; ++jy) kmat(jy, c + iy) = -kparts(m + iy, jy);
#pragma GCC unroll 32
    for (int jy = iy; jy <= c; ++jy) kmat(jy, c + iy) = kparts(m + iy, jy);
    kmat(iy, iy) = kmat(iy, iy) + pairs.sty(iy, iy);
  }

  // R1'R1 = D + Y'ZZ'Y/theta.
  if (cholesky_upper(kmat, c) != 0) return INFO_KMAT_FIRST;
  // E = R1'^-1 (-L_a' + R_z'), column by column in place. R1 has a positive
  // diagonal, so the solves cannot fail. With the order known, two columns
  // at a time, each as its own solve; a pair that meets a NaN is left as it
  // was and solved column by column.
  int first_single = c + 1;
  if constexpr (C > 0 && C <= fixed_order::kMaxSolveOrder) {
    for (; first_single + 1 <= 2 * c; first_single += 2) {
      double* b1 = kmat.at(1, first_single);
      double* b2 = kmat.at(1, first_single + 1);
      if (fixed_order::solve_upper_transposed_pair<C>(kmat.data(), kmat.ld(), b1, b2) != 0) {
        triangular_solve(kmat, c, kmat.column(first_single).segment(1, c), kSolveUpperTransposed);
        triangular_solve(kmat, c, kmat.column(first_single + 1).segment(1, c),
                         kSolveUpperTransposed);
      }
    }
  }
  for (int js = first_single; js <= 2 * c; ++js) {
    triangular_solve(kmat, c, kmat.column(js).segment(1, c), kSolveUpperTransposed);
  }
  // theta*S'AA'S + E'E, upper triangle.
  for (int is = c + 1; is <= 2 * c; ++is) {
    const double* ei = kmat.at(1, is);
    for (int js = is; js <= 2 * c; ++js) {
      const double* ej = kmat.at(1, js);
      double dot = 0.0;
      if constexpr (C > 0) {
#pragma GCC unroll 32
        for (int k = 0; k < C; ++k) dot = dot + ei[k] * ej[k];
      } else {
        dot = level1::dot(c, ei, ej);
      }
      kmat(is, js) = kmat(is, js) + dot;
    }
  }
  // R2'R2 = theta*S'AA'S + E'E.
  if (cholesky_upper(kmat.block(c + 1, c + 1), c) != 0) return INFO_KMAT_SECOND;
  return INFO_OK;
}

}  // namespace

int factor_reduced_matrix(DMat kmat, CDMat kparts, const PairStore& pairs) {
  return fixed_order::with_pair_count(pairs.ncorr, [&](auto count) {
    return factor_reduced<decltype(count)::value>(kmat, kparts, pairs);
  });
}

void update_reduced_parts_but_free_row(const FreeSetChange& sets, int nupdt, bool updflag,
                                       DMat kparts, const PairStore& pairs, parallel::Level level) {
  update_parts(sets, nupdt, updflag, kparts, pairs, nullptr, level, FreeRow::kDeferred);
}

int finish_reduced_matrix(const FreeSetChange& sets, DMat kmat, DMat kparts, const PairStore& pairs,
                          const NewPairFreeSums& row, parallel::Level level) {
  const int m = pairs.m;
  const int c = pairs.ncorr;
  const IndexRange free_vars{sets.freelist, 1, sets.nfreev};
  const int knew = column_of_age(pairs.ioldest, c, m);
  for (const PairGroup& grp : PairGroups(1, c, pairs.ioldest, m)) {
    with_group_size(grp.size, [&](auto size) {
      constexpr int G = decltype(size)::value;
      std::array<double, G> yy, sy_free;
      if (row.formed) {
        for (int t = 0; t < G; ++t) {
          yy[t] = row.yy[grp.first_age + t - 1];
          sy_free[t] = row.sy[grp.first_age + t - 1];
        }
      } else {
        new_pair_free_sums<G>(level, free_vars, pairs.smat, pairs.ymat, knew, grp, yy, sy_free);
      }
      put_free_row<G>(kparts, m, c, grp, yy, sy_free);
    });
  }
  return factor_reduced_matrix(kmat, kparts, pairs);
}

int form_reduced_matrix(const FreeSetChange& sets, int nupdt, bool updflag, DMat kmat, DMat kparts,
                        const PairStore& pairs, parallel::Level level) {
  update_parts(sets, nupdt, updflag, kparts, pairs, nullptr, level);
  return factor_reduced_matrix(kmat, kparts, pairs);
}

int form_reduced_matrix(const FreeSetChange& sets, int nupdt, bool updflag, DMat kmat, DMat kparts,
                        const PairStore& pairs, FreeGradientSums& sums, parallel::Level level) {
  update_parts(sets, nupdt, updflag, kparts, pairs, &sums, level);
  return factor_reduced_matrix(kmat, kparts, pairs);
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
