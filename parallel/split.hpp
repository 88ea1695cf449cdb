// The division of an n-sized pass among the threads of a pool. It is a pure
// function of n and the thread count: fixed, contiguous index ranges in
// increasing order, so that a pass whose ranges each do the sequential work
// of their own indices, with lists concatenated and maxima reduced in range
// order, gives the sequential pass's result whatever the thread count.
#pragma once

#include <cstdint>

#include "parallel/pool.hpp"

namespace kestrin::parallel {

// Range boundaries fall on multiples of this many variables (whole cache
// lines of doubles, and pairs for the two-lane loops).
inline constexpr int kRangeAlign = 8;

// Variables first .. last (1-based, inclusive) of one range.
struct Range {
  int first = 1;
  int last = 0;
};

// How many ranges a pass over n variables is cut into with this pool.
inline int part_count(const Pool* pool, int n) {
  if (pool == nullptr || n < pool->min_parallel_n()) return 1;
  return pool->threads();
}

// Range r of `parts` over 1 .. n.
inline Range range_of(int n, int parts, int r) {
  const auto edge = [&](int q) {
    if (q >= parts) return n;
    const std::int64_t cut = static_cast<std::int64_t>(n) * q / parts;
    return static_cast<int>(cut - cut % kRangeAlign);
  };
  return Range{edge(r) + 1, edge(r + 1)};
}

// A value per range, each on its own cache line.
template <class T>
struct alignas(64) PerRange {
  T value{};
};

// Runs body(r, range) for every range of a pass over n variables, each on
// whichever thread of the pool claims it; on the calling thread alone when
// the pass has one range.
template <class Body>
void for_ranges(Pool* pool, int n, int parts, Body&& body) {
  if (parts <= 1) {
    body(0, Range{1, n});
    return;
  }
  auto task = [&](int r) { body(r, range_of(n, parts, r)); };
  pool->run(parts, task);
}

}  // namespace kestrin::parallel
