// The recorded history of a run: one record per iterate, iteration 0 (the
// projected start point) included. Recorded when Options::record_history is
// set; see also plot.hpp for writing it as CSV or as an SVG picture.
#pragma once

#include <vector>

namespace kestrin {

// One iterate of a run, as Options::record_history keeps it.
struct IterationRecord {
  int iteration = 0;                     // completed iterations at this iterate
  double f = 0.0;                        // f at the iterate
  double projected_gradient_norm = 0.0;  // infinity norm of the projected gradient
  double step_length = 0.0;              // step length of the line search that ended here
  int evaluations = 0;                   // evaluations of f and g so far
  double elapsed_seconds = 0.0;          // wall time since the run began or was resumed
};

// The records of a run, one per iterate, iteration 0 first.
using History = std::vector<IterationRecord>;

}  // namespace kestrin
