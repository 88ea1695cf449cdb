// prn2lb_: the per-iteration summary, and the word naming the subspace step.
#include <cstring>

#include "base/codes.hpp"
#include "kestrin_module.h"
#include "report/print.hpp"
#include "report/report.hpp"

namespace kestrin {

namespace {
// The five lines of an iteration print from this level on.
constexpr int kPrintIteration = 99;

// The word is three characters with no terminator.
constexpr std::size_t kStepWordLength = 3;

struct StepWord {
  int stepkind;
  const char* word;
};
constexpr StepWord kStepWords[] = {
    {STEP_INSIDE, "con"}, {STEP_ON_BOUND, "bnd"}, {STEP_TRUNCATED, "TNT"}};
constexpr const char* kOtherStepWord = "---";
}  // namespace

const char* step_kind_word(int stepkind) {
  for (const StepWord& entry : kStepWords) {
    if (entry.stepkind == stepkind) return entry.word;
  }
  return kOtherStepWord;
}

void report_iteration(int verbosity, int iback, double stepnorm, int niter, double f,
                      double subgnorm) {
  if (verbosity < kPrintIteration) return;
  print::integer("LINE SEARCH iback=", iback);
  print::real("norm of step =", stepnorm);
  print::integer("At iterate ", niter);
  print::real("f =", f);
  print::real("|proj g| =", subgnorm);
}

}  // namespace kestrin

extern "C" void prn2lb_(const void* /*unused1*/, const void* /*unused2*/, const double* f,
                        const void* /*unused4*/, const int* verbosity, const void* /*unused6*/,
                        const int* niter, const void* /*unused8*/, const void* /*unused9*/,
                        const double* subgnorm, const void* /*unused11*/, char* word,
                        const int* stepkind, const int* iback, const void* /*unused15*/,
                        const double* stepnorm) {
  // The word is stored whatever the print level; only its three characters.
  std::memcpy(word, kestrin::step_kind_word(*stepkind), kestrin::kStepWordLength);
  kestrin::report_iteration(*verbosity, *iback, *stepnorm, *niter, *f, *subgnorm);
}
