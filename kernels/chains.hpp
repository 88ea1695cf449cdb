// Ordered chains of inner products over the rows of a list, several at once.
//
// Chain c (0 <= c < C) adds the terms a_c(v_i) * w_i over positions
// i = first .. last in increasing order to the value out[c] holds (+0 for
// a sum of its own), each operation rounded once:
//   out[c] = ((out[c] + t_first) + t_first+1) + ... + t_last,
// where a_c(v) = cols[c][v - 1] is an entry of a column of a column-major
// matrix, v_i = list(i) (or i itself when the list is empty) and w_i the
// weight of position i. Every chain is a sequence of dependent additions;
// the kernel's speed is in carrying many of them in one walk over the rows.
//
// The plain form carries two chains per 128-bit register, the wide form
// four per 256-bit one: where four consecutive positions name four
// consecutive variables (up or down), the terms of four chains at those positions are
// formed column by column (one load and one multiplication each), and a
// 4 x 4 transpose in registers turns them into four vectors that each hold
// one position's terms of the four chains, added in position order.
// Elsewhere the rows are gathered lane by lane. Either way each lane is one
// chain through the plain chain's operations in its order: the same bits at
// every level. The AVX-512 level takes the same 256-bit form, built for
// AVX2 (chains_level): an 8 x 8 transpose (three stages of shuffles, 512 bits
// wide) measured slower than two 4 x 4 ones on the machines at hand.
#pragma once

#include <array>
#include <cstring>
#include <type_traits>

#include "base/views.hpp"
#include "kernels/lanes.hpp"
#include "kernels/wide.hpp"
#include "parallel/dispatch.hpp"

namespace kestrin {

// Which positions take part: every one, or (a type with kAll false and a
// call keep(v)) those whose variable v the caller names; the others are
// passed over as if they were not in the list.
struct KeepAll {
  static constexpr bool kAll = true;
  [[gnu::always_inline]] bool operator()(int) const { return true; }
};

// The level the chains run at for a pool's `level`: the 256-bit form is
// built for AVX2 also at the AVX-512 level, where the same code built for
// AVX-512 measured slower (about 0.9 of the baseline's time against 0.6).
inline parallel::Level chains_level(parallel::Level level) {
  return level == parallel::Level::kAvx512 ? parallel::Level::kAvx2 : level;
}

namespace chains_detail {

// How four variables follow each other: +1 as v, v + 1, v + 2, v + 3; -1 as
// v, v - 1, v - 2, v - 3 (the active part of a free list runs down); 0
// otherwise.
[[gnu::always_inline]] inline int run_of(const int* v) {
  if (consecutive<4>(v)) return 1;
  return v[1] == v[0] - 1 && v[2] == v[0] - 2 && v[3] == v[0] - 3 ? -1 : 0;
}

// The entries at a[0], a[run], a[2 run], a[3 run] of a run (not 0): one
// load, and for a run down its lanes reversed.
[[gnu::always_inline]] inline void load_run(Wide<4>& r, const double* a, int run) {
  if (run > 0) {
    std::memcpy(&r, a, sizeof r);
  } else {
    std::memcpy(&r, a - 3, sizeof r);
    r = __builtin_shufflevector(r, r, 3, 2, 1, 0);
  }
}

}  // namespace chains_detail

// The weight of position i (variable v): w_i = p(i), or its negation.
template <bool kNegated = false>
struct WeightByPosition {
  CDVec p;
  [[gnu::always_inline]] double at(int i, int) const { return kNegated ? -p(i) : p(i); }
  template <int W>
  [[gnu::always_inline]] void load(Wide<W>& r, int i, const int*, int) const {
    std::memcpy(&r, p.at(i), sizeof r);
    if constexpr (kNegated) r = -r;
  }
};

// The weight of variable v: w_i = p(v_i) (p may be a column of a matrix).
struct WeightByVariable {
  const double* p;  // p[v - 1]
  [[gnu::always_inline]] double at(int, int v) const { return p[v - 1]; }
  template <int W>
  [[gnu::always_inline]] void load(Wide<W>& r, int, const int* v, int run) const {
    if (run != 0) {
      chains_detail::load_run(r, p + v[0] - 1, run);
    } else {
      double lane[W];
#pragma GCC unroll 8
      for (int l = 0; l < W; ++l) lane[l] = p[v[l] - 1];
      std::memcpy(&r, lane, sizeof r);
    }
  }
};

namespace chains_detail {

// p[q][l] becomes p[l][q]: two stages of shuffles, the first swapping lane
// pairs of vectors 2q and 2q + 1 (unpack low and high), the second the
// halves of vectors q and q + 2.
[[gnu::always_inline]] inline void transpose(Wide<4> (&p)[4]) {
  const Wide<4> t0 = __builtin_shufflevector(p[0], p[1], 0, 4, 2, 6);
  const Wide<4> t1 = __builtin_shufflevector(p[0], p[1], 1, 5, 3, 7);
  const Wide<4> t2 = __builtin_shufflevector(p[2], p[3], 0, 4, 2, 6);
  const Wide<4> t3 = __builtin_shufflevector(p[2], p[3], 1, 5, 3, 7);
  p[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  p[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  p[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  p[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// a becomes the term a * w, in the order the caller's chains multiply.
template <bool kWeightFirst, class A, class B>
[[gnu::always_inline]] inline void to_term(A& a, const B& w) {
  if constexpr (kWeightFirst) {
    a = w * a;
  } else {
    a = a * w;
  }
}

// The plain form: chains 2q and 2q + 1 share the lanes of one register (a
// last odd chain pairs with itself).
template <int C, bool kWeightFirst, class Weight, class Keep>
[[gnu::always_inline]] inline void chains_plain(const std::array<const double*, C>& cols,
                                                CIVec list, int first, int last, const Weight& w,
                                                const Keep& keep, std::array<double, C>& out) {
  constexpr int kPairs = (C + 1) / 2;
  std::array<Lanes2, kPairs> acc;
#pragma GCC unroll 16
  for (int q = 0; q < kPairs; ++q)
    acc[q] = lanes(out[2 * q], out[2 * q + 1 < C ? 2 * q + 1 : 2 * q]);
  const bool identity = list.size() == 0;
  for (int i = first; i <= last; ++i) {
    const int v = identity ? i : list(i);
    if (!keep(v)) continue;
    const Lanes2 wi = splat(w.at(i, v));
#pragma GCC unroll 16
    for (int q = 0; q < kPairs; ++q) {
      const int c1 = 2 * q + 1 < C ? 2 * q + 1 : 2 * q;
      Lanes2 t = lanes(cols[2 * q][v - 1], cols[c1][v - 1]);
      to_term<kWeightFirst>(t, wi);
      acc[q] = acc[q] + t;
    }
  }
  for (int c = 0; c < C; ++c) out[c] = acc[c / 2][c % 2];
}

// The wide form, W = 4 lanes: chains gW .. gW + W - 1 in register g (the
// last one's spare lanes repeat chain C - 1).
template <int C, bool kWeightFirst, class Weight, class Keep>
[[gnu::always_inline]] inline void chains_wide(const std::array<const double*, C>& cols, CIVec list,
                                               int first, int last, const Weight& w,
                                               const Keep& keep, std::array<double, C>& out) {
  constexpr int W = 4;
  constexpr int kGroups = (C + W - 1) / W;
  const double* col[kGroups * W];
#pragma GCC unroll 32
  for (int q = 0; q < kGroups * W; ++q) col[q] = cols[q < C ? q : C - 1];
  Wide<W> acc[kGroups];
#pragma GCC unroll 8
  for (int g = 0; g < kGroups; ++g) {
    double start[W];
#pragma GCC unroll 8
    for (int j = 0; j < W; ++j) start[j] = out[g * W + j < C ? g * W + j : C - 1];
    std::memcpy(&acc[g], start, sizeof acc[g]);
  }
  const bool identity = list.size() == 0;
  int i = first;
  for (; i + W - 1 <= last; i += W) {
    int v[W];
#pragma GCC unroll 8
    for (int l = 0; l < W; ++l) v[l] = identity ? i + l : list(i + l);
    bool all_kept = true;
    if constexpr (!Keep::kAll) {
#pragma GCC unroll 8
      for (int l = 0; l < W; ++l) all_kept = all_kept & keep(v[l]);
    }
    const int run = all_kept ? run_of(v) : 0;
    Wide<W> wv;
    w.template load<W>(wv, i, v, run);
    if (run != 0) {
#pragma GCC unroll 8
      for (int g = 0; g < kGroups; ++g) {
        Wide<W> t[W];
#pragma GCC unroll 8
        for (int j = 0; j < W; ++j) {
          load_run(t[j], col[g * W + j] + v[0] - 1, run);
          to_term<kWeightFirst>(t[j], wv);
        }
        transpose(t);
#pragma GCC unroll 8
        for (int l = 0; l < W; ++l) acc[g] = acc[g] + t[l];
      }
      continue;
    }
    // Scattered rows: each position's terms gathered lane by lane.
#pragma GCC unroll 8
    for (int l = 0; l < W; ++l) {
      if (!keep(v[l])) continue;
      const double wl = wv[l];
#pragma GCC unroll 8
      for (int g = 0; g < kGroups; ++g) {
        Wide<W> row;
#pragma GCC unroll 8
        for (int j = 0; j < W; ++j) row[j] = col[g * W + j][v[l] - 1];
        to_term<kWeightFirst>(row, wl);
        acc[g] = acc[g] + row;
      }
    }
  }
  for (; i <= last; ++i) {
    const int v = identity ? i : list(i);
    if (!keep(v)) continue;
    const double wi = w.at(i, v);
#pragma GCC unroll 8
    for (int g = 0; g < kGroups; ++g) {
      Wide<W> row;
#pragma GCC unroll 8
      for (int j = 0; j < W; ++j) row[j] = col[g * W + j][v - 1];
      to_term<kWeightFirst>(row, wi);
      acc[g] = acc[g] + row;
    }
  }
#pragma GCC unroll 32
  for (int c = 0; c < C; ++c) out[c] = acc[c / W][c % W];
}

}  // namespace chains_detail

// The C chains over positions first .. last at the width of `level` (see
// the head of this file). With kWeightFirst each term is w_i * a_c(v_i),
// otherwise a_c(v_i) * w_i: the operands keep the order of the chains the
// caller stands for. Positions whose variable `keep` does not name are
// passed over.
template <int C, bool kWeightFirst, class Weight, class Keep = KeepAll>
void ordered_chains(parallel::Level level, const std::array<const double*, C>& cols, CIVec list,
                    int first, int last, const Weight& w, std::array<double, C>& out,
                    const Keep& keep = Keep{}) {
  at_level(
      chains_level(level), [&](auto width) __attribute__((always_inline)) {
        constexpr int W = decltype(width)::value;
        if constexpr (W == 1) {
          chains_detail::chains_plain<C, kWeightFirst>(cols, list, first, last, w, keep, out);
        } else {
          chains_detail::chains_wide<C, kWeightFirst>(cols, list, first, last, w, keep, out);
        }
      });
}

// ordered_chains for `count` chains known at run time, chain e of column
// col(e) (0 <= e < count) into out[e], in walks of up to kChainsPerWalk
// chains (each walk carries its chains at once; spare lanes repeat a chain
// and are dropped).
inline constexpr int kChainsPerWalk = 12;
template <bool kWeightFirst, class Columns, class Weight, class Keep = KeepAll>
void ordered_chains_n(parallel::Level level, const Columns& col, int count, CIVec list, int first,
                      int last, const Weight& w, double* out, const Keep& keep = Keep{}) {
  for (int lo = 0; lo < count; lo += kChainsPerWalk) {
    const int walk = count - lo < kChainsPerWalk ? count - lo : kChainsPerWalk;
    const auto run = [&](auto size) {
      constexpr int C = decltype(size)::value;
      std::array<const double*, C> c;
      for (int q = 0; q < C; ++q) c[q] = col(lo + (q < walk ? q : walk - 1));
      std::array<double, C> r;
      r.fill(0.0);
      ordered_chains<C, kWeightFirst>(level, c, list, first, last, w, r, keep);
      for (int q = 0; q < walk; ++q) out[lo + q] = r[q];
    };
    if (walk <= 2) {
      run(std::integral_constant<int, 2>{});
    } else if (walk <= 4) {
      run(std::integral_constant<int, 4>{});
    } else if (walk <= 8) {
      run(std::integral_constant<int, 8>{});
    } else {
      run(std::integral_constant<int, kChainsPerWalk>{});
    }
  }
}

}  // namespace kestrin
