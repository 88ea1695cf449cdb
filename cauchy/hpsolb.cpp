#include "cauchy/cauchy.hpp"
#include "kestrin_module.h"

namespace kestrin {

// Every comparison is a strict less-than, so a NaN key never moves past
// anything and equal keys keep their places.
void heap_remove_least(int nheap, DVec brkpt, IVec brkvar, int heapmode) {
  if (nheap <= 1) return;

  if (heapmode == HEAP_UNORDERED) {
    // Sift each element up into the heap formed by the ones before it.
    for (int k = 2; k <= nheap; ++k) {
      const double v = brkpt(k);
      const int c = brkvar(k);
      int i = k;
      while (i > 1 && v < brkpt(i / 2)) {
        brkpt(i) = brkpt(i / 2);
        brkvar(i) = brkvar(i / 2);
        i /= 2;
      }
      brkpt(i) = v;
      brkvar(i) = c;
    }
  }

  // Take the root out and sift the last element down from the root over
  // positions 1..nheap-1; the root then parks at position nheap.
  const double out = brkpt(1);
  const int outvar = brkvar(1);
  const double v = brkpt(nheap);
  const int c = brkvar(nheap);
  int i = 1;
  for (;;) {
    int j = 2 * i;
    if (j > nheap - 1) break;
    // The sift goes on below j or j + 1: fetch their children and
    // grandchildren now, while these two are compared (a hint only; each
    // step of a deep heap otherwise waits for memory).
    if (j <= (nheap - 7) / 4) {
      __builtin_prefetch(brkpt.at(2 * j));
      __builtin_prefetch(brkvar.at(2 * j));
      __builtin_prefetch(brkpt.at(4 * j));
      __builtin_prefetch(brkpt.at(4 * j + 7));
      __builtin_prefetch(brkvar.at(4 * j));
      __builtin_prefetch(brkvar.at(4 * j + 7));
    }
    // Between equal children the left one is taken.
    // (Added as a count, which compiles without a branch: which child is
    // the smaller follows no pattern.)
    j = j + static_cast<int>(brkpt(j + 1) < brkpt(j));
    if (!(brkpt(j) < v)) break;
    brkpt(i) = brkpt(j);
    brkvar(i) = brkvar(j);
    i = j;
  }
  brkpt(i) = v;
  brkvar(i) = c;
  brkpt(nheap) = out;
  brkvar(nheap) = outvar;
}

}  // namespace kestrin

extern "C" void hpsolb_(const int* nheap, double* brkpt, int* brkvar, const int* heapmode) {
  // Positions behind the heap are never touched, so the views end at nheap.
  const int size = *nheap > 0 ? *nheap : 0;
  kestrin::heap_remove_least(*nheap, kestrin::DVec(brkpt, size), kestrin::IVec(brkvar, size),
                             *heapmode);
}
