// cmprlb_: the reduced gradient r = -Z'(B (gcp - x) + g) at the Cauchy point,
// with B = theta*I - W*M*W' never formed.

#include <array>
#include <cstring>

#include "base/codes.hpp"
#include "kernels/lanes.hpp"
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

// W doubles as one value (the attribute needs a literal size).
template <int W>
struct WideOf;
template <>
struct WideOf<4> {
  using type = double __attribute__((vector_size(4 * sizeof(double))));
};
template <>
struct WideOf<8> {
  using type = double __attribute__((vector_size(8 * sizeof(double))));
};

// add_pair_rows with W entries at a time, each lane one entry through the
// scalar loop's operations in its order (the same bits); rows of W
// consecutive free variables load as one, others lane by lane. Loads and
// stores go through memcpy and no helper takes or returns a wide value.
template <int W, int G, bool first>
[[gnu::always_inline]] inline void add_pair_rows_wide_body(
    const PairStore& pairs, int first_position, int nfreev, CIVec freelist, DVec rgrad,
    const std::array<double, G>& a1, const std::array<double, G>& a2, const PairGroup& grp,
    const FirstTerm& first_term) {
  using Wide = typename WideOf<W>::type;
  const CDMat ymat = pairs.ymat;
  const CDMat smat = pairs.smat;
  const FirstTerm term = first_term;
  const auto gather = [](Wide& r, CDVec a, const int* v, bool consecutive) {
    if (consecutive) {
      std::memcpy(&r, a.at(v[0]), sizeof r);
    } else {
      for (int l = 0; l < W; ++l) r[l] = a(v[l]);
    }
  };
  int i = first_position;
  for (; i + W - 1 <= nfreev; i += W) {
    int v[W];
    for (int l = 0; l < W; ++l) v[l] = freelist(i + l);
    const bool consecutive = v[W - 1] == v[0] + (W - 1);
    Wide ri;
    if constexpr (first) {
      Wide gc, xv, gv;
      gather(gc, term.gcp, v, consecutive);
      gather(xv, term.x, v, consecutive);
      gather(gv, term.g, v, consecutive);
      ri = -(term.theta * (gc - xv)) - gv;
    } else {
      std::memcpy(&ri, rgrad.at(i), sizeof ri);
    }
#pragma GCC unroll 5
    for (int t = 0; t < G; ++t) {
      const int c = grp.col[t];
      Wide y, sv;
      if (consecutive) {
        std::memcpy(&y, ymat.at(v[0], c), sizeof y);
        std::memcpy(&sv, smat.at(v[0], c), sizeof sv);
      } else {
        for (int l = 0; l < W; ++l) {
          y[l] = ymat(v[l], c);
          sv[l] = smat(v[l], c);
        }
      }
      ri = (y * a1[t] + ri) + sv * a2[t];
    }
    std::memcpy(rgrad.at(i), &ri, sizeof ri);
  }
  if (i <= nfreev) {
    add_pair_rows<G, first>(pairs, i, nfreev, freelist, rgrad, a1, a2, grp, first_term);
  }
}

template <int G, bool first>
KESTRIN_TARGET_AVX2 void add_pair_rows_avx2(const PairStore& pairs, int first_position, int nfreev,
                                            CIVec freelist, DVec rgrad,
                                            const std::array<double, G>& a1,
                                            const std::array<double, G>& a2, const PairGroup& grp,
                                            const FirstTerm& term) {
  add_pair_rows_wide_body<4, G, first>(pairs, first_position, nfreev, freelist, rgrad, a1, a2, grp,
                                       term);
}

template <int G, bool first>
KESTRIN_TARGET_AVX512 void add_pair_rows_avx512(const PairStore& pairs, int first_position,
                                                int nfreev, CIVec freelist, DVec rgrad,
                                                const std::array<double, G>& a1,
                                                const std::array<double, G>& a2,
                                                const PairGroup& grp, const FirstTerm& term) {
  add_pair_rows_wide_body<8, G, first>(pairs, first_position, nfreev, freelist, rgrad, a1, a2, grp,
                                       term);
}

// add_pair_rows at the pool's vector width.
template <int G, bool first>
void add_pair_rows_at(parallel::Level level, const PairStore& pairs, int first_position, int nfreev,
                      CIVec freelist, DVec rgrad, const std::array<double, G>& a1,
                      const std::array<double, G>& a2, const PairGroup& grp,
                      const FirstTerm& term) {
  switch (level) {
    case parallel::Level::kAvx512:
      add_pair_rows_avx512<G, first>(pairs, first_position, nfreev, freelist, rgrad, a1, a2, grp,
                                     term);
      return;
    case parallel::Level::kAvx2:
      add_pair_rows_avx2<G, first>(pairs, first_position, nfreev, freelist, rgrad, a1, a2, grp,
                                   term);
      return;
    case parallel::Level::kBaseline:
      break;
  }
  add_pair_rows<G, first>(pairs, first_position, nfreev, freelist, rgrad, a1, a2, grp, term);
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
// for the single group's sums, whole chains, one pair's (y, s) sums (and
// with `row` one pair's K terms) per thread, each over the free variables in
// the order of the fused pass.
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

  // Units 0..k-1: the subspace step's sums of pair t; k..2k-1 with `row`:
  // K's new row terms of pair t (the newest pair is the last).
  const PairGroup grp = *PairGroups(1, k, pairs.ioldest, pairs.m).begin();
  const CDMat ymat = pairs.ymat;
  const CDMat smat = pairs.smat;
  const int units = row != nullptr ? 2 * k : k;
  auto chains = [&](int thread) {
    for (int unit = thread; unit < units; unit += parts) {
      const int t = unit % k;
      const int c = grp.col[t];
      Lanes2 acc = splat(0.0);
      if (unit < k) {
        for (int i = 1; i <= nfreev; ++i) {
          const int v = freelist(i);
          acc = acc + lanes(ymat(v, c), smat(v, c)) * splat(rgrad(i));
        }
        sums->ysum(t + 1) = acc[0];
        sums->ssum(t + 1) = acc[1];
      } else {
        const int cnew = grp.col[k - 1];
        for (int i = 1; i <= nfreev; ++i) {
          const int v = freelist(i);
          acc = acc + splat(ymat(v, cnew)) * lanes(ymat(v, c), smat(v, c));
        }
        row->yy[t] = acc[0];
        row->sy[t] = acc[1];
      }
    }
  };
  pool->run(parts < units ? parts : units, chains);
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
          add_pair_rows_and_project<G, true>(pairs, nfreev, freelist, rgrad, a1, a2, grp, term, gy,
                                             gs, ky, ks);
          for (int t = 0; t < G; ++t) {
            row->yy[t] = ky[t];
            row->sy[t] = ks[t];
          }
          row->formed = true;
        } else {
          add_pair_rows_and_project<G, false>(pairs, nfreev, freelist, rgrad, a1, a2, grp, term, gy,
                                              gs, ky, ks);
        }
        for (int t = 0; t < G; ++t) {
          sums->ysum(t + 1) = gy[t];
          sums->ssum(t + 1) = gs[t];
        }
        sums->formed = true;
      } else if (grp.first_age == 1) {
        add_pair_rows<G, true>(pairs, 1, nfreev, freelist, rgrad, a1, a2, grp, term);
      } else {
        add_pair_rows<G, false>(pairs, 1, nfreev, freelist, rgrad, a1, a2, grp, term);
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
