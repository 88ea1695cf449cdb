// The test problem of the MPI tests: nonnegative least squares over rows
// split between ranks, and the one-process emulation of a p-rank run (every
// part evaluated here, added in the order kestrin/mpi.hpp documents).
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "kestrin/problem.hpp"

namespace kestrin::mpi::test {

inline constexpr std::size_t kVariables = 12;
inline constexpr std::size_t kRows = 240;

// A fixed pseudo-random value in [-1, 1) for (row, column).
inline double entry(std::size_t row, std::size_t col) {
  std::uint64_t h = (row + 1) * 0x9E3779B97F4A7C15ull ^ (col + 7) * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<double>(h >> 11) * 0x1.0p-52 - 1.0;
}

// Rows of widely different scales, so that the order of the sums shows in
// the last bits.
inline double row_scale(std::size_t row) {
  return std::pow(10.0, static_cast<double>(row % 5) - 2.0);
}

// The coefficients behind the data: some negative, so that the bounds
// x >= 0 are active at the solution.
inline double truth(std::size_t col) {
  return static_cast<double>(col % 4) - 1.0 + 0.25 * static_cast<double>(col);
}

// Rank r of p holds rows [first_row(r, p), first_row(r + 1, p)).
inline std::size_t first_row(int rank, int p) {
  return kRows * static_cast<std::size_t>(rank) / static_cast<std::size_t>(p);
}

// f_r(x) = 1/2 sum over rank r's rows of (a_i.x - b_i)^2, its gradient in g.
inline double part(int rank, int p, std::span<const double> x, std::span<double> g) {
  std::fill(g.begin(), g.end(), 0.0);
  double f = 0.0;
  for (std::size_t i = first_row(rank, p); i < first_row(rank + 1, p); ++i) {
    double ax = 0.0, b = 0.0;
    for (std::size_t j = 0; j < x.size(); ++j) {
      const double a = row_scale(i) * entry(i, j);
      ax += a * x[j];
      b += a * truth(j);
    }
    b += 1e-3 * entry(i, x.size());
    const double r = ax - b;
    f += 0.5 * r * r;
    for (std::size_t j = 0; j < x.size(); ++j) g[j] += r * row_scale(i) * entry(i, j);
  }
  return f;
}

inline std::vector<double> start() {
  return std::vector<double>(kVariables, 0.5);
}

inline Bounds nonnegative() {
  return {std::vector<double>(kVariables, 0.0), {}};
}

// How the emulation adds the p parts.
enum class Order {
  kTree,        // the documented binary tree over rank numbers
  kSequential,  // ((part0 + part1) + part2) + ... : for showing the order matters
};

// The whole objective in one process: every rank's part, added in `order`.
inline Objective emulation(int p, Order order) {
  return [p, order](std::span<const double> x, std::span<double> g) {
    std::vector<double> f(static_cast<std::size_t>(p));
    std::vector<std::vector<double>> parts(static_cast<std::size_t>(p),
                                           std::vector<double>(x.size()));
    for (int r = 0; r < p; ++r) f[r] = part(r, p, x, parts[r]);
    if (order == Order::kTree) {
      for (int s = 1; s < p; s *= 2) {
        for (int r = 0; r + s < p; r += 2 * s) {
          f[r] = f[r] + f[r + s];
          for (std::size_t j = 0; j < x.size(); ++j) parts[r][j] = parts[r][j] + parts[r + s][j];
        }
      }
    } else {
      for (int r = 1; r < p; ++r) {
        f[0] = f[0] + f[r];
        for (std::size_t j = 0; j < x.size(); ++j) parts[0][j] = parts[0][j] + parts[r][j];
      }
    }
    std::copy(parts[0].begin(), parts[0].end(), g.begin());
    return f[0];
  };
}

}  // namespace kestrin::mpi::test
