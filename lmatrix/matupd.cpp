// Entry of a new correction pair into the circular storage, with the update
// of theta and of the age-ordered matrices S'Y (lower triangle) and S'S
// (upper triangle). Only the new row and column are computed from vectors;
// when the storage is full the older entries move one place up and left.

#include "kernels/level1.hpp"
#include "kestrin.h"
#include "lmatrix/lmatrix.hpp"
#include "lmatrix/pairs.hpp"

namespace kestrin {

void add_correction_pair(DMat smat, DMat ymat, DMat sty, DMat sts, CDVec snew, CDVec ynew,
                         int& inewest, int nupdt, int& ncorr, int& ioldest, double& theta,
                         double yty, double ys, double steplen, double dirsq) {
  const int n = smat.rows();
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

  level1::copy(n, snew.at(1), smat.at(1, inewest));
  level1::copy(n, ynew.at(1), ymat.at(1, inewest));

  theta = yty / ys;

  if (full) {
    // Column j takes column j + 1 before column j + 1 is itself overwritten.
    for (int j = 1; j <= c - 1; ++j) {
      for (int i = 1; i <= j; ++i) sts(i, j) = sts(i + 1, j + 1);
      for (int i = j; i <= c - 1; ++i) sty(i, j) = sty(i + 1, j + 1);
    }
  }

  // New row of S'Y and new column of S'S against the c - 1 older pairs.
  int k = ioldest;
  for (int j = 1; j <= c - 1; ++j) {
    sty(c, j) = level1::dot(n, snew.at(1), ymat.at(1, k));
    sts(j, c) = level1::dot(n, smat.at(1, k), snew.at(1));
    k = next_column(k, m);
  }

  // The new diagonal comes from the line search's scalars, not the vectors.
  sts(c, c) = steplen == 1.0 ? dirsq : (steplen * steplen) * dirsq;
  sty(c, c) = ys;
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
