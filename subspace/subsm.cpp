// subsm_: the Newton step of the quadratic model over the free variables,
// projected into the box, with a backtracking step when the projection
// spoils descent.

#include <cmath>

#include "driver/codes.hpp"
#include "kernels/blas.hpp"
#include "kernels/kernels.hpp"
#include "kestrin.h"
#include "report/print.hpp"
#include "subspace/subspace.hpp"

namespace kestrin {

namespace {

// Entry and exit trace of the routine.
constexpr int kPrintTrace = 99;

// stepkind: whether the projected Newton point touches a bound.
constexpr int kStepInside = 0;
constexpr int kStepOnBound = 1;

// max(bound, candidate) as the projection needs it: a NaN bound is passed
// over, a NaN candidate yields the bound, and a tie keeps the bound.
double clip_below(double bound, double candidate) {
  if (std::isnan(bound)) return candidate;
  if (std::isnan(candidate)) return bound;
  return candidate > bound ? candidate : bound;
}

// min(bound, candidate) with the same rules.
double clip_above(double bound, double candidate) {
  if (std::isnan(bound)) return candidate;
  if (std::isnan(candidate)) return bound;
  return candidate < bound ? candidate : bound;
}

// Applies K^-1 = (U' diag(-I, I) U)^-1 to w (2k entries) in place. Returns
// the status of the first solve that fails, 0 otherwise.
int apply_k_inverse(CDMat kmat, int k, DVec w) {
  const int order = 2 * k;
  int ierr = triangular_solve(kmat, order, w, kSolveUpperTransposed);
  if (ierr != 0) return ierr;
  for (int j = 1; j <= k; ++j) w(j) = -w(j);
  return triangular_solve(kmat, order, w, kSolveUpper);
}

}  // namespace

void subspace_step(const BoxView& box, int nfreev, CIVec freelist, DVec gcp, DVec rgrad,
                   DVec gcpsave, const PairStore& pairs, CDVec x, CDVec g, int& stepkind, DVec wvec,
                   CDMat kmat, int verbosity, int& ierr) {
  if (nfreev <= 0) return;
  const int n = box.n;
  const int k = pairs.ncorr;
  const double theta = pairs.theta;
  const CDVec l = box.l;
  const CDVec u = box.u;
  const CIVec nbd = box.nbd;

  if (verbosity >= kPrintTrace) print::label(" ----- SUBSM entered -----");

  // w = W'Z r, with W = [Y, theta*S] over the free rows.
  const DVec w = wvec.segment(1, 2 * k);
  for (const auto [j, pc] : pairs.by_age()) {
    double s1 = 0.0;
    double s2 = 0.0;
    for (int i = 1; i <= nfreev; ++i) {
      const int v = freelist(i);
      s1 = s1 + pairs.ymat(v, pc) * rgrad(i);
      s2 = s2 + pairs.smat(v, pc) * rgrad(i);
    }
    w(j) = s1;
    w(k + j) = theta * s2;
  }

  ierr = apply_k_inverse(kmat, k, w);
  if (ierr != 0) return;

  // d = (r + Z'W K^-1 W'Z r / theta) / theta, by Sherman-Morrison-Woodbury;
  // the final 1/theta is formed once and multiplied in.
  for (const auto [j, pc] : pairs.by_age()) {
    for (int i = 1; i <= nfreev; ++i) {
      const int v = freelist(i);
      rgrad(i) = (rgrad(i) + (pairs.ymat(v, pc) * w(j)) / theta) + pairs.smat(v, pc) * w(k + j);
    }
  }
  const double inv_theta = 1.0 / theta;
  for (int i = 1; i <= nfreev; ++i) rgrad(i) = rgrad(i) * inv_theta;

  // Project gcp + d into the box. A variable that ends exactly on a bound,
  // clipped or not, marks the step as touching the box.
  stepkind = kStepInside;
  blas::copy(n, gcp.data(), gcpsave.data());
  for (int i = 1; i <= nfreev; ++i) {
    const int v = freelist(i);
    const double s = gcp(v) + rgrad(i);
    switch (nbd(v)) {
      case NBD_NONE:
        gcp(v) = s;
        break;
      case NBD_LOWER:
        gcp(v) = clip_below(l(v), s);
        if (gcp(v) == l(v)) stepkind = kStepOnBound;
        break;
      case NBD_BOTH:
        gcp(v) = clip_above(u(v), clip_below(l(v), s));
        if (gcp(v) == l(v) || gcp(v) == u(v)) stepkind = kStepOnBound;
        break;
      case NBD_UPPER:
        gcp(v) = clip_above(u(v), s);
        if (gcp(v) == u(v)) stepkind = kStepOnBound;
        break;
      default:
        break;
    }
  }

  if (stepkind != kStepInside) {
    // The projection may have turned the step uphill: test the directional
    // derivative from x over all variables. A NaN keeps the projected point.
    double dd = 0.0;
    for (int i = 1; i <= n; ++i) dd = dd + (gcp(i) - x(i)) * g(i);

    if (dd > 0.0) {
      blas::copy(n, gcpsave.data(), gcp.data());
      print::label(" Positive dir derivative in projection ");
      print::label(" Using the backtracking step ");

      // The longest step up to 1 along d from the Cauchy point that keeps
      // every free variable in its bounds. temp carries over between
      // variables: when no case applies it is never below alpha.
      double alpha = 1.0;
      double temp = 1.0;
      int ibd = 0;
      for (int i = 1; i <= nfreev; ++i) {
        const int v = freelist(i);
        const double dk = rgrad(i);
        if (nbd(v) == NBD_NONE) continue;
        if (dk < 0.0 && nbd(v) <= NBD_BOTH) {
          const double t2 = l(v) - gcp(v);
          if (t2 >= 0.0) {
            temp = 0.0;
          } else if (dk * alpha < t2) {
            temp = t2 / dk;
          }
        } else if (dk > 0.0 && nbd(v) >= NBD_BOTH) {
          const double t2 = u(v) - gcp(v);
          if (t2 <= 0.0) {
            temp = 0.0;
          } else if (dk * alpha > t2) {
            temp = t2 / dk;
          }
        }
        if (temp < alpha) {
          alpha = temp;
          ibd = i;
        }
      }

      // The blocking variable is put on its bound exactly rather than by
      // the rounded step below.
      if (alpha < 1.0) {
        const double dk = rgrad(ibd);
        const int v = freelist(ibd);
        if (dk > 0.0) {
          gcp(v) = u(v);
          rgrad(ibd) = 0.0;
        } else if (dk < 0.0) {
          gcp(v) = l(v);
          rgrad(ibd) = 0.0;
        }
      }
      for (int i = 1; i <= nfreev; ++i) {
        const int v = freelist(i);
        gcp(v) = gcp(v) + alpha * rgrad(i);
      }
    }
  }

  if (verbosity >= kPrintTrace) print::label(" exit SUBSM ");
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
