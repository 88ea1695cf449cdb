// The infinity norm of the projected gradient (projgr_) against its
// definition entry by entry, over patterns of bound types that take every
// path of the routine's pairing (neighbours of one type, types alternating
// from one variable to the next, lone entries, an odd last entry), with
// gradients of both signs, zeros, NaNs and variables at, inside and outside
// their bounds.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kestrin.h"
#include "kestrin_module.h"

namespace kestrin::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// |p(i)|: g(i) cut at x(i) - u(i) when g(i) < 0 and the variable has an
// upper bound, at x(i) - l(i) otherwise (a NaN g(i) too) when it has a lower
// one; a NaN distance leaves g(i).
double projected_entry(double x, double g, double l, double u, int type) {
  const bool lower = type == KESTRIN_NBD_LOWER || type == KESTRIN_NBD_BOTH;
  const bool upper = type == KESTRIN_NBD_BOTH || type == KESTRIN_NBD_UPPER;
  double p = g;
  if (g < 0.0) {
    if (upper && !std::isnan(x - u)) p = std::isnan(g) || g < x - u ? x - u : g;
  } else if (lower && !std::isnan(x - l)) {
    p = std::isnan(g) || x - l < g ? x - l : g;
  }
  return std::fabs(p);
}

double reference_norm(const std::vector<double>& x, const std::vector<double>& g,
                      const std::vector<double>& l, const std::vector<double>& u,
                      const std::vector<int>& nbd) {
  double norm = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double p = projected_entry(x[i], g[i], l[i], u[i], nbd[i]);
    if (!std::isnan(p) && norm < p) norm = p;
  }
  return norm;
}

TEST(ProjectedNorm, MatchesTheDefinitionOverEveryPairing) {
  // Bound types as repeating patterns (0 none, 1 lower, 2 both, 3 upper).
  const std::vector<std::vector<int>> patterns = {
      {2},          {0},          {1, 2},       {2, 1},       {0, 3},    {2, 1, 1},
      {1, 2, 2, 1}, {3, 0, 1, 2}, {2, 2, 1, 3}, {0, 1, 0, 3}, {2, 1, 2}, {1, 3, 1, 3, 2},
  };
  std::mt19937_64 rng(20270101);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (const std::vector<int>& pattern : patterns) {
    for (int n = 1; n <= 13; ++n) {
      for (int trial = 0; trial < 20; ++trial) {
        std::vector<double> x(n), g(n), l(n), u(n);
        std::vector<int> nbd(n);
        for (int i = 0; i < n; ++i) {
          nbd[i] = pattern[static_cast<std::size_t>(i) % pattern.size()];
          l[i] = -0.5 + 0.1 * unit(rng);
          u[i] = 0.5 + 0.1 * unit(rng);
          // At a bound, inside, or a little outside (the norm is also taken
          // at points the caller gives).
          const int where = static_cast<int>(rng() % 5);
          x[i] = where == 0 ? l[i] : where == 1 ? u[i] : 0.6 * unit(rng);
          const int kind = static_cast<int>(rng() % 8);
          g[i] = kind == 0 ? 0.0 : kind == 1 ? -0.0 : kind == 2 ? kNaN : 3.0 * unit(rng);
        }
        int nn = n;
        double norm = -1.0;
        projgr_(&nn, l.data(), u.data(), nbd.data(), x.data(), g.data(), &norm);
        const double want = reference_norm(x, g, l, u, nbd);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(norm), std::bit_cast<std::uint64_t>(want))
            << "n " << n << ", trial " << trial << ", pattern of " << pattern.size() << ": " << norm
            << " for " << want;
      }
    }
  }
}

}  // namespace
}  // namespace kestrin::testing
