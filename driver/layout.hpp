// The partition of the caller's double workspace into its named pieces. The
// first index (from 1) of each piece is kept in istate slots 4..16.
#pragma once

#include <cstdint>

namespace kestrin {

// Default: every piece at index 1, for a start call the input checks refuse
// (no piece is touched then).
struct WorkLayout {
  int smat = 1;     // n x m stored steps
  int ymat = 1;     // n x m stored gradient changes
  int sty = 1;      // m x m S'Y
  int sts = 1;      // m x m S'S
  int tfac = 1;     // m x m factor of T
  int kmat = 1;     // 2m x 2m reduced-space matrix and its factor
  int kparts = 1;   // 2m x 2m inner-product blocks kept between iterations
  int gcp = 1;      // n
  int rbuf = 1;     // n
  int dir = 1;      // n
  int xprev = 1;    // n
  int gcpsave = 1;  // n
  int wbuf = 1;     // 8m
};

// Length of `work` for n variables and memory m, 2mn + 11m^2 + 5n + 8m,
// computed without overflow; nothing is returned when it does not fit in a
// 64-bit integer.
bool work_length(int n, int m, std::int64_t& length);

enum class LayoutPlan {
  kStored,     // the layout was written to istate slots 1..16
  kNotStored,  // nonpositive n or m gave values outside 32 bits; the start
               // call's input checks refuse the run
  kTooLarge,   // n, m >= 1 but the workspace exceeds 2^31 - 1 elements
};

// On a start call: computes the layout and writes istate slots 1..16 when
// every value fits in 32 bits (1: m*n, 2: m^2, 3: 4m^2, 4..16: pieces).
LayoutPlan plan_layout(int n, int m, int* istate, WorkLayout& layout);

// On every later call: the layout kept in istate slots 4..16.
WorkLayout load_layout(const int* istate);

// istate slots 1..16 hold exactly what a start call with this n and m writes
// (n, m >= 1, a workspace within 32-bit indexing). The layout determines n
// and m, so a later call with another n or m never passes.
bool layout_matches(int n, int m, const int* istate);

// A refused start leaves zeros in istate slots 1..16, a layout no start call
// writes, so that no later call takes the run as begun.
void clear_layout(int* istate);

}  // namespace kestrin
