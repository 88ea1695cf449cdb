// A progress printer to use as the iterate callback: one aligned line per
// iterate, after a header line: f, the projected-gradient norm, the
// Euclidean norm of the step taken (|step|), the evaluations and the time.
//
//   options.on_iterate = kestrin::ProgressPrinter(std::cout);
//
//     iter                        f     |proj g|       |step|   evals     time s
//        0   1.4520000000000000e+04   1.5000e+00            -       1      0.000
//        1   3.9000000000000006e+02   1.8000e+00   5.1962e+00       2      0.000
#pragma once

#include <iosfwd>
#include <string>

#include "kestrin/problem.hpp"

namespace kestrin {

// An iterate callback that prints one line per iterate (a header line first).
class ProgressPrinter {
 public:
  // Prints to out, which must outlive every copy of the printer.
  explicit ProgressPrinter(std::ostream& out) : out_(&out) {}

  // Never stops the run.
  Action operator()(const Iterate& it);

  static std::string header();                 // the header line the printer writes first
  static std::string line(const Iterate& it);  // the line it writes for one iterate

 private:
  std::ostream* out_;
  bool header_done_ = false;
};

}  // namespace kestrin
