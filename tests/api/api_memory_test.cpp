// The memory of a run: minimize() keeps nothing of size n beyond the arrays
// of the core's protocol (x, g, the bound types and the workspace); the
// stepwise form adds only its copies of the bounds and of the result.
#include <gtest/gtest.h>

#include "api_allocations.hpp"
#include "api_support.hpp"

namespace kestrin_api_test {
namespace {

// Bytes of work, iwork, x, g and nbd for n variables and memory m.
double core_bytes(std::size_t n, int m) {
  const double nn = static_cast<double>(n);
  return 8.0 * static_cast<double>(*kestrin::workspace_length(n, m)) + 4.0 * 3.0 * nn +
         8.0 * 2.0 * nn + 4.0 * nn;
}

TEST(ApiMemory, PeakOfARunBeyondTheCoresArrays) {
  constexpr std::size_t n = 4000;
  const std::vector<double> x0 = alternating(n, -1.2, 1.0);
  const kestrin::Bounds none;
  const kestrin::Bounds box{alternating(n, -1.0, -kInfinity), alternating(n, 0.5, kInfinity)};
  const kestrin::Bounds lower_only{alternating(n, -1.0, -kInfinity), {}};
  const kestrin::Bounds all_infinite = kestrin::Bounds::uniform(n, -kInfinity, kInfinity);
  struct Case {
    const char* name;
    const kestrin::Bounds* bounds;
    bool stepwise;
    int extra_vectors;  // n-vectors of doubles allowed beyond the core's arrays
  } cases[] = {
      {"minimize, no bounds", &none, false, 0},
      {"minimize, bounds", &box, false, 0},
      {"minimize, lower bounds only", &lower_only, false, 0},
      // A copy of each side that bounds some variable, and result() copies x and g.
      {"Solver::run, bounds", &box, true, 4},
      {"Solver::run, lower bounds only", &lower_only, true, 3},
      {"Solver::run, infinite bounds", &all_infinite, true, 2},
  };
  kestrin::Options o;
  o.memory = 5;
  o.max_iterations = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    allocations::reset_peak();
    const long before = allocations::live_bytes();
    const kestrin::Result r = c.stepwise ? kestrin::Solver(x0, *c.bounds, o).run(chained_rosenbrock)
                                         : kestrin::minimize(chained_rosenbrock, x0, *c.bounds, o);
    const double taken = static_cast<double>(allocations::peak_bytes() - before);
    EXPECT_EQ(r.iterations, o.max_iterations) << r.message;
    // Half an n-vector covers everything of fixed size.
    const double allowed = core_bytes(n, o.memory) + 8.0 * n * (c.extra_vectors + 0.5);
    EXPECT_LE(taken, allowed) << taken - core_bytes(n, o.memory)
                              << " bytes beyond the core's arrays";
  }
}

}  // namespace
}  // namespace kestrin_api_test
