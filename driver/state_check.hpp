// The check of the caller's saved state on every call that continues a run:
// the library never reads through a state it did not write for this n and m.
#pragma once

namespace kestrin {

enum class StateFault {
  kNone,
  kLayout,     // istate 1..16 are not the layout of this n and m (a changed n
               // or m, a refused start, no start at all, a damaged slot)
  kIndex,      // a saved count or index that addresses the workspace is
               // outside what a run of this n and m can hold
  kOutOfTurn,  // 20 without a line search that asked for values, or 1
               // without an iterate: nothing of the run to continue
};

// O(1): reads the saved-state slots and searchtask, nothing else. task is
// the incoming code (in 1..26, not 2).
StateFault check_saved_state(int n, int m, int task, const int* lstate, const int* istate,
                             const double* dstate, int searchtask);

}  // namespace kestrin
