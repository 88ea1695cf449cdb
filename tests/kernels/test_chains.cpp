// The multi-chain kernel gives, at every level the CPU offers, each chain's
// bits as the plain chain forms them: the terms added one by one in position
// order from +0. The data makes the order show (terms of very different
// sizes, signed zeros, infinities), and the lists mix runs of consecutive
// variables (the transposed loads) with scattered ones (the gathers) and
// lengths that leave every remainder of a block; runs go up and down.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "kernels/chains.hpp"

namespace {

using kestrin::CDVec;
using kestrin::CIVec;
using kestrin::parallel::Level;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

std::vector<Level> levels_here() {
  std::vector<Level> levels{Level::kBaseline};
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) levels.push_back(Level::kAvx2);
  if (__builtin_cpu_supports("avx512f")) levels.push_back(Level::kAvx512);
#endif
  return levels;
}

// What goes into the columns and weights besides ordinary numbers.
enum class Specials {
  kNone,       // finite values of mixed magnitudes, signed zeros
  kOneNaN,     // one NaN in one column: it alone reaches its chain's sum
  kNonFinite,  // infinities of both signs and NaNs scattered everywhere
};

enum class Rows {
  kIdentity,   // no list: position i is variable i
  kRuns,       // runs of consecutive variables broken by gaps
  kScattered,  // every other variable, then backwards steps
  kDownRuns,   // runs down with gaps, as the active part of a free list
};

struct ChainCase {
  const char* what;
  Rows rows;
  int first, last;
  Specials specials;
};

// Variables left out of the sums when a kernel is given SkipSome: single
// gaps in the runs, and a scattered stretch.
struct SkipSome {
  static constexpr bool kAll = false;
  bool operator()(int v) const { return v % 7 != 3 && (v < 60 || v > 75 || v % 2 == 0); }
};

// Chains over a matrix of `rows` variables and C + 1 columns (the last one
// serves as the weights by variable).
template <int C>
void check_case(const ChainCase& tc, std::mt19937& rng) {
  const int nvars = 200;
  const int ld = nvars + 3;
  std::vector<double> mat(static_cast<std::size_t>(ld) * (C + 1));
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-40, 40);
  for (double& e : mat) e = std::ldexp(unit(rng), exponent(rng));
  std::vector<double> pos_weight(nvars);
  for (double& e : pos_weight) e = std::ldexp(unit(rng), exponent(rng));
  for (std::size_t q = 0; q < mat.size(); q += 7) mat[q] = (q % 2 != 0) ? -0.0 : 0.0;
  if (tc.specials == Specials::kOneNaN) mat[static_cast<std::size_t>(ld) * (C / 2) + 5] = kNaN;
  if (tc.specials == Specials::kNonFinite) {
    for (std::size_t q = 3; q < mat.size(); q += 11) mat[q] = (q % 3 == 0) ? kInf : -kInf;
    for (std::size_t q = 5; q < mat.size(); q += 23) mat[q] = kNaN;
    for (std::size_t q = 2; q < pos_weight.size(); q += 13) pos_weight[q] = 0.0;
  }

  std::vector<int> list;
  switch (tc.rows) {
    case Rows::kIdentity:
      break;
    case Rows::kRuns:
      for (int v = 1; v <= nvars && static_cast<int>(list.size()) < nvars; ++v) {
        if (v % 13 != 0 && v % 29 != 1) list.push_back(v);
      }
      break;
    case Rows::kDownRuns:
      for (int v = nvars; v >= 1; --v) {
        if (v % 11 != 0 && v % 17 != 3) list.push_back(v);
      }
      break;
    case Rows::kScattered:
      for (int v = 1; v <= nvars; v += 2) list.push_back(v);
      for (int v = nvars; v >= 2 && static_cast<int>(list.size()) < nvars; v -= 3) {
        list.push_back(v);
      }
      break;
  }
  const CIVec rows = list.empty() ? CIVec{} : CIVec(list.data(), static_cast<int>(list.size()));
  ASSERT_LE(tc.last, list.empty() ? nvars : static_cast<int>(list.size())) << tc.what;

  std::array<const double*, C> cols;
  for (int c = 0; c < C; ++c) cols[c] = mat.data() + static_cast<std::size_t>(ld) * c;
  const double* wcol = mat.data() + static_cast<std::size_t>(ld) * C;
  const CDVec wpos(pos_weight.data(), nvars);

  // Where the chains start: +0 for sums of their own, or values carried
  // over from an earlier part of the rows.
  std::array<double, C> start;
  for (int c = 0; c < C; ++c) start[c] = (c % 3 == 1) ? std::ldexp(unit(rng), 30) : 0.0;

  bool skipping = false;

  // The plain chain, one at a time.
  const auto reference = [&](int c, auto weight, bool weight_first) {
    double acc = start[c];
    for (int i = tc.first; i <= tc.last; ++i) {
      const int v = list.empty() ? i : list[i - 1];
      if (skipping && !SkipSome{}(v)) continue;
      const double a = cols[c][v - 1];
      const double w = weight(i, v);
      acc = acc + (weight_first ? w * a : a * w);
    }
    return acc;
  };
  const auto by_position = [&](int i, int) { return wpos(i); };
  const auto negated = [&](int i, int) { return -wpos(i); };
  const auto by_variable = [&](int, int v) { return wcol[v - 1]; };

  for (const Level level : levels_here()) {
    const auto expect = [&](const std::array<double, C>& got, auto weight, bool weight_first,
                            const char* form) {
      for (int c = 0; c < C; ++c) {
        const double want = reference(c, weight, weight_first);
        // Which of two NaNs a sum keeps is the compiler's choice of
        // operand order in either form; one NaN alone must pass unchanged.
        const bool two_nans =
            tc.specials == Specials::kNonFinite && std::isnan(want) && std::isnan(got[c]);
        EXPECT_TRUE(same_bits(got[c], want) || two_nans)
            << tc.what << ", " << form << ", level " << static_cast<int>(level) << ", chain " << c
            << " of " << C << ": " << got[c] << " against " << want;
      }
    };
    // The kernel from `start` with one kind of weight, against the reference.
    const auto check = [&](auto weight_first, const auto& weight, auto reference_weight,
                           const char* form) {
      std::array<double, C> out = start;
      kestrin::ordered_chains<C, decltype(weight_first)::value>(level, cols, rows, tc.first,
                                                                tc.last, weight, out);
      expect(out, reference_weight, decltype(weight_first)::value, form);
    };
    check(std::false_type{}, kestrin::WeightByPosition<>{wpos}, by_position, "by position");
    check(std::false_type{}, kestrin::WeightByPosition<true>{wpos}, negated, "negated");
    check(std::true_type{}, kestrin::WeightByVariable{wcol}, by_variable,
          "by variable, weight first");
    skipping = true;
    std::array<double, C> out = start;
    kestrin::ordered_chains<C, false>(level, cols, rows, tc.first, tc.last,
                                      kestrin::WeightByVariable{wcol}, out, SkipSome{});
    expect(out, by_variable, false, "by variable, some left out");
    skipping = false;
  }
}

TEST(OrderedChains, EveryLevelGivesThePlainChainsBits) {
  const ChainCase cases[] = {
      {"identity, whole blocks", Rows::kIdentity, 1, 160, Specials::kNone},
      {"identity, ragged start and end", Rows::kIdentity, 3, 190, Specials::kNone},
      {"identity, shorter than a block", Rows::kIdentity, 5, 9, Specials::kNone},
      {"identity, one position", Rows::kIdentity, 7, 7, Specials::kNone},
      {"empty range", Rows::kIdentity, 8, 7, Specials::kNone},
      {"runs with gaps", Rows::kRuns, 1, 170, Specials::kNone},
      {"runs, ragged", Rows::kRuns, 2, 131, Specials::kNone},
      {"scattered and backwards", Rows::kScattered, 1, 160, Specials::kNone},
      {"runs down with gaps", Rows::kDownRuns, 1, 170, Specials::kNone},
      {"runs down, ragged", Rows::kDownRuns, 6, 143, Specials::kOneNaN},
      {"one NaN", Rows::kIdentity, 1, 150, Specials::kOneNaN},
      {"one NaN in runs", Rows::kRuns, 4, 101, Specials::kOneNaN},
      {"infinities and NaNs", Rows::kIdentity, 1, 199, Specials::kNonFinite},
      {"infinities and NaNs, scattered", Rows::kScattered, 3, 157, Specials::kNonFinite},
  };
  std::mt19937 rng(20270101);
  for (const ChainCase& tc : cases) {
    // Chain counts below, at and across the register widths.
    check_case<1>(tc, rng);
    check_case<3>(tc, rng);
    check_case<8>(tc, rng);
    check_case<10>(tc, rng);
    check_case<20>(tc, rng);
  }
}

}  // namespace
