// freev_: the free and active sets at the Cauchy point and their change since
// the previous iteration.

#include "base/codes.hpp"
#include "kestrin_module.h"
#include "report/print.hpp"
#include "subspace/subspace.hpp"

namespace kestrin {

namespace {

// Each entering and leaving variable by name.
constexpr int kPrintEachChange = 100;
// The counts of the change and of the new free set.
constexpr int kPrintCounts = 99;

}  // namespace

int update_free_set(int n, int& nfreev, IVec freelist, int& nentv, int& lvstart, IVec chglist,
                    CIVec varstat, int updflag, bool hasbounds, int verbosity, int niter) {
  nentv = 0;
  lvstart = n + 1;

  // The old lists are meaningful only after a first iteration, and without
  // bounds every variable stays free for the whole run.
  if (niter > 0 && hasbounds) {
    for (int i = 1; i <= nfreev; ++i) {
      const int k = freelist(i);
      if (!is_free(varstat(k))) {
        --lvstart;
        chglist(lvstart) = k;
        if (verbosity >= kPrintEachChange) {
          print::integer("Variable k leaves the set of free variables for k =", k);
        }
      }
    }
    for (int i = nfreev + 1; i <= n; ++i) {
      const int k = freelist(i);
      if (is_free(varstat(k))) {
        ++nentv;
        chglist(nentv) = k;
        if (verbosity >= kPrintEachChange) print::integer("Var entering free vars is k=", k);
      }
    }
    if (verbosity >= kPrintCounts) {
      print::integer(" no. variables leaving  =", n + 1 - lvstart);
      print::integer(" no. variables entering =", nentv);
    }
  }

  // K depends on the free set: any change forces it to be formed again.
  const int rebuildk = (lvstart <= n || nentv > 0) ? to_logical(true) : updflag;

  // Free variables from the front in increasing index order, active ones
  // from the back, so the active variable of lowest index ends at position n.
  nfreev = 0;
  int back = n + 1;
  for (int i = 1; i <= n; ++i) {
    if (is_free(varstat(i))) {
      ++nfreev;
      freelist(nfreev) = i;
    } else {
      --back;
      freelist(back) = i;
    }
  }

  if (verbosity >= kPrintCounts) {
    print::integer(" no. variables free =", nfreev);
    print::integer(" at GCP ", niter + 1);
  }
  return rebuildk;
}

}  // namespace kestrin

extern "C" void freev_(const int* n, int* nfreev, int* freelist, int* nentv, int* lvstart,
                       int* chglist, const int* varstat, int* rebuildk, const int* updflag,
                       const int* hasbounds, const int* verbosity, const int* niter) {
  using namespace kestrin;
  *rebuildk =
      update_free_set(*n, *nfreev, IVec(freelist, *n), *nentv, *lvstart, IVec(chglist, *n),
                      CIVec(varstat, *n), *updflag, to_bool(*hasbounds), *verbosity, *niter);
}
