// prn3lb_: the end-of-run summary and the explanation of the information code.
#include <array>
#include <string_view>

#include "base/codes.hpp"
#include "kestrin_module.h"
#include "report/print.hpp"
#include "report/report.hpp"

namespace kestrin {

namespace {
// Below this level the end report prints nothing at all; from it on the
// information-code lines print whatever the level.
constexpr int kPrintInfoLines = 0;
// The final function value, from this level on.
constexpr int kPrintFinalValue = 1;
// The leading entries of the final point, from this level on.
constexpr int kPrintFinalPoint = 100;

// The explanation of one information code: its lines in order, printed as
// label-only items, except that a message naming the offending variable has
// a single line printed with the index k.
struct InfoMessage {
  Info code;
  bool with_index;
  std::array<std::string_view, 4> lines;  // unused trailing entries are empty
};

constexpr InfoMessage kInfoMessages[] = {
    {INFO_KMAT_FIRST, false, {" Matrix in 1st Cholesky factorization in formk is not Pos. Def."}},
    {INFO_KMAT_SECOND, false, {" Matrix in 2nd Cholesky factorization in formk is not Pos. Def."}},
    {INFO_TFAC, false, {" Matrix in Cholesky factorization in formt is not Pos. Def."}},
    {INFO_ASCENT,
     false,
     {" Derivative >= 0, backtracking line search impossible.", "   Previous x, f and g restored.",
      " Possible causes: 1 error in function or gradient evaluation;",
      "                  2 rounding errors dominate computation."}},
    {INFO_LONG_SEARCH,
     false,
     {" Warning:  more than 10 function and gradient",
      "   evaluations in the last line search.  Termination",
      "   may possibly be caused by a bad search direction."}},
    {INFO_BOUND_TYPE, true, {" Input nbd(k) is invalid for k = "}},
    {INFO_INFEASIBLE, true, {" l(k) > u(k).  No feasible solution for k="}},
    {INFO_SINGULAR, false, {" The triangular system is singular."}},
    {INFO_SEARCH_LIMIT,
     false,
     {" Line search cannot locate an adequate point after 20 function",
      "  and gradient evaluations.  Previous x, f and g restored.",
      " Possible causes: 1 error in function or gradient evaluation;",
      "                  2 rounding error dominate computation."}},
};

void print_info_lines(int infocode, int k) {
  for (const InfoMessage& message : kInfoMessages) {
    if (message.code != infocode) continue;
    for (std::string_view line : message.lines) {
      if (line.empty()) break;
      if (message.with_index) {
        print::integer(line, k);
      } else {
        print::label(line);
      }
    }
    return;
  }
  // A code with no message prints nothing.
}
}  // namespace

void report_end(int n, CDVec x, double f, int task, int verbosity, int infocode, int k) {
  if (verbosity < kPrintInfoLines) return;
  // An error ending comes before the run began: there is no iterate to show.
  if (!is_error(task)) {
    if (verbosity >= kPrintFinalPoint) print::reals("X=", x.data(), leading_count(n));
    if (verbosity >= kPrintFinalValue) print::real(" F =", f);
  }
  if (infocode == INFO_OK) return;
  print_info_lines(infocode, k);
}

}  // namespace kestrin

extern "C" void prn3lb_(const int* n, const double* x, const double* f, const int* task,
                        const int* verbosity, const int* infocode, const void* /*unused7*/,
                        const void* /*unused8*/, const void* /*unused9*/, const void* /*unused10*/,
                        const void* /*unused11*/, const void* /*unused12*/,
                        const void* /*unused13*/, const void* /*unused14*/,
                        const void* /*unused15*/, const void* /*unused16*/,
                        const void* /*unused17*/, const void* /*unused18*/,
                        const void* /*unused19*/, const int* k, const void* /*unused21*/,
                        const void* /*unused22*/, const void* /*unused23*/) {
  kestrin::report_end(*n, kestrin::CDVec{x, *n}, *f, *task, *verbosity, *infocode, *k);
}
