#include "kestrin/progress.hpp"

#include <cstdio>
#include <ostream>

namespace kestrin {

std::string ProgressPrinter::header() {
  char text[128];
  std::snprintf(text, sizeof text, "%6s %24s %12s %12s %7s %10s\n", "iter", "f", "|proj g|",
                "|step|", "evals", "time s");
  return text;
}

std::string ProgressPrinter::line(const Iterate& it) {
  char step[32];
  // Iteration 0 has no step before it; the dash is padded to the width of the number it replaces.
  if (it.iteration == 0) {
    std::snprintf(step, sizeof step, "%12s", "-");
  } else {
    std::snprintf(step, sizeof step, "%12.4e", it.step_norm);
  }
  char text[160];
  std::snprintf(text, sizeof text, "%6d %24.16e %12.4e %s %7d %10.3f\n", it.iteration, it.f,
                it.projected_gradient_norm, step, it.evaluations, it.elapsed_seconds);
  return text;
}

Action ProgressPrinter::operator()(const Iterate& it) {
  if (!header_done_) {
    *out_ << header();
    header_done_ = true;
  }
  *out_ << line(it);
  return Action::kContinue;
}

}  // namespace kestrin
