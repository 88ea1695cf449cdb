#include "driver/state_check.hpp"

#include <limits>

#include "base/codes.hpp"
#include "base/views.hpp"
#include "driver/layout.hpp"
#include "driver/slots.hpp"
#include "driver/state.hpp"
#include "kestrin.h"
#include "linesearch/linesearch.hpp"

namespace kestrin {
namespace {

bool in_range(int v, int lo, int hi) {
  return v >= lo && v <= hi;
}

// A call adds at most a few to each count of the run (one iteration, one or
// two evaluations); a count this close to the largest int cannot be carried
// on without overflow, so no run can continue from it.
constexpr int kCountHeadroom = 16;
constexpr int kCountMax = std::numeric_limits<int>::max() - kCountHeadroom;

// The step search's slots end the caller's istate and dstate, whose lengths
// the public header gives.
static_assert(kSearchIntFirstSlot + kSearchIntSize - 1 == KESTRIN_ISTATE_LENGTH);
static_assert(kSearchRealFirstSlot + kSearchRealSize - 1 == KESTRIN_DSTATE_LENGTH);
static_assert(I_SEARCH_PHASE == kSearchIntFirstSlot + SEARCH_PHASE - 1);

}  // namespace

StateFault check_saved_state(int n, int m, int task, const int* lstate, const int* istate,
                             const double* dstate, int searchtask) {
  if (!layout_matches(n, m, istate)) return StateFault::kLayout;

  // The ranges every state a run writes keeps (n, m >= 1 here), also after a
  // memory reset and after any code passed out of turn: the pair indices
  // address columns of the correction storage, the free-set sizes and
  // change-list positions address the integer workspace, nupdt is taken as
  // a pair count, and the counts of the run only ever grow from 0 by a few
  // per call.
  const SavedState s = SavedState::load(lstate, istate + (kMainIstateFirstSlot - 1), dstate);
  const bool indices = in_range(s.ncorr, 0, m) && in_range(s.ioldest, 1, m) &&
                       in_range(s.inewest, 0, m) && in_range(s.nfreev, 0, n) &&
                       in_range(s.nactive, 0, n) && in_range(s.nentv, 0, n) &&
                       in_range(s.lvstart, 0, n + 1) && in_range(s.npiece, 0, n + 1);
  const bool counts = in_range(s.nupdt, 0, kCountMax) && in_range(s.niter, 0, kCountMax) &&
                      in_range(s.nevals, 0, kCountMax) && in_range(s.nskipped, 0, kCountMax) &&
                      in_range(s.nlsevals, 0, kCountMax) && in_range(s.iback, 0, kCountMax);
  if (!indices || !counts) return StateFault::kIndex;

  if (task == TASK_EVAL_SEARCH) {
    // Every trial point the line search hands out is counted in nlsevals.
    if (s.nlsevals < 1) return StateFault::kOutOfTurn;
    if (searchtask == TASK_STEP_EVALUATE) {
      const CIVec searchint(istate + (kSearchIntFirstSlot - 1), kSearchIntSize);
      if (!in_range(searchint(SEARCH_PHASE), kPhaseAuxiliary, kPhaseDirect)) {
        return StateFault::kIndex;
      }
    }
  }
  // An iterate is only ever handed out by a line search that counted it.
  if (task == TASK_NEW_ITERATE && s.niter < 1) return StateFault::kOutOfTurn;
  return StateFault::kNone;
}

}  // namespace kestrin
