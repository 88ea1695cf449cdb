// The history as CSV and as an SVG line chart on a logarithmic axis.
#include "kestrin/plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kestrin {
namespace {

// Room around the plot area for the title, the tick labels and the axis
// names, in pixels.
constexpr double kMarginLeft = 78;
// The plot area ends this far from the right edge of the picture; the title and the tick labels
// are placed in the top and bottom margins.
constexpr double kMarginRight = 24;
constexpr double kMarginTop = 48;
constexpr double kMarginBottom = 56;
// At most about this many labelled decades or iteration ticks per axis.
constexpr int kMaxTicks = 10;

// Shared by the curves and the legend, so that a legend line has the colour of the curve it names.
constexpr const char* kFColour = "#1f5fbf";
constexpr const char* kGradientColour = "#d0401b";

// The format must consume exactly one double. Text beyond 63 characters is cut by snprintf rather
// than written past the buffer.
std::string number(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Works on one character at a time and appends to a new string, so the ampersand of a replacement
// is not escaped again: "a<b & c" becomes "a&lt;b &amp; c".
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// What a log scale can show.
bool plottable(double v) {
  // NaN and both infinities fail the first test; zero and negative values fail the second, as they
  // have no finite real logarithm.
  return std::isfinite(v) && v > 0.0;
}

struct Decades {
  int low = -1, high = 1;   // exponents of 10 at the bottom and the top of the axis
  bool zero_floor = false;  // the bottom line stands for 0, a decade below the least value
};

// The decades that hold every plottable value of both series.
Decades decades_of(const std::vector<double>& a, const std::vector<double>& b) {
  double least = std::numeric_limits<double>::infinity();
  double most = 0.0;
  for (const std::vector<double>* series : {&a, &b}) {
    for (double v : *series) {
      if (!plottable(v)) continue;
      least = std::min(least, v);
      most = std::max(most, v);
    }
  }
  Decades d;
  const auto zero = [](double v) { return v == 0.0; };
  d.zero_floor = std::any_of(a.begin(), a.end(), zero) || std::any_of(b.begin(), b.end(), zero);
  if (most == 0.0) return d;  // nothing to show but zeros: a neutral axis
  d.low = static_cast<int>(std::floor(std::log10(least)));
  d.high = static_cast<int>(std::ceil(std::log10(most)));
  if (d.high <= d.low) d.high = d.low + 1;
  // The bottom line, labelled 0, holds the zeros: one decade below the least
  // positive value, so that a 0 is not read as that value.
  if (d.zero_floor) --d.low;
  return d;
}

// 1, 2 or 5 times a power of ten, at least 1, for at most about kMaxTicks
// ticks over span.
double tick_step(double span) {
  // Tick labels are printed without decimals, so a step below 1 would repeat the same label.
  const double raw = std::max(span / kMaxTicks, 1.0);
  // The power of ten at or below raw. A span of 137 gives raw 13.7 and magnitude 10; 1 * 10 is too
  // small, so the step is 20. A span of 60 gives raw 6, above 5 * 1, and falls through to 10.
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (double factor : {1.0, 2.0, 5.0}) {
    if (factor * magnitude >= raw) return factor * magnitude;
  }
  return 10.0 * magnitude;
}

class Chart {
 public:
  Chart(const PlotOptions& options, double first, double last, Decades decades)
      : left_(kMarginLeft),
        top_(kMarginTop),
        right_(options.width - kMarginRight),
        bottom_(options.height - kMarginBottom),
        first_(first),
        last_(last),
        decades_(decades) {}

  // Linear, with first at the left edge and last at the right edge. In a picture 800 wide the plot
  // area runs from 78 to 776, so iteration 50 of 0 to 100 lands at 427.
  double x(double iteration) const {
    return left_ + (iteration - first_) / (last_ - first_) * (right_ - left_);
  }
  // SVG y grows downwards, hence the distance from the top decade. With decades -3 to 2, the value
  // 1 lies (2 - 0) / 5 = 0.4 of the height below the top. Pass only values that plottable()
  // accepts.
  double y(double value) const {
    return top_ +
           (decades_.high - std::log10(value)) / (decades_.high - decades_.low) * (bottom_ - top_);
  }

  void axes(std::ostream& out) const {
    out << "  <g font-family=\"sans-serif\" font-size=\"12\" fill=\"#222\">\n";
    // A grid line and a label at every step-th decade.
    const int span = decades_.high - decades_.low;
    const int step = (span + kMaxTicks - 1) / kMaxTicks;
    for (int e = decades_.low; e <= decades_.high; e += step) {
      const double at = top_ + static_cast<double>(decades_.high - e) / span * (bottom_ - top_);
      out << "    <line x1=\"" << number("%.2f", left_) << "\" x2=\"" << number("%.2f", right_)
          << "\" y1=\"" << number("%.2f", at) << "\" y2=\"" << number("%.2f", at)
          << "\" stroke=\"#d8d8d8\"/>\n";
      out << "    <text x=\"" << number("%.2f", left_ - 6) << "\" y=\"" << number("%.2f", at + 4)
          << "\" text-anchor=\"end\">"
          << (decades_.zero_floor && e == decades_.low ? "0" : "1e" + std::to_string(e))
          << "</text>\n";
    }
    const double step_x = tick_step(last_ - first_);
    for (auto k = static_cast<long long>(std::ceil(first_ / step_x)); k * step_x <= last_; ++k) {
      const double it = static_cast<double>(k) * step_x;
      const double at = x(it);
      out << "    <line x1=\"" << number("%.2f", at) << "\" x2=\"" << number("%.2f", at)
          << "\" y1=\"" << number("%.2f", bottom_) << "\" y2=\"" << number("%.2f", bottom_ + 5)
          << "\" stroke=\"#222\"/>\n";
      out << "    <text x=\"" << number("%.2f", at) << "\" y=\"" << number("%.2f", bottom_ + 19)
          << "\" text-anchor=\"middle\">" << number("%.0f", it) << "</text>\n";
    }
    out << "    <rect x=\"" << number("%.2f", left_) << "\" y=\"" << number("%.2f", top_)
        << "\" width=\"" << number("%.2f", right_ - left_) << "\" height=\""
        << number("%.2f", bottom_ - top_) << "\" fill=\"none\" stroke=\"#222\"/>\n";
    out << "    <text x=\"" << number("%.2f", (left_ + right_) / 2) << "\" y=\""
        << number("%.2f", bottom_ + 40) << "\" text-anchor=\"middle\">iteration</text>\n";
    out << "    <text transform=\"translate(16," << number("%.2f", (top_ + bottom_) / 2)
        << ") rotate(-90)\" text-anchor=\"middle\">log scale</text>\n";
    out << "  </g>\n";
  }

  // Where a value of 0, which no decade holds, is drawn: on the bottom edge,
  // labelled 0.
  double y_or_floor(double value) const { return value == 0.0 ? bottom_ : y(value); }

  // The series as polylines over its runs of plottable values, with dots at
  // the run's last point (a run of one value is only a dot). A value of 0
  // (the best iterate's f - f_best, a projected gradient that vanished) is
  // part of the run on the bottom edge, marked with a ring.
  void series(std::ostream& out, const History& history, const std::vector<double>& values,
              const char* colour) const {
    std::vector<std::pair<double, double>> run;
    auto flush = [&] {
      if (run.size() > 1) {
        out << "  <polyline fill=\"none\" stroke=\"" << colour
            << "\" stroke-width=\"2\" stroke-linejoin=\"round\" points=\"";
        for (const auto& [px, py] : run) {
          out << number("%.2f", px) << ',' << number("%.2f", py) << ' ';
        }
        out << "\"/>\n";
      }
      if (!run.empty()) {
        out << "  <circle cx=\"" << number("%.2f", run.back().first) << "\" cy=\""
            << number("%.2f", run.back().second) << "\" r=\"3\" fill=\"" << colour << "\"/>\n";
      }
      run.clear();
    };
    for (std::size_t k = 0; k < history.size(); ++k) {
      if (plottable(values[k]) || values[k] == 0.0) {
        run.emplace_back(x(history[k].iteration), y_or_floor(values[k]));
        if (values[k] == 0.0) {
          out << "  <circle cx=\"" << number("%.2f", run.back().first) << "\" cy=\""
              << number("%.2f", run.back().second) << "\" r=\"5\" fill=\"none\" stroke=\"" << colour
              << "\" stroke-width=\"1.5\"/>\n";
        }
      } else {
        flush();
      }
    }
    flush();
  }

  void legend(std::ostream& out, const std::string& f_label,
              const std::string& gradient_label) const {
    // The box is 290 wide, which leaves a gap of 10 pixels to the right edge of the plot area.
    const double x0 = right_ - 300;
    const double y0 = top_ + 10;
    out << "  <g font-family=\"sans-serif\" font-size=\"12\" fill=\"#222\">\n";
    out << "    <rect x=\"" << number("%.2f", x0) << "\" y=\"" << number("%.2f", y0)
        << "\" width=\"290\" height=\"46\" fill=\"#ffffff\" fill-opacity=\"0.85\" "
           "stroke=\"#999\"/>\n";
    const std::pair<const char*, const std::string*> entries[] = {
        {kFColour, &f_label}, {kGradientColour, &gradient_label}};
    // The text baseline of an entry. The two baselines, 16 and 36 below the top of the box, fit
    // its height of 46.
    double row = y0 + 16;
    for (const auto& [colour, label] : entries) {
      out << "    <line x1=\"" << number("%.2f", x0 + 8) << "\" x2=\"" << number("%.2f", x0 + 36)
          << "\" y1=\"" << number("%.2f", row - 4) << "\" y2=\"" << number("%.2f", row - 4)
          << "\" stroke=\"" << colour << "\" stroke-width=\"2\"/>\n";
      out << "    <text x=\"" << number("%.2f", x0 + 44) << "\" y=\"" << number("%.2f", row)
          << "\">" << escaped(*label) << "</text>\n";
      row += 20;
    }
    out << "  </g>\n";
  }

 private:
  double left_, top_, right_, bottom_;
  double first_, last_;
  Decades decades_;
};

// Opens the file, truncating what was there, and hands the stream to write. Binary mode keeps the
// line ends as plain \n on every platform.
template <class Write>
void to_file(const std::filesystem::path& file, Write write) {
  std::ofstream out(file, std::ios::binary);
  if (!out) throw std::runtime_error("cannot open " + file.string() + " for writing");
  write(out);
  // Buffered data may fail to reach the file only now; without the flush such an error would
  // surface in the destructor, which reports nothing.
  out.flush();
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

void write_history_csv(std::ostream& out, const History& history) {
  out << "iteration,f,projected_gradient_norm,step_length,evaluations,elapsed_seconds\n";
  char line[200];
  for (const IterationRecord& r : history) {
    // 17 significant digits are enough to read back the same double.
    std::snprintf(line, sizeof line, "%d,%.17g,%.17g,%.17g,%d,%.6f\n", r.iteration, r.f,
                  r.projected_gradient_norm, r.step_length, r.evaluations, r.elapsed_seconds);
    out << line;
  }
}

void write_history_svg(std::ostream& out, const History& history, const PlotOptions& options) {
  // Checked before any output. At the minimum size the margins still leave a plot area of 298 x
  // 146 pixels.
  if (options.width < 400 || options.height < 250) {
    throw std::invalid_argument("write_history_svg: the picture must be at least 400 x 250");
  }
  // f_best: the least finite f. The best iterate itself has f - f_best = 0,
  // which the chart puts on its bottom edge.
  double f_best = std::numeric_limits<double>::infinity();
  for (const IterationRecord& r : history) {
    if (std::isfinite(r.f)) f_best = std::min(f_best, r.f);
  }
  std::vector<double> gap(history.size());
  std::vector<double> gradient(history.size());
  for (std::size_t k = 0; k < history.size(); ++k) {
    // When f is not finite, or no finite f exists at all, this is NaN or infinite, and plottable()
    // leaves it out.
    gap[k] = history[k].f - f_best;
    gradient[k] = history[k].projected_gradient_norm;
  }
  double first = 0.0;
  double last = 1.0;
  if (!history.empty()) {
    first = last = history.front().iteration;
    // Takes the extremes over all records, so the range does not depend on their order.
    for (const IterationRecord& r : history) {
      first = std::min<double>(first, r.iteration);
      last = std::max<double>(last, r.iteration);
    }
    if (last == first) last = first + 1;  // one iterate: it sits at the left edge
  }
  // One range for both series, since they share the y axis.
  const Chart chart(options, first, last, decades_of(gap, gradient));

  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << options.width << "\" height=\""
      << options.height << "\" viewBox=\"0 0 " << options.width << ' ' << options.height << "\">\n";
  out << "  <rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  out << "  <text x=\"" << options.width / 2
      << "\" y=\"28\" font-family=\"sans-serif\" font-size=\"16\" text-anchor=\"middle\" "
         "fill=\"#111\">"
      << escaped(options.title) << "</text>\n";
  chart.axes(out);
  chart.series(out, history, gap, kFColour);
  chart.series(out, history, gradient, kGradientColour);

  std::string f_label = "f - f_best";
  if (history.empty()) {
    f_label += ": no iterates recorded";
  } else if (std::isfinite(f_best)) {
    f_label += " (f_best = " + number("%.6g", f_best) + ")";
  } else {
    f_label += ": no finite f";
  }
  std::string gradient_label = "projected-gradient norm (max |.|)";
  // With an empty history the f label already says that there is nothing to show.
  if (std::none_of(gradient.begin(), gradient.end(), plottable) && !history.empty()) {
    gradient_label += ": none positive";
  }
  chart.legend(out, f_label, gradient_label);
  out << "</svg>\n";
}

// The stream overload does the formatting; to_file adds the opening and the error checks.
void write_history_csv(const std::filesystem::path& file, const History& history) {
  to_file(file, [&](std::ostream& out) { write_history_csv(out, history); });
}

void write_history_svg(const std::filesystem::path& file, const History& history,
                       const PlotOptions& options) {
  to_file(file, [&](std::ostream& out) { write_history_svg(out, history, options); });
}

}  // namespace kestrin
