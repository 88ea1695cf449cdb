// subsm_: the Newton step of the quadratic model over the free variables,
// projected into the box, with a backtracking step when the projection
// spoils descent.

#include <array>
#include <cassert>
#include <cmath>
#include <cstring>

#include "base/codes.hpp"
#include "base/minmax.hpp"
#include "kernels/kernels.hpp"
#include "kernels/lanes.hpp"
#include "kernels/level1.hpp"
#include "kernels/wide.hpp"
#include "kestrin_module.h"
#include "lmatrix/pair_groups.hpp"
#include "parallel/dispatch.hpp"
#include "parallel/split.hpp"
#include "report/print.hpp"
#include "subspace/steps.hpp"

namespace kestrin {

namespace {

// Entry and exit trace of the routine.
constexpr int kPrintTrace = 99;

// Applies K^-1 = (U' diag(-I, I) U)^-1 to w (2k entries) in place. Returns
// the status of the first solve that fails, 0 otherwise.
int apply_k_inverse(CDMat kmat, int k, DVec w) {
  const int order = 2 * k;
  int ierr = triangular_solve(kmat, order, w, kSolveUpperTransposed);
  if (ierr != 0) return ierr;
  for (int j = 1; j <= k; ++j) w(j) = -w(j);
  return triangular_solve(kmat, order, w, kSolveUpper);
}

// w(j) and w(k + j) before the factor theta, for one group of pairs, in one
// pass over the free variables:
//   s1(t) = sum of y(v, col[t]) * r(i),  s2(t) = sum of s(v, col[t]) * r(i).
template <int G>
void project_on_pairs(const PairStore& pairs, int nfreev, CIVec freelist, CDVec r,
                      const PairGroup& grp, std::array<double, G>& s1, std::array<double, G>& s2) {
  const CDMat ymat = pairs.ymat;
  const CDMat smat = pairs.smat;
  // (s1(t), s2(t)) share the lanes of one register.
  std::array<Lanes2, G> acc;
  acc.fill(splat(0.0));
  for (int i = 1; i <= nfreev; ++i) {
    const int v = freelist(i);
    const Lanes2 ri = splat(r(i));
#pragma GCC unroll 5
    for (int t = 0; t < G; ++t) {
      acc[t] = acc[t] + lanes(ymat(v, grp.col[t]), smat(v, grp.col[t])) * ri;
    }
  }
  for (int t = 0; t < G; ++t) {
    s1[t] = acc[t][0];
    s2[t] = acc[t][1];
  }
}

// w = W'Z r over all pairs, a pass over the free variables per group.
void project_on_free_rows(const PairStore& pairs, int nfreev, CIVec freelist, CDVec r, DVec w) {
  const int k = pairs.ncorr;
  for (const PairGroup& grp : PairGroups(1, k, pairs.ioldest, pairs.m)) {
    with_group_size(grp.size, [&](auto size) {
      constexpr int G = decltype(size)::value;
      std::array<double, G> s1, s2;
      project_on_pairs<G>(pairs, nfreev, freelist, r, grp, s1, s2);
      for (int t = 0; t < G; ++t) {
        w(grp.first_age + t) = s1[t];
        w(k + grp.first_age + t) = pairs.theta * s2[t];
      }
    });
  }
}

// gcp(v) + step projected into the box, stored in gcp(v): a NaN bound is
// passed over, a NaN candidate yields the bound. Returns true when gcp(v)
// ends exactly on a bound, clipped or not.
[[gnu::always_inline]] inline bool project_entry(const BoxView& box, DVec gcp, int v, double step) {
  const double s = gcp(v) + step;
  switch (box.nbd(v)) {
    case NBD_NONE:
      gcp(v) = s;
      return false;
    case NBD_LOWER:
      gcp(v) = max_ignoring_nan(box.l(v), s);
      return gcp(v) == box.l(v);
    case NBD_BOTH:
      gcp(v) = min_ignoring_nan(box.u(v), max_ignoring_nan(box.l(v), s));
      return gcp(v) == box.l(v) || gcp(v) == box.u(v);
    case NBD_UPPER:
      gcp(v) = min_ignoring_nan(box.u(v), s);
      return gcp(v) == box.u(v);
    default:
      return false;
  }
}

// The direction's last pass over the free variables can also finish each
// entry: its factor 1/theta, and the projected Newton point in gcp. In the
// shortcut without bounds (a non-empty `dir`) the Cauchy point is x and gcp
// is not read: the pass moves x(v) (what gcp(v) would hold, bit for bit) with
// no bound to project on, stores the point in gcp and forms the search
// direction dir(v) = gcp(v) - x(v). No bound means no backtracking, so gcpsave
// (the copy of the Cauchy point kept for it) is not written then.
struct FinishStep {
  const BoxView& box;
  DVec gcp;
  double inv_theta;
  int& stepkind;
  DVec dir;
  CDVec x;
};

// The entries of the direction before the pairs' terms: d itself, or, in the
// shortcut without bounds, -g(i), which is what d holds there once the
// reduced gradient is formed (so that pass is not made).
struct EntryStart {
  DVec d;
  CDVec minus_of;  // empty: start from d
  bool from_gradient() const { return minus_of.size() > 0; }
  double operator()(int i) const { return from_gradient() ? -minus_of(i) : d(i); }
};

// Finishes entry di of variable v as FinishStep says (not the shortcut).
[[gnu::always_inline]] inline double finish_entry(const FinishStep& fin, int v, double di) {
  di = di * fin.inv_theta;
  if (project_entry(fin.box, fin.gcp, v, di)) fin.stepkind = STEP_ON_BOUND;
  return di;
}

// The shortcut's finish of entries di of variables v0 and v1, lane by lane:
// gcp = x + d / theta, dir = gcp - x. The step d itself is not
// stored: nothing reads it in an iteration without bounds (the line search's
// start overwrites rgrad before the call returns).
[[gnu::always_inline]] inline void finish_entries_unbounded(const FinishStep& fin, int v0, int v1,
                                                            Lanes2 di) {
  di = di * splat(fin.inv_theta);
  const Lanes2 before = entries2(fin.x, v0, v1);
  const Lanes2 moved = before + di;
  put_entries2(fin.gcp, v0, v1, moved);
  put_entries2(fin.dir, v0, v1, moved - before);
}

// The terms of one group of pairs (G may be 0) added to every free entry of
// the direction, each entry taking the pairs oldest first and starting from
// `start`; with `finish`, each entry is then finished as FinishStep says.
// Entries go two at a time (lane by lane, so each keeps its own roundings):
// the division by theta in every term is what this pass waits on.
// `unbounded`: the shortcut without bounds, where the free list is 1..n, so
// the pass does not read it and free position i is variable i. The pass
// covers free positions first .. last: every entry is independent of the
// others, so fixed ranges of them may go to different threads.
template <int G, bool finish, bool unbounded = false>
void add_pair_terms(const PairStore& pairs, int first, int last, CIVec freelist,
                    const EntryStart& from, CDVec w, const PairGroup& grp,
                    const FinishStep& finish_step) {
  // Local copies: the stores below could otherwise alias the views' members,
  // which would be read again after every store.
  const CDMat ymat = pairs.ymat;
  const CDMat smat = pairs.smat;
  const EntryStart start = from;
  const FinishStep fin = finish_step;
  const DVec d = start.d;
  const int k = pairs.ncorr;
  const double theta = pairs.theta;
  std::array<double, G> wy, ws;
  for (int t = 0; t < G; ++t) {
    wy[t] = w(grp.first_age + t);
    ws[t] = w(k + grp.first_age + t);
  }
  const Lanes2 theta2 = splat(theta);
  const int nfreev = last;
  int i = first;
  for (; i < nfreev; i += 2) {
    const int v0 = unbounded ? i : freelist(i);
    const int v1 = unbounded ? i + 1 : freelist(i + 1);
    Lanes2 di = lanes(start(i), start(i + 1));
#pragma GCC unroll 5
    for (int t = 0; t < G; ++t) {
      const int c = grp.col[t];
      const Lanes2 y = rows2(ymat, v0, v1, c);
      const Lanes2 s = rows2(smat, v0, v1, c);
      di = (di + (y * splat(wy[t])) / theta2) + s * splat(ws[t]);
    }
    if constexpr (finish && unbounded) {
      finish_entries_unbounded(fin, v0, v1, di);
      continue;
    }
    if constexpr (finish) di = lanes(finish_entry(fin, v0, di[0]), finish_entry(fin, v1, di[1]));
    d(i) = di[0];
    d(i + 1) = di[1];
  }
  if (i == nfreev) {
    const int v = unbounded ? i : freelist(i);
    double di = start(i);
    for (int t = 0; t < G; ++t) {
      di = (di + (ymat(v, grp.col[t]) * wy[t]) / theta) + smat(v, grp.col[t]) * ws[t];
    }
    if constexpr (finish && unbounded) {
      const double before = fin.x(v);
      fin.gcp(v) = before + di * fin.inv_theta;
      fin.dir(v) = fin.gcp(v) - before;
      return;
    }
    if constexpr (finish) di = finish_entry(fin, v, di);
    d(i) = di;
  }
}

// add_pair_terms with W entries at a time (4 in 256-bit, 8 in 512-bit
// registers), each lane one entry through exactly the plain loop's
// operations in its order (so the same bits); the pairs' rows of W
// consecutive free variables load as one, others lane by lane. Entries left
// over at the end of the range go to add_pair_terms.
template <int W, int G, bool finish, bool unbounded>
[[gnu::always_inline]] inline void add_pair_terms_wide(const PairStore& pairs, int first, int last,
                                                       CIVec freelist, const EntryStart& from,
                                                       CDVec w, const PairGroup& grp,
                                                       const FinishStep& finish_step) {
  const CDMat ymat = pairs.ymat;
  const CDMat smat = pairs.smat;
  const EntryStart start = from;
  const FinishStep fin = finish_step;
  const DVec d = start.d;
  const int k = pairs.ncorr;
  std::array<double, G> wy, ws;
  for (int t = 0; t < G; ++t) {
    wy[t] = w(grp.first_age + t);
    ws[t] = w(k + grp.first_age + t);
  }
  const double theta = pairs.theta;
  int i = first;
  for (; i + W - 1 <= last; i += W) {
    int v[W];
    for (int l = 0; l < W; ++l) v[l] = unbounded ? i + l : freelist(i + l);
    const bool together = consecutive<W>(v);
    Wide<W> di;
    if (start.from_gradient()) {
      std::memcpy(&di, start.minus_of.at(i), sizeof di);
      di = -di;
    } else {
      std::memcpy(&di, d.at(i), sizeof di);
    }
#pragma GCC unroll 5
    for (int t = 0; t < G; ++t) {
      const int c = grp.col[t];
      Wide<W> y, sv;
      load_rows<W>(y, ymat, v, c, together);
      load_rows<W>(sv, smat, v, c, together);
      di = (di + (y * wy[t]) / theta) + sv * ws[t];
    }
    if constexpr (finish && unbounded) {
      // Free position i is variable i here.
      di = di * fin.inv_theta;
      Wide<W> before;
      std::memcpy(&before, fin.x.at(i), sizeof before);
      const Wide<W> moved = before + di;
      const Wide<W> step = moved - before;
      std::memcpy(fin.gcp.at(i), &moved, sizeof moved);
      std::memcpy(fin.dir.at(i), &step, sizeof step);
      continue;
    }
    if constexpr (finish) {
      for (int l = 0; l < W; ++l) d(i + l) = finish_entry(fin, v[l], di[l]);
    } else {
      std::memcpy(d.at(i), &di, sizeof di);
    }
  }
  if (i <= last) {
    add_pair_terms<G, finish, unbounded>(pairs, i, last, freelist, from, w, grp, finish_step);
  }
}

// add_pair_terms at the pool's vector width.
template <int G, bool finish, bool unbounded = false>
void add_pair_terms_at(parallel::Level level, const PairStore& pairs, int first, int last,
                       CIVec freelist, const EntryStart& from, CDVec w, const PairGroup& grp,
                       const FinishStep& fin) {
  at_level(
      level, [&](auto width) __attribute__((always_inline)) {
        constexpr int W = decltype(width)::value;
        if constexpr (W == 1) {
          add_pair_terms<G, finish, unbounded>(pairs, first, last, freelist, from, w, grp, fin);
        } else {
          add_pair_terms_wide<W, G, finish, unbounded>(pairs, first, last, freelist, from, w, grp,
                                                       fin);
        }
      });
}

// The backtracking step from the Cauchy point gcp along d (free position i
// of d for variable freelist(i)): the longest step alpha <= 1 that keeps
// every free variable in its bounds. The first variable that limits it most
// is put on its bound exactly, and its entry of d becomes 0.
void backtrack_into_box(const BoxView& box, int nfreev, CIVec freelist, DVec gcp, DVec d) {
  double alpha = 1.0;
  int ibd = 0;
  for (int i = 1; i <= nfreev; ++i) {
    const int v = freelist(i);
    const double limit = box.step_limit(v, gcp(v), d(i), alpha);
    if (limit < alpha) {
      alpha = limit;
      ibd = i;
    }
  }

  // Exactly on the bound rather than by the rounded step below.
  if (alpha < 1.0) {
    const double dk = d(ibd);
    const int v = freelist(ibd);
    if (dk > 0.0) {
      gcp(v) = box.u(v);
      d(ibd) = 0.0;
    } else if (dk < 0.0) {
      gcp(v) = box.l(v);
      d(ibd) = 0.0;
    }
  }
  for (int i = 1; i <= nfreev; ++i) {
    const int v = freelist(i);
    // The rounded step may still cross a bound of v: it stops there.
    gcp(v) = box.inside(v, gcp(v) + alpha * d(i));
  }
}

// subspace_step, with W'Z r from `known` when formed, and the shortcut
// without bounds with `shortcut` (which requires `known` formed).
void step(const BoxView& box, int nfreev, CIVec freelist, DVec gcp, DVec rgrad, DVec gcpsave,
          const PairStore& pairs, CDVec x, CDVec g, int& stepkind, DVec wvec, CDMat kmat,
          int verbosity, int& ierr, const FreeGradientSums* known,
          const UnboundedShortcut* shortcut, parallel::Pool* pool) {
  if (nfreev <= 0) return;
  const int n = box.n;
  const int k = pairs.ncorr;
  const double theta = pairs.theta;

  if (verbosity >= kPrintTrace) print::label(" ----- SUBSM entered -----");

  // w = W'Z r, with W = [Y, theta*S] over the free rows.
  const DVec w = wvec.segment(1, 2 * k);
  if (known != nullptr && known->formed) {
    for (int j = 1; j <= k; ++j) {
      w(j) = known->ysum(j);
      w(k + j) = theta * known->ssum(j);
    }
  } else {
    assert(shortcut == nullptr && "the shortcut leaves r unstored");
    project_on_free_rows(pairs, nfreev, freelist, rgrad, w);
  }

  ierr = apply_k_inverse(kmat, k, w);
  if (ierr != 0) return;

  // d = (r + Z'W K^-1 W'Z r / theta) / theta, by Sherman-Morrison-Woodbury;
  // the final 1/theta is formed once and multiplied in. The last pass over
  // the free variables also projects gcp + d into the box (gcpsave keeps the
  // Cauchy point first). A variable that ends exactly on a bound, clipped or
  // not, marks the step as touching the box.
  stepkind = STEP_INSIDE;
  if (shortcut == nullptr) {
    parallel::for_ranges(pool, n, parallel::part_count(pool, n), [&](int, parallel::Range r) {
      level1::copy(r.last - r.first + 1, gcp.at(r.first), gcpsave.at(r.first));
    });
  }
  // The first pass starts each entry from r, the later ones from d so far.
  const EntryStart from_r{rgrad, shortcut != nullptr ? shortcut->g : CDVec{}};
  const EntryStart from_d{rgrad, CDVec{}};
  // Each range of free positions takes every group of pairs in turn, so
  // every entry sees the groups in the sequential order; each range keeps
  // its own mark of an entry on a bound.
  const int parts = parallel::part_count(pool, nfreev);
  const parallel::Level level = parallel::level_of(pool);
  parallel::PerRange<int> kinds[parallel::kMaxThreads];
  parallel::for_ranges(pool, nfreev, parts, [&](int r, parallel::Range range) {
    int& kind = kinds[r].value;
    kind = STEP_INSIDE;
    const FinishStep fin{box, gcp, 1.0 / theta, kind, shortcut != nullptr ? shortcut->dir : DVec{},
                         x};
    const int first = range.first;
    const int last = range.last;
    if (k == 0) {
      add_pair_terms<0, true>(pairs, first, last, freelist, from_r, w, PairGroup{}, fin);
    }
    for (const PairGroup& grp : PairGroups(1, k, pairs.ioldest, pairs.m)) {
      with_group_size(grp.size, [&](auto size) {
        constexpr int G = decltype(size)::value;
        const EntryStart& start = grp.first_age == 1 ? from_r : from_d;
        if (grp.first_age + G - 1 == k) {
          if (shortcut != nullptr) {
            add_pair_terms_at<G, true, true>(level, pairs, first, last, freelist, start, w, grp,
                                             fin);
          } else {
            add_pair_terms_at<G, true>(level, pairs, first, last, freelist, start, w, grp, fin);
          }
        } else if (shortcut != nullptr) {
          add_pair_terms_at<G, false, true>(level, pairs, first, last, freelist, start, w, grp,
                                            fin);
        } else {
          add_pair_terms_at<G, false>(level, pairs, first, last, freelist, start, w, grp, fin);
        }
      });
    }
  });
  for (int r = 0; r < parts; ++r) {
    if (kinds[r].value != STEP_INSIDE) stepkind = kinds[r].value;
  }

  if (stepkind != STEP_INSIDE) {
    // The projection may have turned the step uphill: test the directional
    // derivative from x over all variables. A NaN keeps the projected point.
    double dd = 0.0;
    for (int i = 1; i <= n; ++i) dd = dd + (gcp(i) - x(i)) * g(i);

    if (dd > 0.0) {
      level1::copy(n, gcpsave.data(), gcp.data());
      print::label(" Positive dir derivative in projection ");
      print::label(" Using the backtracking step ");
      backtrack_into_box(box, nfreev, freelist, gcp, rgrad);
    }
  }

  if (verbosity >= kPrintTrace) print::label(" exit SUBSM ");
}

}  // namespace

void subspace_step(const BoxView& box, int nfreev, CIVec freelist, DVec gcp, DVec rgrad,
                   DVec gcpsave, const PairStore& pairs, CDVec x, CDVec g, int& stepkind, DVec wvec,
                   CDMat kmat, int verbosity, int& ierr, parallel::Pool* pool) {
  step(box, nfreev, freelist, gcp, rgrad, gcpsave, pairs, x, g, stepkind, wvec, kmat, verbosity,
       ierr, nullptr, nullptr, pool);
}

void subspace_step(const BoxView& box, int nfreev, CIVec freelist, DVec gcp, DVec rgrad,
                   DVec gcpsave, const PairStore& pairs, CDVec x, CDVec g, int& stepkind, DVec wvec,
                   CDMat kmat, int verbosity, int& ierr, const FreeGradientSums& known,
                   parallel::Pool* pool) {
  step(box, nfreev, freelist, gcp, rgrad, gcpsave, pairs, x, g, stepkind, wvec, kmat, verbosity,
       ierr, &known, nullptr, pool);
}

void subspace_step(const BoxView& box, int nfreev, CIVec freelist, DVec gcp, DVec rgrad,
                   DVec gcpsave, const PairStore& pairs, CDVec x, CDVec g, int& stepkind, DVec wvec,
                   CDMat kmat, int verbosity, int& ierr, const FreeGradientSums& known,
                   const UnboundedShortcut& shortcut, parallel::Pool* pool) {
  step(box, nfreev, freelist, gcp, rgrad, gcpsave, pairs, x, g, stepkind, wvec, kmat, verbosity,
       ierr, &known, &shortcut, pool);
}

}  // namespace kestrin

extern "C" void subsm_(const int* n, const int* m, const int* nfreev, const int* freelist,
                       const double* l, const double* u, const int* nbd, double* gcp, double* rgrad,
                       double* gcpsave, const double* smat, const double* ymat, const double* theta,
                       const double* x, const double* g, const int* ncorr, const int* ioldest,
                       int* stepkind, double* wvec, const double* kmat, const int* verbosity,
                       int* ierr) {
  using namespace kestrin;
  // The subspace step reads only the pairs themselves, not S'Y or T.
  const PairStore pairs =
      PairStore::from_abi(*n, *m, smat, ymat, nullptr, nullptr, *theta, *ncorr, *ioldest);
  const int ldk = 2 * *m;
  subspace_step(BoxView::from_abi(*n, l, u, nbd), *nfreev, CIVec(freelist, *n), DVec(gcp, *n),
                DVec(rgrad, *n), DVec(gcpsave, *n), pairs, CDVec(x, *n), CDVec(g, *n), *stepkind,
                DVec(wvec, ldk), CDMat(kmat, ldk, ldk, ldk), *verbosity, *ierr);
}
