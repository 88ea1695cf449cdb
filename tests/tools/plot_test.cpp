// The history's CSV reads back to the same numbers, and its SVG renders (with
// rsvg-convert, as a browser would draw it) to a picture that shows each
// series exactly when it has something a log scale can show.
#include "kestrin/plot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "png_image.hpp"

namespace {

using kestrin::History;
using kestrin::IterationRecord;
using kestrin_tools_test::Pixel;
using kestrin_tools_test::PngImage;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A record by field name, so the table does not depend on the field order.
IterationRecord record(int iteration, double f, double gradient_norm) {
  IterationRecord r;
  r.iteration = iteration;
  r.f = f;
  r.projected_gradient_norm = gradient_norm;
  r.step_length = iteration > 0 ? 1.0 : 0.0;
  r.evaluations = iteration + 1;
  r.elapsed_seconds = 0.001 * iteration;
  return r;
}

// A run that converges: f falls from 100 to 1e-8 above its best, the
// gradient from 50 to 1e-6.
History converging(int iterates) {
  History h;
  for (int k = 0; k < iterates; ++k) {
    const double t = static_cast<double>(k) / (iterates - 1);
    h.push_back(record(k, 3.0 + 100.0 * std::pow(1e-10, t), 50.0 * std::pow(2e-8, t)));
  }
  h.back().f = 3.0;  // the best iterate: f - f_best = 0
  return h;
}

std::filesystem::path scratch(const std::string& name) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "kestrin_plot_test";
  std::filesystem::create_directories(dir);
  return dir / name;
}

// Renders the SVG to PNG with rsvg-convert and reads it back.
PngImage render(const std::filesystem::path& svg) {
  const std::string rsvg = KESTRIN_RSVG_CONVERT;
  if (rsvg.empty() || rsvg.find("NOTFOUND") != std::string::npos) {
    throw std::runtime_error("rsvg-convert was not found (Debian: librsvg2-bin)");
  }
  const std::filesystem::path png = std::filesystem::path(svg).replace_extension(".png");
  std::filesystem::remove(png);
  const std::string command = "'" + rsvg + "' -o '" + png.string() + "' '" + svg.string() + "'";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("rsvg-convert failed: " + command);
  return kestrin_tools_test::read_png(png.string());
}

bool near(const Pixel& p, int r, int g, int b) {
  return std::abs(p.r - r) < 40 && std::abs(p.g - g) < 40 && std::abs(p.b - b) < 40;
}

// The colours of plot.cpp's two series.
bool f_colour(const Pixel& p) {
  return near(p, 0x1f, 0x5f, 0xbf);
}
bool gradient_colour(const Pixel& p) {
  return near(p, 0xd0, 0x40, 0x1b);
}
bool dark(const Pixel& p) {
  return p.r < 90 && p.g < 90 && p.b < 90;
}

// Pixels of a kind inside the plot area left of the legend (which draws
// both colours itself), with a few pixels beyond the frame for dots on it.
template <class Kind>
int count_in_plot(const PngImage& image, Kind kind) {
  int count = 0;
  for (int y = 44; y < image.height - 52; ++y) {
    for (int x = 74; x < image.width - 340; ++x) count += kind(image.at(x, y)) ? 1 : 0;
  }
  return count;
}

struct PlotCase {
  const char* name;
  History history;
  bool shows_f;         // f - f_best has a finite value (0 on the bottom edge)
  bool shows_gradient;  // so has the projected-gradient norm
};

void PrintTo(const PlotCase& c, std::ostream* os) {
  *os << c.name;
}

class HistoryPicture : public ::testing::TestWithParam<PlotCase> {};

TEST_P(HistoryPicture, RendersWithTheSeriesItCanShow) {
  const PlotCase& c = GetParam();
  const auto svg = scratch(std::string(c.name) + ".svg");
  kestrin::PlotOptions options;
  options.title = std::string("case ") + c.name + " <&> \"quoted\"";  // must be escaped
  kestrin::write_history_svg(svg, c.history, options);
  const PngImage image = render(svg);
  ASSERT_EQ(image.width, options.width);
  ASSERT_EQ(image.height, options.height);

  int opaque_white = 0;
  for (const Pixel& p : image.pixels)
    opaque_white += p.a == 255 && p.r == 255 && p.g == 255 && p.b == 255;
  // A white background, and not only background.
  EXPECT_GT(opaque_white, static_cast<int>(image.pixels.size()) / 2);
  int text = 0;
  for (const Pixel& p : image.pixels) text += dark(p) ? 1 : 0;
  EXPECT_GT(text, 800) << "title, tick labels and frame";

  const int f_pixels = count_in_plot(image, f_colour);
  const int gradient_pixels = count_in_plot(image, gradient_colour);
  if (c.shows_f) {
    EXPECT_GT(f_pixels, 20);
  } else {
    EXPECT_EQ(f_pixels, 0);
  }
  if (c.shows_gradient) {
    EXPECT_GT(gradient_pixels, 20);
  } else {
    EXPECT_EQ(gradient_pixels, 0);
  }
}

History with_gaps() {
  History h = converging(20);
  h[5].f = kNaN;
  h[6].projected_gradient_norm = kNaN;
  h[9].f = kInf;
  h[10].projected_gradient_norm = -1.0;
  return h;
}

History flat() {
  History h;
  for (int k = 0; k < 10; ++k) h.push_back(record(k, 2.0, 0.5));
  return h;
}

History extreme_range() {
  History h;
  for (int k = 0; k <= 40; ++k) {
    h.push_back(record(k * 1000, std::pow(10.0, 300 - 15 * k), std::pow(10.0, -300 + 15 * k)));
  }
  return h;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HistoryPicture,
    ::testing::Values(
        PlotCase{"converging", converging(30), true, true},
        // One iterate: f - f_best = 0, drawn on the bottom edge.
        PlotCase{"one_iterate", History{record(0, 5.0, 2.0)}, true, true},
        // NaN, infinite and negative values leave gaps, not a broken picture.
        PlotCase{"gaps", with_gaps(), true, true},
        // f constant: f - f_best is 0 throughout, along the bottom edge; the
        // gradient a flat line.
        PlotCase{"flat", flat(), true, true},
        PlotCase{"zero_gradient", History{record(0, 4.0, 0.0), record(1, 1.0, 0.0)}, true, true},
        PlotCase{"all_nan", History{record(0, kNaN, kNaN), record(1, kNaN, kNaN)}, false, false},
        PlotCase{"extreme_range", extreme_range(), true, true},
        PlotCase{"empty", History{}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A run that ends at its best f with a vanished projected gradient: its
// last iterate is part of both lines, on the bottom edge, not dropped.
TEST(HistoryPicture, TheLastIterateAtZeroIsShown) {
  History h = converging(9);
  h.back().f = h[7].f - 1.0;  // the best f, at the last iterate
  h.back().projected_gradient_norm = 0.0;
  std::ostringstream svg;
  kestrin::write_history_svg(svg, h, kestrin::PlotOptions{});
  const std::string text = svg.str();
  // The frame's right edge is the last iteration's x, the bottom edge the floor.
  kestrin::PlotOptions defaults;
  const std::string at = "cx=\"" + std::to_string(defaults.width - 24) + ".00\" cy=\"" +
                         std::to_string(defaults.height - 56) + ".00\" r=\"5\"";
  std::size_t rings = 0;
  for (std::size_t p = text.find(at); p != std::string::npos; p = text.find(at, p + 1)) ++rings;
  EXPECT_EQ(rings, 2u) << text;
  // The bottom line says 0, not the decade of the least positive value.
  EXPECT_NE(text.find("text-anchor=\"end\">0</text>"), std::string::npos) << text;
  // Without a zero (no finite f, so no best one; gradients positive), no
  // such line.
  const History positive = {record(0, kNaN, 2.0), record(1, kNaN, 0.5)};
  std::ostringstream other;
  kestrin::write_history_svg(other, positive, kestrin::PlotOptions{});
  EXPECT_EQ(other.str().find("text-anchor=\"end\">0</text>"), std::string::npos);
}

TEST(HistoryCsv, ReadsBackToTheSameNumbers) {
  History h = converging(7);
  h[2].f = kNaN;
  std::ostringstream out;
  kestrin::write_history_csv(out, h);
  std::istringstream in(out.str());
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "iteration,f,projected_gradient_norm,step_length,evaluations,elapsed_seconds");
  for (const IterationRecord& r : h) {
    ASSERT_TRUE(std::getline(in, line));
    int iteration = 0, evaluations = 0;
    double f = 0, pg = 0, step = 0, seconds = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d,%lf,%lf,%lf,%d,%lf", &iteration, &f, &pg, &step,
                          &evaluations, &seconds),
              6)
        << line;
    EXPECT_EQ(iteration, r.iteration);
    if (std::isnan(r.f)) {
      EXPECT_TRUE(std::isnan(f));
    } else {
      EXPECT_EQ(f, r.f);  // bit for bit
    }
    EXPECT_EQ(pg, r.projected_gradient_norm);
    EXPECT_EQ(step, r.step_length);
    EXPECT_EQ(evaluations, r.evaluations);
    EXPECT_NEAR(seconds, r.elapsed_seconds, 1e-6);
  }
  EXPECT_FALSE(std::getline(in, line));
}

TEST(HistoryFiles, AnUnwritableFileThrows) {
  const History h = converging(3);
  const auto missing = scratch("no_such_dir") / "deeper" / "x.svg";
  EXPECT_THROW(kestrin::write_history_svg(missing, h), std::runtime_error);
  EXPECT_THROW(kestrin::write_history_csv(missing, h), std::runtime_error);
  EXPECT_THROW(kestrin::write_history_svg(scratch("small.svg"), h, {.title = "", .width = 10}),
               std::invalid_argument);
}

}  // namespace
