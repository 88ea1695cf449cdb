// prn1lb_: the start-of-run summary.
#include "kestrin_module.h"
#include "report/print.hpp"
#include "report/report.hpp"

namespace kestrin {

namespace {
// The tolerance and the dimensions print from this level on.
constexpr int kPrintStartSummary = 1;
// The leading entries of the bounds and of the start point, from this level on.
constexpr int kPrintStartVectors = 101;
}  // namespace

void report_start(int n, int m, CDVec l, CDVec u, CDVec x, int verbosity, double macheps) {
  if (verbosity < kPrintStartSummary) return;
  print::real("RUNNING THE L-BFGS-B CODE with eps=", macheps);
  print::integer(" N =", n);
  print::integer(" M =", m);
  if (verbosity < kPrintStartVectors) return;
  const int shown = leading_count(n);
  print::reals("L =", l.data(), shown);
  print::reals("X0=", x.data(), shown);
  print::reals("U =", u.data(), shown);
}

}  // namespace kestrin

extern "C" void prn1lb_(const int* n, const int* m, const double* l, const double* u,
                        const double* x, const int* verbosity, const void* /*unused7*/,
                        const double* macheps) {
  using kestrin::CDVec;
  kestrin::report_start(*n, *m, CDVec{l, *n}, CDVec{u, *n}, CDVec{x, *n}, *verbosity, *macheps);
}
