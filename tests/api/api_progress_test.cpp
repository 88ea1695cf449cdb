// The progress printer: a header, then one line per iterate, every line of
// the same width with the columns in the same places.
#include <gtest/gtest.h>

#include "api_support.hpp"

namespace kestrin_api_test {
namespace {

// getline drops each newline and yields no empty last line for text that ends in one, so the count
// is exactly the lines printed.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ApiProgress, OneAlignedLinePerIterate) {
  const Problem p = problems()[0];
  std::ostringstream out;
  kestrin::Options o = p.options;
  o.on_iterate = kestrin::ProgressPrinter(out);
  const kestrin::Result r = kestrin::minimize(p.f, p.x0, p.bounds, o);
  const std::vector<std::string> lines = lines_of(out.str());
  // The header and iterates 0 to r.iterations: a run of 3 iterations prints 1 + 4 = 5 lines.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(r.iterations) + 2);
  EXPECT_EQ(lines[0] + "\n", kestrin::ProgressPrinter::header());
  for (const std::string& line : lines) {
    EXPECT_EQ(line.size(), lines[0].size()) << line;
    // A tab counts as one character, so the width check alone would miss it.
    EXPECT_EQ(line.find('\t'), std::string::npos);
  }
  // The iteration column counts the iterates from 0.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // The column is six characters wide, and stoi skips its leading blanks; lines[1] holds iterate
    // 0.
    EXPECT_EQ(std::stoi(lines[i].substr(0, 6)), static_cast<int>(i - 1));
  }
}

TEST(ApiProgress, LineFormat) {
  const std::vector<double> x{1.0};
  kestrin::Iterate it;
  it.x = x;
  it.g = x;
  it.iteration = 0;
  it.f = 2401.0;
  it.projected_gradient_norm = 1200.0;
  it.evaluations = 1;
  EXPECT_EQ(kestrin::ProgressPrinter::line(it),
            "     0   2.4010000000000000e+03   1.2000e+03            -       1      0.000\n");
  it.iteration = 12345;
  it.f = -0.5;
  it.step_norm = 3.25e-7;
  it.evaluations = 999999;
  it.elapsed_seconds = 12.3456;
  EXPECT_EQ(kestrin::ProgressPrinter::line(it),
            " 12345  -5.0000000000000000e-01   1.2000e+03   3.2500e-07  999999     12.346\n");
  EXPECT_EQ(kestrin::ProgressPrinter::header(),
            "  iter                        f     |proj g|       |step|   evals     time s\n");
}

}  // namespace
}  // namespace kestrin_api_test
