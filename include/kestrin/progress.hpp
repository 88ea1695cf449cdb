// A progress printer to use as the iterate callback: one aligned line per
// iterate, after a header line.
//
//   options.on_iterate = kestrin::ProgressPrinter(std::cout);
//
//    iter                       f     |proj g|         step   evals     time s
//       0   2.4010000000000000e+03   1.2000e+03            -       1      0.000
#pragma once

#include <iosfwd>
#include <string>

#include "kestrin/problem.hpp"

namespace kestrin {

class ProgressPrinter {
 public:
  // Prints to out, which must outlive every copy of the printer.
  explicit ProgressPrinter(std::ostream& out) : out_(&out) {}

  // Never stops the run.
  Action operator()(const Iterate& it);

  static std::string header();
  static std::string line(const Iterate& it);

 private:
  std::ostream* out_;
  bool header_done_ = false;
};

}  // namespace kestrin
