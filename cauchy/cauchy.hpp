// The generalized Cauchy point along the projected steepest-descent path and
// the heap its breakpoints are taken from.
#pragma once

#include "base/box.hpp"
#include "base/views.hpp"
#include "lmatrix/pairs.hpp"
#include "parallel/pool.hpp"

namespace kestrin {

// heapmode of hpsolb_: positions 1..nheap in no particular order (arrange them
// into a heap first), or already a heap (any nonzero value).
inline constexpr int HEAP_UNORDERED = 0;
inline constexpr int HEAP_ORDERED = 1;

// hpsolb_: on positions 1..nheap of brkpt/brkvar (first arranged into a heap
// when heapmode = 0), moves the least key with its companion to position
// nheap and leaves a heap in 1..nheap-1. Does nothing when nheap <= 1.
void heap_remove_least(int nheap, DVec brkpt, IVec brkvar, int heapmode);

// The vectors the Cauchy search works in; the caller says where each lives.
struct CauchyWork {
  IVec brkvar;  // n: the breakpoints' variables, and those without one from the end
  DVec brkpt;   // n: the breakpoints
  DVec cdir;    // n: the direction d of the path
  DVec pvec;    // 2m: W'd, then W' of d past the breakpoints passed
  DVec cvec;    // 2m: on return W'(gcp - x), read by the reduced gradient
  DVec wrow;    // 2m: a row of W
  DVec mvec;    // 2m: products with the middle matrix
};

// cauchy_: computes gcp and refreshes varstat. With a pool the sweep over
// the variables and the final move split among its threads, the same bits. ierr is written only by
// the middle-matrix products (the caller passes 0). cvec is left as it was when nothing moves (gcp
// = x).
void cauchy_point(const BoxView& box, CDVec x, CDVec g, IVec varstat, DVec gcp,
                  const PairStore& pairs, const CauchyWork& work, int& npiece, int verbosity,
                  double subgnorm, int& ierr, double macheps, parallel::Pool* pool = nullptr);

// The Cauchy search of an iteration: cauchy_point, with cvec = W'(gcp - x)
// on every return (0 where nothing moves), as the reduced gradient reads it.
void cauchy_search(const BoxView& box, CDVec x, CDVec g, IVec varstat, DVec gcp,
                   const PairStore& pairs, const CauchyWork& work, int& npiece, int verbosity,
                   double subgnorm, int& ierr, double macheps, parallel::Pool* pool = nullptr);

}  // namespace kestrin
