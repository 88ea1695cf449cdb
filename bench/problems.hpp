// Test problems of the benchmarks: each gives its size, start point, bounds
// and an evaluation of f and g. The grid problems are discretizations of the
// MINPACK-2 problems (Averick, Carter, More, Xue), written from their
// definitions; problems.cpp states the formulas.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kestrin.h"

namespace kestrin::bench {

// Bound types of the core's ABI.
inline constexpr int kFree = KESTRIN_NBD_NONE;
inline constexpr int kLower = KESTRIN_NBD_LOWER;
inline constexpr int kBoth = KESTRIN_NBD_BOTH;
inline constexpr int kUpper = KESTRIN_NBD_UPPER;

// f(x) returned, g written (both of size n).
using Evaluate = std::function<double(const double* x, double* g)>;

struct Problem {
  std::string name;    // short identifier, e.g. "rosenbrock"
  std::string detail;  // size and variant, e.g. "n=1000000, bounds active"
  int n = 0;
  std::vector<double> x0;
  std::vector<double> lower;  // read where nbd says a lower bound exists
  std::vector<double> upper;
  std::vector<int> nbd;
  // Bytes the problem keeps besides x0, l, u, nbd (e.g. padded grids).
  double extra_bytes = 0.0;
  Evaluate evaluate;
};

// Extended Rosenbrock, n even, from (-1.2, 1, -1.2, 1, ...). With
// bounds_active, every odd variable is boxed in [-1.5, 0.5] (active at the
// solution) and every even one bounded below by -1.
Problem extended_rosenbrock(int n, bool bounds_active);

// Elastic-plastic torsion on an nx x ny interior grid of the unit square.
Problem torsion(int nx, int ny);
// Pressure in a journal bearing on an nx x ny interior grid.
Problem journal_bearing(int nx, int ny);
// Obstacle problem on an nx x ny interior grid of the unit square.
Problem obstacle(int nx, int ny);
// Minimal surface with Enneper boundary data on an nx x ny interior grid
// (no bounds).
Problem minimal_surface(int nx, int ny);

// A coupled convex quadratic boxed in [-1, 1] whose unconstrained minimizer
// lies outside the box in about half of the variables.
Problem bounded_quadratic(int n);

}  // namespace kestrin::bench
