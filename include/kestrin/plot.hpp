// A recorded history as CSV, and as an SVG picture of a run's progress: f -
// f_best and the projected-gradient norm per iteration on a log scale, for a
// browser.
//
//   options.record_history = true;
//   kestrin::Result r = kestrin::minimize(f, x0, bounds, options);
//   kestrin::write_history_svg("run.svg", r.history);
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

#include "kestrin/history.hpp"

namespace kestrin {

// A header line, then one line per record: iteration, f, the projected-
// gradient norm, step length, evaluations, elapsed seconds (f to 17
// significant digits, so it reads back to the same double).
void write_history_csv(std::ostream& out, const History& history);

// The picture write_history_svg() draws.
struct PlotOptions {
  std::string title = "kestrin: progress of the run";  // drawn above the plot
  int width = 800;                                     // pixels
  int height = 500;                                    // pixels
};

// f - f_best, where f_best is the least finite f of the history, and the
// projected-gradient norm, against the iteration, on one logarithmic axis. A
// value of zero (f - f_best at the best iterate, a projected gradient that
// vanished) is drawn on the bottom edge, marked with a ring, which is then
// labelled 0 and lies a decade below the least positive value; a negative or
// non-finite value leaves a gap in its line, and a point between two gaps
// shows as a dot. An empty history gives a picture that says so.
// Throws std::invalid_argument for a picture smaller than 400 x 250.
void write_history_svg(std::ostream& out, const History& history, const PlotOptions& options = {});

// To a file; throw std::runtime_error when it cannot be written.
void write_history_csv(const std::filesystem::path& file, const History& history);
// The picture, to a file; throws std::runtime_error when it cannot be written.
void write_history_svg(const std::filesystem::path& file, const History& history,
                       const PlotOptions& options = {});

}  // namespace kestrin
