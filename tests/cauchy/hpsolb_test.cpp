// Breakpoint heap: build, removal of the least key, companions travelling with
// their keys, tie and NaN handling, and positions behind the heap untouched.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "kestrin_module.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kBehindKey = -1234.5;  // stored behind the heap; must survive
constexpr int kBehindVar = -77;

struct Heap {
  std::vector<double> key;
  std::vector<int> var;

  // One hpsolb_ call on positions 1..nheap, with one sentinel behind them.
  void remove_least(int nheap, int mode) {
    key.resize(nheap);
    var.resize(nheap);
    key.push_back(kBehindKey);
    var.push_back(kBehindVar);
    hpsolb_(&nheap, key.data(), var.data(), &mode);
    EXPECT_EQ(key.back(), kBehindKey);
    EXPECT_EQ(var.back(), kBehindVar);
    key.pop_back();
    var.pop_back();
  }
};

// Keys equal bit for bit, NaN matching NaN.
bool same_keys(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::isnan(a[i]) != std::isnan(b[i])) return false;
    if (!std::isnan(a[i]) && a[i] != b[i]) return false;
  }
  return true;
}

struct HeapCase {
  std::string name;
  std::vector<double> key;
  std::vector<int> var;
  int mode;
  std::vector<double> want_key;
  std::vector<int> want_var;
};

void PrintTo(const HeapCase& c, std::ostream* os) {
  *os << c.name;
}

class HpsolbCase : public ::testing::TestWithParam<HeapCase> {};

TEST_P(HpsolbCase, OneCall) {
  const HeapCase& c = GetParam();
  Heap h{c.key, c.var};
  h.remove_least(static_cast<int>(c.key.size()), c.mode);
  EXPECT_TRUE(same_keys(h.key, c.want_key));
  EXPECT_EQ(h.var, c.want_var);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HpsolbCase,
    ::testing::Values(
        HeapCase{"empty_build", {}, {}, 0, {}, {}}, HeapCase{"single_build", {7}, {3}, 0, {7}, {3}},
        HeapCase{"single_heap", {7}, {3}, 1, {7}, {3}},
        // Two elements: the build puts the smaller at the root, the removal
        // swaps the two.
        HeapCase{"two_build", {5, 3}, {1, 2}, 0, {5, 3}, {1, 2}},
        HeapCase{"two_sorted_build", {3, 5}, {1, 2}, 0, {5, 3}, {2, 1}},
        // Any nonzero mode means "already a heap": (5, 3) is taken as one and
        // its root 5 is removed.
        HeapCase{"two_trusted_heap", {5, 3}, {1, 2}, -4, {3, 5}, {2, 1}},
        HeapCase{"four_build", {4, 1, 3, 2}, {10, 20, 30, 40}, 0, {2, 4, 3, 1}, {40, 10, 30, 20}},
        // Equal keys never move during the build; the removal takes the root
        // and puts the former last element at the root.
        HeapCase{"equal_keys", {2, 2, 2}, {1, 2, 3}, 0, {2, 2, 2}, {3, 2, 1}},
        // Between equal children the left one moves up.
        HeapCase{"equal_children_left", {1, 3, 3, 5}, {1, 2, 3, 4}, 1, {3, 5, 3, 1}, {2, 4, 3, 1}},
        // A NaN key never moves during the build ...
        HeapCase{"nan_root_build", {kNaN, 1, 2}, {1, 2, 3}, 0, {1, 2, kNaN}, {2, 3, 1}},
        // ... and as the element sifted down it settles at the root.
        HeapCase{"nan_last_sifted", {1, 2, kNaN}, {1, 2, 3}, 0, {kNaN, 2, 1}, {3, 2, 1}}),
    [](const auto& info) { return info.param.name; });

TEST(HpsolbSequence, RepeatedRemovalsGiveIncreasingKeys) {
  Heap h{{4, 1, 3, 2}, {10, 20, 30, 40}};
  std::vector<double> taken_key;
  std::vector<int> taken_var;
  for (int nheap = 4; nheap >= 1; --nheap) {
    h.remove_least(nheap, nheap == 4 ? 0 : 1);
    taken_key.push_back(h.key[nheap - 1]);
    taken_var.push_back(h.var[nheap - 1]);
  }
  EXPECT_EQ(taken_key, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(taken_var, (std::vector<int>{20, 40, 30, 10}));
}

// Random keys with many ties: every call must leave a heap in front, the
// least remaining key at position nheap, and every key with its own
// companion (the companion encodes the key).
TEST(HpsolbSequence, RandomKeysComeOutSortedWithTheirCompanions) {
  std::mt19937 rng(12345);
  for (int trial = 0; trial < 200; ++trial) {
    const int n = 1 + static_cast<int>(rng() % 17);
    Heap h;
    for (int i = 0; i < n; ++i) {
      const int key = static_cast<int>(rng() % 6);
      h.key.push_back(key);
      h.var.push_back(100 * key + i);
    }
    std::vector<double> sorted = h.key;
    std::sort(sorted.begin(), sorted.end());
    for (int nheap = n; nheap >= 1; --nheap) {
      h.remove_least(nheap, nheap == n ? 0 : 1);
      for (int i = 2; i <= nheap - 1; ++i) ASSERT_LE(h.key[i / 2 - 1], h.key[i - 1]);
      ASSERT_EQ(h.key[nheap - 1], sorted[n - nheap]);
      for (int i = 0; i < nheap; ++i) ASSERT_EQ(h.var[i] / 100, h.key[i]);
    }
  }
}

}  // namespace
