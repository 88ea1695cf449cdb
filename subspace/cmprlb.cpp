// cmprlb_: the reduced gradient r = -Z'(B (gcp - x) + g) at the Cauchy point,
// with B = theta*I - W*M*W' never formed.

#include "driver/codes.hpp"
#include "kestrin.h"
#include "lmatrix/lmatrix.hpp"
#include "subspace/subspace.hpp"

namespace kestrin {

void reduced_gradient(CDVec x, CDVec g, const PairStore& pairs, CDVec gcp, DVec rgrad, DVec cwork,
                      CIVec freelist, int nfreev, bool hasbounds, int& ierr) {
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

  for (int i = 1; i <= nfreev; ++i) {
    const int v = freelist(i);
    rgrad(i) = -(theta * (gcp(v) - x(v))) - g(v);
  }

  // cvec = W'(gcp - x) was left by the Cauchy search behind the first 2m
  // elements; M*cvec goes in front of it.
  const CDVec cvec = cwork.segment(2 * m + 1, 2 * k);
  const DVec mcvec = cwork.segment(1, 2 * k);
  middle_product(pairs.sty, pairs.tfac, k, cvec, mcvec, ierr);
  if (ierr != 0) {
    ierr = INFO_SINGULAR;
    return;
  }

  // -B*(gcp - x) = -theta*(gcp - x) + W*(M*cvec): add the rows of W*(M*cvec)
  // for the free variables, pairs oldest first, the Y term before the S term.
  for (const auto [j, pc] : pairs.by_age()) {
    const double a1 = mcvec(j);
    const double a2 = theta * mcvec(k + j);
    for (int i = 1; i <= nfreev; ++i) {
      const int v = freelist(i);
      rgrad(i) = (pairs.ymat(v, pc) * a1 + rgrad(i)) + pairs.smat(v, pc) * a2;
    }
  }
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
  reduced_gradient(CDVec(x, *n), CDVec(g, *n), pairs, CDVec(gcp, *n), DVec(rgrad, *n),
                   DVec(cwork, 8 * *m), CIVec(freelist, *n), *nfreev, to_bool(*hasbounds), *ierr);
}
