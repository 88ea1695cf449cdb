// cmprlb_: the reduced gradient r = -Z'(B (gcp - x) + g) at the Cauchy point,
// with B = theta*I - W*M*W' never formed.

#include <algorithm>
#include <array>
#include <cstring>

#include "base/codes.hpp"
#include "kernels/chains.hpp"
#include "kernels/lanes.hpp"
#include "kernels/wide.hpp"
#include "kestrin_module.h"
#include "lmatrix/lmatrix.hpp"
#include "lmatrix/pair_groups.hpp"
#include "parallel/dispatch.hpp"
#include "parallel/split.hpp"
#include "subspace/steps.hpp"

namespace kestrin {

namespace {

// The first term -theta*(gcp(v) - x(v)) - g(v) of a free entry.
struct FirstTerm {
  CDVec x, g, gcp;
  double theta;
  double operator()(int v) const { return -(theta * (gcp(v) - x(v))) - g(v); }
};

// The first terms of free entries i and i + 1 (variables v0, v1), lane by lane.
[[gnu::always_inline]] inline Lanes2 first_terms(const FirstTerm& term, int v0, int v1) {
  const Lanes2 theta = splat(term.theta);
  return -(theta * (lanes(term.gcp(v0), term.gcp(v1)) - lanes(term.x(v0), term.x(v1)))) -
         lanes(term.g(v0), term.g(v1));
}

// The rows of W*(M*cvec) of one group of pairs (G may be 0) added to every
// free entry, each entry taking the pairs oldest first, the Y term before the
// S term: a1 = (M*cvec)(j), a2 = theta*(M*cvec)(k + j). With `first`, each
// entry starts from its first term instead of rgrad. Entries go two at a
// time, lane by lane (each keeps its own roundings): every entry is a chain
// of 2G dependent additions, and two chains per instruction halve the work.
// The entries are independent of each other: free positions first .. last
// of a fixed range may go to a thread of their own.
template <int G, bool first>
void add_pair_rows(const PairStore& pairs, int first_position, int nfreev, CIVec freelist,
                   DVec rgrad, const std::array<double, G>& a1, const std::array<double, G>& a2,
                   const PairGroup& grp, const FirstTerm& first_term) {
  // Local copies, so that the stores do not force the views to be read again.
  const CDMat ymat = pairs.ymat;
  const CDMat smat = pairs.smat;
  const FirstTerm term = first_term;
  int i = first_position;
  for (; i < nfreev; i += 2) {
    const int v0 = freelist(i);
    const int v1 = freelist(i + 1);
    Lanes2 ri;
    if constexpr (first) {
      ri = first_terms(term, v0, v1);
    } else {
      ri = lanes(rgrad(i), rgrad(i + 1));
    }
#pragma GCC unroll 5
    for (int t = 0; t < G; ++t) {
      const int c = grp.col[t];
      ri = (lanes(ymat(v0, c), ymat(v1, c)) * splat(a1[t]) + ri) +
           lanes(smat(v0, c), smat(v1, c)) * splat(a2[t]);
    }
    rgrad(i) = ri[0];
    rgrad(i + 1) = ri[1];
  }
  if (i == nfreev) {
    const int v = freelist(i);
    double ri = 0.0;
    if constexpr (first) {
      ri = term(v);
    } else {
      ri = rgrad(i);
    }
    for (int t = 0; t < G; ++t) {
      ri = (ymat(v, grp.col[t]) * a1[t] + ri) + smat(v, grp.col[t]) * a2[t];
    }
    rgrad(i) = ri;
  }
}

// add_pair_rows with W entries at a time (W > 1), each lane one entry
// through the plain loop's operations in its order (the same bits); rows of
// W consecutive free variables load as one, others lane by lane.
template <int W, int G, bool first>
[[gnu::always_inline]] inline void add_pair_rows_wide(const PairStore& pairs, int first_position,
                                                      int nfreev, CIVec freelist, DVec rgrad,
                                                      const std::array<double, G>& a1,
                                                      const std::array<double, G>& a2,
                                                      const PairGroup& grp,
                                                      const FirstTerm& first_term) {
  const CDMat ymat = pairs.ymat;
  const CDMat smat = pairs.smat;
  const FirstTerm term = first_term;
  int i = first_position;
  for (; i + W - 1 <= nfreev; i += W) {
    int v[W];
    for (int l = 0; l < W; ++l) v[l] = freelist(i + l);
    const bool together = consecutive<W>(v);
    Wide<W> ri;
    if constexpr (first) {
      Wide<W> gc, xv, gv;
      load_entries<W>(gc, term.gcp, v, together);
      load_entries<W>(xv, term.x, v, together);
      load_entries<W>(gv, term.g, v, together);
      ri = -(term.theta * (gc - xv)) - gv;
    } else {
      std::memcpy(&ri, rgrad.at(i), sizeof ri);
    }
#pragma GCC unroll 5
    for (int t = 0; t < G; ++t) {
      const int c = grp.col[t];
      Wide<W> y, sv;
      load_rows<W>(y, ymat, v, c, together);
      load_rows<W>(sv, smat, v, c, together);
      ri = (y * a1[t] + ri) + sv * a2[t];
    }
    std::memcpy(rgrad.at(i), &ri, sizeof ri);
  }
  if (i <= nfreev) {
    add_pair_rows<G, first>(pairs, i, nfreev, freelist, rgrad, a1, a2, grp, first_term);
  }
}

// add_pair_rows at the pool's vector width.
template <int G, bool first>
void add_pair_rows_at(parallel::Level level, const PairStore& pairs, int first_position, int nfreev,
                      CIVec freelist, DVec rgrad, const std::array<double, G>& a1,
                      const std::array<double, G>& a2, const PairGroup& grp,
                      const FirstTerm& term) {
  at_level(
      level, [&](auto width) __attribute__((always_inline)) {
        constexpr int W = decltype(width)::value;
        if constexpr (W == 1) {
          add_pair_rows<G, first>(pairs, first_position, nfreev, freelist, rgrad, a1, a2, grp,
                                  term);
        } else {
          add_pair_rows_wide<W, G, first>(pairs, first_position, nfreev, freelist, rgrad, a1, a2,
                                          grp, term);
        }
      });
}

// The single group's pass (all pairs in one group) that also carries the
// subspace step's sums over the finished entries: gy(t) = sum of
// y(v, col[t]) * rgrad(i), gs(t) with s (FreeGradientSums). Entries go two
// at a time as above; the sums take entry i's term before entry i + 1's.
// With `with_row` the pass also forms K's new row over the free variables
// (NewPairFreeSums; the newest pair is the group's last): ky(t) = sum of
// y(v, new) * y(v, col[t]), ks(t) with s, in the same order.
template <int G, bool with_row>
void add_pair_rows_and_project(const PairStore& pairs, int nfreev, CIVec freelist, DVec rgrad,
                               const std::array<double, G>& a1, const std::array<double, G>& a2,
                               const PairGroup& grp, const FirstTerm& first_term,
                               std::array<double, G>& gy, std::array<double, G>& gs,
                               std::array<double, G>& ky, std::array<double, G>& ks) {
  const CDMat ymat = pairs.ymat;
  const CDMat smat = pairs.smat;
  const FirstTerm term = first_term;
  // (gy(t), gs(t)) share the lanes of one register, and (ky(t), ks(t)).
  std::array<Lanes2, G> acc, row_acc;
  acc.fill(splat(0.0));
  row_acc.fill(splat(0.0));
  int i = 1;
  for (; i < nfreev; i += 2) {
    const int v0 = freelist(i);
    const int v1 = freelist(i + 1);
    std::array<Lanes2, G> yv, sv;
    Lanes2 ri = first_terms(term, v0, v1);
#pragma GCC unroll 5
    for (int t = 0; t < G; ++t) {
      const int c = grp.col[t];
      yv[t] = lanes(ymat(v0, c), ymat(v1, c));
      sv[t] = lanes(smat(v0, c), smat(v1, c));
      ri = (yv[t] * splat(a1[t]) + ri) + sv[t] * splat(a2[t]);
    }
    rgrad(i) = ri[0];
    rgrad(i + 1) = ri[1];
#pragma GCC unroll 5
    for (int t = 0; t < G; ++t) {
      const Lanes2 py = yv[t] * ri;  // entries i, i + 1 of the y sum
      const Lanes2 ps = sv[t] * ri;  // and of the s sum
      acc[t] = (acc[t] + Lanes2{py[0], ps[0]}) + Lanes2{py[1], ps[1]};
    }
    if constexpr (with_row) {
      const Lanes2 ynew = yv[G - 1];
#pragma GCC unroll 5
      for (int t = 0; t < G; ++t) {
        const Lanes2 ky2 = ynew * yv[t];
        const Lanes2 ks2 = ynew * sv[t];
        row_acc[t] = (row_acc[t] + Lanes2{ky2[0], ks2[0]}) + Lanes2{ky2[1], ks2[1]};
      }
    }
  }
  if (i == nfreev) {
    const int v = freelist(i);
    double ri = term(v);
    for (int t = 0; t < G; ++t) {
      ri = (ymat(v, grp.col[t]) * a1[t] + ri) + smat(v, grp.col[t]) * a2[t];
    }
    rgrad(i) = ri;
    for (int t = 0; t < G; ++t) {
      acc[t] = acc[t] + lanes(ymat(v, grp.col[t]), smat(v, grp.col[t])) * splat(ri);
    }
    if constexpr (with_row) {
      const Lanes2 ynew = splat(ymat(v, grp.col[G - 1]));
      for (int t = 0; t < G; ++t) {
        row_acc[t] = row_acc[t] + ynew * lanes(ymat(v, grp.col[t]), smat(v, grp.col[t]));
      }
    }
  }
  for (int t = 0; t < G; ++t) {
    gy[t] = acc[t][0];
    gs[t] = acc[t][1];
    ky[t] = row_acc[t][0];
    ks[t] = row_acc[t][1];
  }
}

// add_pair_rows_and_project with four entries at a time, each lane one
// entry through the plain loop's operations in its order. The terms of the
// sums (and of K's row) are formed column by column, four positions of one
// chain to a register, and a 4 x 4 transpose turns them into four positions'
// terms of four chains, added position by position: each chain keeps its
// order (ordered_chains in kernels/chains.hpp does the same for a plain
// walk). Chain 2t is pair t's y sum, 2t + 1 its s sum.
template <int G, bool with_row>
[[gnu::always_inline]] inline void add_pair_rows_and_project_wide(
    const PairStore& pairs, int nfreev, CIVec freelist, DVec rgrad, const std::array<double, G>& a1,
    const std::array<double, G>& a2, const PairGroup& grp, const FirstTerm& first_term,
    std::array<double, G>& gy, std::array<double, G>& gs, std::array<double, G>& ky,
    std::array<double, G>& ks) {
  constexpr int W = 4;
  constexpr int kGroups = (2 * G + W - 1) / W;
  const CDMat ymat = pairs.ymat;
  const CDMat smat = pairs.smat;
  const FirstTerm term = first_term;
  // The chains' column and its matrix (the spare lanes repeat the last one).
  const auto chain_of = [](int e) { return e < 2 * G ? e : 2 * G - 1; };
  Wide<W> acc[kGroups] = {};
  Wide<W> row_acc[kGroups] = {};
  int i = 1;
  for (; i + W - 1 <= nfreev; i += W) {
    int v[W];
#pragma GCC unroll 4
    for (int l = 0; l < W; ++l) v[l] = freelist(i + l);
    const bool together = consecutive<W>(v);
    Wide<W> gc, xv, gv, ri;
    load_entries<W>(gc, term.gcp, v, together);
    load_entries<W>(xv, term.x, v, together);
    load_entries<W>(gv, term.g, v, together);
    ri = -(term.theta * (gc - xv)) - gv;
    // Column e of the chains over the four positions: y (even) or s (odd).
    Wide<W> col[2 * G];
#pragma GCC unroll 5
    for (int t = 0; t < G; ++t) {
      const int c = grp.col[t];
      load_rows<W>(col[2 * t], ymat, v, c, together);
      load_rows<W>(col[2 * t + 1], smat, v, c, together);
      ri = (col[2 * t] * a1[t] + ri) + col[2 * t + 1] * a2[t];
    }
    std::memcpy(rgrad.at(i), &ri, sizeof ri);
#pragma GCC unroll 4
    for (int g = 0; g < kGroups; ++g) {
      Wide<W> p[W];
#pragma GCC unroll 4
      for (int j = 0; j < W; ++j) p[j] = col[chain_of(g * W + j)] * ri;
      chains_detail::transpose(p);
#pragma GCC unroll 4
      for (int l = 0; l < W; ++l) acc[g] = acc[g] + p[l];
    }
    if constexpr (with_row) {
      const Wide<W> ynew = col[2 * (G - 1)];
#pragma GCC unroll 4
      for (int g = 0; g < kGroups; ++g) {
        Wide<W> p[W];
#pragma GCC unroll 4
        for (int j = 0; j < W; ++j) p[j] = ynew * col[chain_of(g * W + j)];
        chains_detail::transpose(p);
#pragma GCC unroll 4
        for (int l = 0; l < W; ++l) row_acc[g] = row_acc[g] + p[l];
      }
    }
  }
  // The last entries one at a time, lane by lane into the same chains.
  for (; i <= nfreev; ++i) {
    const int v = freelist(i);
    double ri = term(v);
    for (int t = 0; t < G; ++t) {
      ri = (ymat(v, grp.col[t]) * a1[t] + ri) + smat(v, grp.col[t]) * a2[t];
    }
    rgrad(i) = ri;
    const auto entry = [&](int e) {
      const int t = chain_of(e) / 2;
      return chain_of(e) % 2 == 0 ? ymat(v, grp.col[t]) : smat(v, grp.col[t]);
    };
    const double ynew = ymat(v, grp.col[G - 1]);
#pragma GCC unroll 4
    for (int g = 0; g < kGroups; ++g) {
      Wide<W> a;
#pragma GCC unroll 4
      for (int j = 0; j < W; ++j) a[j] = entry(g * W + j);
      acc[g] = acc[g] + a * ri;
      if constexpr (with_row) row_acc[g] = row_acc[g] + ynew * a;
    }
  }
  for (int t = 0; t < G; ++t) {
    gy[t] = acc[(2 * t) / W][(2 * t) % W];
    gs[t] = acc[(2 * t + 1) / W][(2 * t + 1) % W];
    ky[t] = row_acc[(2 * t) / W][(2 * t) % W];
    ks[t] = row_acc[(2 * t + 1) / W][(2 * t + 1) % W];
  }
}

// add_pair_rows_and_project at the pool's vector width (the AVX-512 level
// takes the 256-bit form built for AVX2, as ordered_chains does).
template <int G, bool with_row>
void add_pair_rows_and_project_at(parallel::Level level, const PairStore& pairs, int nfreev,
                                  CIVec freelist, DVec rgrad, const std::array<double, G>& a1,
                                  const std::array<double, G>& a2, const PairGroup& grp,
                                  const FirstTerm& term, std::array<double, G>& gy,
                                  std::array<double, G>& gs, std::array<double, G>& ky,
                                  std::array<double, G>& ks) {
  at_level(
      chains_level(level), [&](auto width) __attribute__((always_inline)) {
        if constexpr (decltype(width)::value == 1) {
          add_pair_rows_and_project<G, with_row>(pairs, nfreev, freelist, rgrad, a1, a2, grp, term,
                                                 gy, gs, ky, ks);
        } else {
          add_pair_rows_and_project_wide<G, with_row>(pairs, nfreev, freelist, rgrad, a1, a2, grp,
                                                      term, gy, gs, ky, ks);
        }
      });
}

// The factors a1 = (M*cvec)(j), a2 = theta*(M*cvec)(k + j) of one group.
template <int G>
void group_factors(const PairStore& pairs, CDVec mcvec, const PairGroup& grp,
                   std::array<double, G>& a1, std::array<double, G>& a2) {
  const int k = pairs.ncorr;
  for (int t = 0; t < G; ++t) {
    a1[t] = mcvec(grp.first_age + t);
    a2[t] = pairs.theta * mcvec(k + grp.first_age + t);
  }
}

// reduce's passes split among a pool's threads, the same bits: the entries
// of rgrad over fixed ranges of free positions, every group in turn; then,
// for the single group's sums, whole chains over the free variables in the
// order of the fused pass, each on one thread.
void reduce_split(const PairStore& pairs, DVec rgrad, CDVec mcvec, CIVec freelist, int nfreev,
                  const FirstTerm& term, FreeGradientSums* sums, NewPairFreeSums* row,
                  parallel::Pool* pool, int parts) {
  const int k = pairs.ncorr;
  const parallel::Level level = parallel::level_of(pool);
  parallel::for_ranges(pool, nfreev, parts, [&](int, parallel::Range r) {
    if (k == 0) {
      const std::array<double, 0> none{};
      add_pair_rows<0, true>(pairs, r.first, r.last, freelist, rgrad, none, none, PairGroup{},
                             term);
    }
    for (const PairGroup& grp : PairGroups(1, k, pairs.ioldest, pairs.m)) {
      with_group_size(grp.size, [&](auto size) {
        constexpr int G = decltype(size)::value;
        std::array<double, G> a1, a2;
        group_factors<G>(pairs, mcvec, grp, a1, a2);
        if (grp.first_age == 1) {
          add_pair_rows_at<G, true>(level, pairs, r.first, r.last, freelist, rgrad, a1, a2, grp,
                                    term);
        } else {
          add_pair_rows_at<G, false>(level, pairs, r.first, r.last, freelist, rgrad, a1, a2, grp,
                                     term);
        }
      });
    }
  });
  if (sums == nullptr || k == 0 || k > kPairGroup) return;

  // Two sets of chains over the free variables in the fused pass's order:
  // the subspace step's sums (y and s of each pair by age, times rgrad at the
  // free position) and with `row` K's new row terms (the newest pair's y
  // times y and s of each pair). The threads share the sets, and each
  // thread's contiguous slice of a set goes in one walk over the rows.
  const PairGroup grp = *PairGroups(1, k, pairs.ioldest, pairs.m).begin();
  const int per_set = 2 * k;
  const int sets = row != nullptr ? 2 : 1;
  const double* cols[2 * kPairGroup];
  for (int e = 0; e < per_set; ++e) {
    const CDMat a = e % 2 == 0 ? pairs.ymat : pairs.smat;
    cols[e] = a.at(1, grp.col[e / 2]);
  }
  double out[2][2 * kPairGroup] = {};
  const int threads = parts < sets * per_set ? parts : sets * per_set;
  auto walk = [&](int thread) {
    const int set = thread % sets;
    const int share = threads / sets + (set < threads % sets ? 1 : 0);
    const int slice = (per_set + share - 1) / share;
    const int lo = (thread / sets) * slice;
    const int count = std::min(slice, per_set - lo);
    if (count <= 0) return;
    if (set == 0) {
      ordered_chains_n<false>(
          level, [&](int e) { return cols[lo + e]; }, count, freelist, 1, nfreev,
          WeightByPosition<>{rgrad}, out[0] + lo);
    } else {
      ordered_chains_n<true>(
          level, [&](int e) { return cols[lo + e]; }, count, freelist, 1, nfreev,
          WeightByVariable{pairs.ymat.at(1, grp.col[k - 1])}, out[1] + lo);
    }
  };
  pool->run(threads, walk);
  for (int t = 0; t < k; ++t) {
    const int e = 2 * t;
    sums->ysum(t + 1) = out[0][e];
    sums->ssum(t + 1) = out[0][e + 1];
    if (row != nullptr) {
      row->yy[t] = out[1][e];
      row->sy[t] = out[1][e + 1];
    }
  }
  sums->formed = true;
  if (row != nullptr) row->formed = true;
}

// reduced_gradient, and with `sums` also the sums of the single group's pass,
// with `row` also K's new row there.
void reduce(CDVec x, CDVec g, const PairStore& pairs, CDVec gcp, DVec rgrad, CDVec cvec, DVec mcvec,
            CIVec freelist, int nfreev, bool hasbounds, int& ierr, FreeGradientSums* sums,
            NewPairFreeSums* row, parallel::Pool* pool) {
  const int n = pairs.n;
  const int m = pairs.m;
  const int k = pairs.ncorr;
  const double theta = pairs.theta;

  // Without bounds the Cauchy search is skipped and gcp = x, so the model
  // gradient at gcp is g itself and every variable is free.
  if (!hasbounds && k > 0) {
    for (int i = 1; i <= n; ++i) rgrad(i) = -g(i);
    return;
  }

  // M*cvec is formed before the first term, which it does not read; on a
  // failure rgrad holds the first term.
  const FirstTerm term{x, g, gcp, theta};
  middle_product(pairs.sty, pairs.tfac, k, cvec.segment(1, 2 * k), mcvec.segment(1, 2 * k), ierr);
  if (ierr != 0) {
    const std::array<double, 0> none{};
    add_pair_rows<0, true>(pairs, 1, nfreev, freelist, rgrad, none, none, PairGroup{}, term);
    ierr = INFO_SINGULAR;
    return;
  }

  // -B*(gcp - x) = -theta*(gcp - x) + W*(M*cvec): the first term and the rows
  // of W*(M*cvec) for the free variables, pairs oldest first, the Y term
  // before the S term; the first group's pass starts from the first term.
  // Split among a pool's threads (on one thread the fused pass reads the
  // rows once, which the split's chains cannot).
  if (const int parts = parallel::part_count(pool, nfreev); parts > 1) {
    reduce_split(pairs, rgrad, mcvec, freelist, nfreev, term, sums, row, pool, parts);
    return;
  }
  // On one thread, the passes at the pool's width (a call without a pool
  // has the baseline's).
  const parallel::Level level = parallel::level_of(pool);
  if (k == 0) {
    const std::array<double, 0> none{};
    add_pair_rows<0, true>(pairs, 1, nfreev, freelist, rgrad, none, none, PairGroup{}, term);
  }
  for (const PairGroup& grp : PairGroups(1, k, pairs.ioldest, m)) {
    with_group_size(grp.size, [&](auto size) {
      constexpr int G = decltype(size)::value;
      std::array<double, G> a1, a2;
      for (int t = 0; t < G; ++t) {
        a1[t] = mcvec(grp.first_age + t);
        a2[t] = theta * mcvec(k + grp.first_age + t);
      }
      if (sums != nullptr && G == k) {
        // All pairs in this one pass: each entry is final when formed.
        std::array<double, G> gy, gs, ky, ks;
        if (row != nullptr) {
          add_pair_rows_and_project_at<G, true>(level, pairs, nfreev, freelist, rgrad, a1, a2, grp,
                                                term, gy, gs, ky, ks);
          for (int t = 0; t < G; ++t) {
            row->yy[t] = ky[t];
            row->sy[t] = ks[t];
          }
          row->formed = true;
        } else {
          add_pair_rows_and_project_at<G, false>(level, pairs, nfreev, freelist, rgrad, a1, a2, grp,
                                                 term, gy, gs, ky, ks);
        }
        for (int t = 0; t < G; ++t) {
          sums->ysum(t + 1) = gy[t];
          sums->ssum(t + 1) = gs[t];
        }
        sums->formed = true;
      } else if (grp.first_age == 1) {
        add_pair_rows_at<G, true>(level, pairs, 1, nfreev, freelist, rgrad, a1, a2, grp, term);
      } else {
        add_pair_rows_at<G, false>(level, pairs, 1, nfreev, freelist, rgrad, a1, a2, grp, term);
      }
    });
  }
}

}  // namespace

void reduced_gradient(CDVec x, CDVec g, const PairStore& pairs, CDVec gcp, DVec rgrad, CDVec cvec,
                      DVec mcvec, CIVec freelist, int nfreev, bool hasbounds, int& ierr,
                      parallel::Pool* pool) {
  reduce(x, g, pairs, gcp, rgrad, cvec, mcvec, freelist, nfreev, hasbounds, ierr, nullptr, nullptr,
         pool);
}

void reduced_gradient(CDVec x, CDVec g, const PairStore& pairs, CDVec gcp, DVec rgrad, CDVec cvec,
                      DVec mcvec, CIVec freelist, int nfreev, bool hasbounds, int& ierr,
                      FreeGradientSums& sums, parallel::Pool* pool) {
  reduce(x, g, pairs, gcp, rgrad, cvec, mcvec, freelist, nfreev, hasbounds, ierr, &sums, nullptr,
         pool);
}

void reduced_gradient(CDVec x, CDVec g, const PairStore& pairs, CDVec gcp, DVec rgrad, CDVec cvec,
                      DVec mcvec, CIVec freelist, int nfreev, bool hasbounds, int& ierr,
                      FreeGradientSums& sums, NewPairFreeSums& row, parallel::Pool* pool) {
  reduce(x, g, pairs, gcp, rgrad, cvec, mcvec, freelist, nfreev, hasbounds, ierr, &sums, &row,
         pool);
}

}  // namespace kestrin

extern "C" void cmprlb_(const int* n, const int* m, const double* x, const double* g,
                        const double* smat, const double* ymat, const double* sty,
                        const double* tfac, const double* gcp, double* rgrad, double* cwork,
                        const int* freelist, const double* theta, const int* ncorr,
                        const int* ioldest, const int* nfreev, const int* hasbounds, int* ierr) {
  using namespace kestrin;
  const PairStore pairs =
      PairStore::from_abi(*n, *m, smat, ymat, sty, tfac, *theta, *ncorr, *ioldest);
  // cwork: M*cvec in its first 2m elements, cvec as the Cauchy search leaves
  // it in the next 2m.
  const DVec work(cwork, 8 * *m);
  reduced_gradient(CDVec(x, *n), CDVec(g, *n), pairs, CDVec(gcp, *n), DVec(rgrad, *n),
                   work.segment(2 * *m + 1, 2 * *m), work.segment(1, 2 * *m), CIVec(freelist, *n),
                   *nfreev, to_bool(*hasbounds), *ierr, nullptr);
}
