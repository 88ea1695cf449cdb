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
#include "kestrin.h"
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

// One pass over the variables for one group of older pairs (G may be 0):
//   sty(t) = sum of s(i) * y(i, col[t]),   sts(t) = sum of s(i, col[t]) * s(i),
// each pair of sums in the two lanes of one register (the products commute
// bit for bit). With `store`, the pass reads s and y from `src`, stores them
// in column knew and sums yty; otherwise it reads s from column knew.
template <int G, bool store, class Source>
void new_row_and_column(const Source& src, DMat smat, DMat ymat, int knew, const PairGroup& grp,
                        std::array<double, G>& sty, std::array<double, G>& sts, double& yty) {
  const int n = smat.rows();
  std::array<Lanes2, G> acc;
  acc.fill(splat(0.0));
  double yy = 0.0;
  for (int i = 1; i <= n; ++i) {
    double si = 0.0;
    if constexpr (store) {
      si = src.s(i);
      const double yi = src.y(i);
      smat(i, knew) = si;
      ymat(i, knew) = yi;
      yy = yy + yi * yi;
    } else {
      si = smat(i, knew);
    }
    const Lanes2 s2 = splat(si);
#pragma GCC unroll 5
    for (int t = 0; t < G; ++t) {
      acc[t] = acc[t] + s2 * lanes(ymat(i, grp.col[t]), smat(i, grp.col[t]));
    }
  }
  for (int t = 0; t < G; ++t) {
    sty[t] = acc[t][0];
    sts[t] = acc[t][1];
  }
  if constexpr (store) yty = yy;
}

// Stores the new pair in column knew and forms the new row of S'Y and
// column of S'S against the c - 1 older pairs; returns y'y as summed.
template <class Source>
double store_and_project(const Source& src, DMat smat, DMat ymat, DMat sty, DMat sts, int knew,
                         int c, int ioldest) {
  const int m = smat.cols();
  double yty = 0.0;
  bool stored = false;
  auto record = [&](const PairGroup& grp, const auto& row, const auto& col) {
    for (int t = 0; t < grp.size; ++t) {
      sty(c, grp.first_age + t) = row[t];
      sts(grp.first_age + t, c) = col[t];
    }
  };
  for (const PairGroup& grp : PairGroups(1, c - 1, ioldest, m)) {
    with_group_size(grp.size, [&](auto size) {
      constexpr int G = decltype(size)::value;
      std::array<double, G> row, col;
      if (stored) {
        new_row_and_column<G, false>(src, smat, ymat, knew, grp, row, col, yty);
      } else {
        new_row_and_column<G, true>(src, smat, ymat, knew, grp, row, col, yty);
      }
      record(grp, row, col);
    });
    stored = true;
  }
  if (!stored) {
    std::array<double, 0> none;
    new_row_and_column<0, true>(src, smat, ymat, knew, PairGroup{}, none, none, yty);
  }
  return yty;
}

// The bookkeeping around the passes; yty is summed by them unless given.
template <class Source>
void add_pair(DMat smat, DMat ymat, DMat sty, DMat sts, const Source& src, int& inewest, int nupdt,
              int& ncorr, int& ioldest, double& theta, const double* given_yty, double ys,
              double steplen, double dirsq) {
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
  const double yty = store_and_project(src, smat, ymat, sty, sts, inewest, c, ioldest);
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
                         double ys, double dirsq) {
  add_pair(smat, ymat, sty, sts, StepPair{pair}, inewest, nupdt, ncorr, ioldest, theta, nullptr, ys,
           pair.steplen, dirsq);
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
