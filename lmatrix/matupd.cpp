// Entry of a new correction pair into the circular storage, with the update
// of theta and of the age-ordered matrices S'Y (lower triangle) and S'S
// (upper triangle). Only the new row and column are computed from vectors;
// when the storage is full the older entries move one place up and left.
//
// The new pair is stored, y'y summed and the new row and column formed in
// passes over the variables that carry every sum at once: the first pass
// stores s and y as it forms them and sums y'y, each pass takes a group of
// older pairs. Every sum keeps its own order (from +0, increasing index).

#include <array>

#include "kernels/lanes.hpp"
#include "kestrin_module.h"
#include "lmatrix/lmatrix.hpp"
#include "lmatrix/pair_groups.hpp"
#include "lmatrix/pairs.hpp"

namespace kestrin {

namespace {

// The new pair as matupd_ is handed it: s, y and y'y formed by the caller.
struct GivenPair {
  CDVec snew, ynew;
  double s(int i) const { return snew(i); }
  double y(int i) const { return ynew(i); }
};

// The new pair as the main iteration has it (NewPair): s = steplen * dir
// (dir itself for a unit step), y = g - gstart.
struct StepPair {
  const NewPair& p;
  double s(int i) const { return p.steplen == 1.0 ? p.dir(i) : p.steplen * p.dir(i); }
  double y(int i) const { return p.g(i) - p.gstart(i); }
};

// Where a pass also forms the new pair's sums over every variable
// (NewPairSums): r = -g, and the age of the new pair.
struct ExtraSums {
  NewPairSums* out = nullptr;
  CDVec g;
  int new_age = 0;
};

// One pass over the variables for one group of older pairs (G may be 0):
//   sty(t) = sum of s(i) * y(i, col[t]),   sts(t) = sum of s(i, col[t]) * s(i),
// each pair of sums in the two lanes of one register (the products commute
// bit for bit). With `store`, the pass reads s and y from `src`, stores them
// in column knew and sums yty; otherwise it reads s from column knew. With
// `extra`, it also forms the group's NewPairSums (and, when it stores, the
// new pair's own), with the operands in the order of the reduced-space
// matrix's pass that they stand in for.
template <int G, bool store, bool extra, class Source>
void new_row_and_column(const Source& src, DMat smat, DMat ymat, int knew, const PairGroup& grp,
                        std::array<double, G>& sty, std::array<double, G>& sts, double& yty,
                        const ExtraSums& more) {
  const int n = smat.rows();
  std::array<Lanes2, G> acc, pair_acc, grad_acc;
  acc.fill(splat(0.0));
  pair_acc.fill(splat(0.0));
  grad_acc.fill(splat(0.0));
  Lanes2 own_pair = splat(0.0);
  Lanes2 own_grad = splat(0.0);
  double yy = 0.0;
  for (int i = 1; i <= n; ++i) {
    double si = 0.0;
    double yi = 0.0;
    if constexpr (store) {
      si = src.s(i);
      yi = src.y(i);
      smat(i, knew) = si;
      ymat(i, knew) = yi;
      yy = yy + yi * yi;
    } else {
      si = smat(i, knew);
      if constexpr (extra) yi = ymat(i, knew);
    }
    const Lanes2 s2 = splat(si);
    [[maybe_unused]] const Lanes2 y2 = splat(yi);
    [[maybe_unused]] const Lanes2 r2 = splat(extra ? -more.g(i) : 0.0);
#pragma GCC unroll 5
    for (int t = 0; t < G; ++t) {
      const Lanes2 ys = lanes(ymat(i, grp.col[t]), smat(i, grp.col[t]));
      acc[t] = acc[t] + s2 * ys;
      if constexpr (extra) {
        pair_acc[t] = pair_acc[t] + y2 * ys;
        grad_acc[t] = grad_acc[t] + ys * r2;
      }
    }
    if constexpr (extra && store) {
      const Lanes2 ys = lanes(yi, si);
      own_pair = own_pair + y2 * ys;
      own_grad = own_grad + ys * r2;
    }
  }
  for (int t = 0; t < G; ++t) {
    sty[t] = acc[t][0];
    sts[t] = acc[t][1];
  }
  if constexpr (store) yty = yy;
  if constexpr (extra) {
    NewPairSums& out = *more.out;
    for (int t = 0; t < G; ++t) {
      const int j = grp.first_age + t - 1;
      out.yy[j] = pair_acc[t][0];
      out.sy[j] = pair_acc[t][1];
      out.gy[j] = grad_acc[t][0];
      out.gs[j] = grad_acc[t][1];
    }
    if constexpr (store) {
      const int j = more.new_age - 1;
      out.yy[j] = own_pair[0];
      out.sy[j] = own_pair[1];
      out.gy[j] = own_grad[0];
      out.gs[j] = own_grad[1];
    }
  }
}

// Stores the new pair in column knew and forms the new row of S'Y and
// column of S'S against the c - 1 older pairs; returns y'y as summed. With
// more.out, also NewPairSums for the c pairs.
template <class Source>
double store_and_project(const Source& src, DMat smat, DMat ymat, DMat sty, DMat sts, int knew,
                         int c, int ioldest, const ExtraSums& more) {
  const int m = smat.cols();
  const bool extra = more.out != nullptr;
  double yty = 0.0;
  bool stored = false;
  auto record = [&](const PairGroup& grp, const auto& row, const auto& col) {
    for (int t = 0; t < grp.size; ++t) {
      sty(c, grp.first_age + t) = row[t];
      sts(grp.first_age + t, c) = col[t];
    }
  };
  // One pass of group size G, storing or not, with or without the extra sums.
  auto pass = [&](auto size, const PairGroup& grp, auto& row, auto& col) {
    constexpr int G = decltype(size)::value;
    if (stored) {
      if (extra) {
        new_row_and_column<G, false, true>(src, smat, ymat, knew, grp, row, col, yty, more);
      } else {
        new_row_and_column<G, false, false>(src, smat, ymat, knew, grp, row, col, yty, more);
      }
    } else if (extra) {
      new_row_and_column<G, true, true>(src, smat, ymat, knew, grp, row, col, yty, more);
    } else {
      new_row_and_column<G, true, false>(src, smat, ymat, knew, grp, row, col, yty, more);
    }
  };
  for (const PairGroup& grp : PairGroups(1, c - 1, ioldest, m)) {
    with_group_size(grp.size, [&](auto size) {
      constexpr int G = decltype(size)::value;
      std::array<double, G> row, col;
      pass(size, grp, row, col);
      record(grp, row, col);
    });
    stored = true;
  }
  if (!stored) {
    std::array<double, 0> none;
    pass(std::integral_constant<int, 0>{}, PairGroup{}, none, none);
  }
  if (extra) more.out->count = c;
  return yty;
}

// The bookkeeping around the passes; yty is summed by them unless given.
template <class Source>
void add_pair(DMat smat, DMat ymat, DMat sty, DMat sts, const Source& src, int& inewest, int nupdt,
              int& ncorr, int& ioldest, double& theta, const double* given_yty, double ys,
              double steplen, double dirsq, ExtraSums more = {}) {
  const int m = smat.cols();

  const bool full = nupdt > m;
  if (!full) {
    ncorr = nupdt;
    inewest = column_of_age(ioldest, nupdt, m);
  } else {
    // The oldest pair is dropped: its column receives the new one.
    inewest = next_column(inewest, m);
    ioldest = next_column(ioldest, m);
  }
  const int c = ncorr;

  if (full) {
    // Column j takes column j + 1 before column j + 1 is itself overwritten.
    for (int j = 1; j <= c - 1; ++j) {
      for (int i = 1; i <= j; ++i) sts(i, j) = sts(i + 1, j + 1);
      for (int i = j; i <= c - 1; ++i) sty(i, j) = sty(i + 1, j + 1);
    }
  }

  // New row of S'Y and new column of S'S against the c - 1 older pairs.
  if (more.out != nullptr) {
    more.out->count = 0;
    if (c > kNewPairSumsMax) more.out = nullptr;
  }
  more.new_age = c;
  const double yty = store_and_project(src, smat, ymat, sty, sts, inewest, c, ioldest, more);
  theta = (given_yty != nullptr ? *given_yty : yty) / ys;

  // The new diagonal comes from the line search's scalars, not the vectors.
  sts(c, c) = steplen == 1.0 ? dirsq : (steplen * steplen) * dirsq;
  sty(c, c) = ys;
}

}  // namespace

void add_correction_pair(DMat smat, DMat ymat, DMat sty, DMat sts, CDVec snew, CDVec ynew,
                         int& inewest, int nupdt, int& ncorr, int& ioldest, double& theta,
                         double yty, double ys, double steplen, double dirsq) {
  add_pair(smat, ymat, sty, sts, GivenPair{snew, ynew}, inewest, nupdt, ncorr, ioldest, theta, &yty,
           ys, steplen, dirsq);
}

void add_correction_pair(DMat smat, DMat ymat, DMat sty, DMat sts, const NewPair& pair,
                         int& inewest, int nupdt, int& ncorr, int& ioldest, double& theta,
                         double ys, double dirsq, NewPairSums* sums) {
  add_pair(smat, ymat, sty, sts, StepPair{pair}, inewest, nupdt, ncorr, ioldest, theta, nullptr, ys,
           pair.steplen, dirsq, ExtraSums{sums, pair.g, 0});
}

}  // namespace kestrin

extern "C" void matupd_(const int* n, const int* m, double* smat, double* ymat, double* sty,
                        double* sts, const double* snew, const double* ynew, int* inewest,
                        const int* nupdt, int* ncorr, int* ioldest, double* theta,
                        const double* yty, const double* ys, const double* steplen,
                        const double* dirsq) {
  // Without capacity there is no column to store in (and the circular order
  // would divide by zero); the count includes this update, so it is at least
  // 1, and a smaller one would address the matrices before their start.
  if (*m < 1 || *nupdt < 1) return;
  const int nn = *n < 0 ? 0 : *n;
  const int mm = *m;
  kestrin::add_correction_pair(kestrin::DMat(smat, nn, nn, mm), kestrin::DMat(ymat, nn, nn, mm),
                               kestrin::DMat(sty, mm, mm, mm), kestrin::DMat(sts, mm, mm, mm),
                               kestrin::CDVec(snew, nn), kestrin::CDVec(ynew, nn), *inewest, *nupdt,
                               *ncorr, *ioldest, *theta, *yty, *ys, *steplen, *dirsq);
}
