// kestrin_: the entry routine of the reverse-communication protocol. It
// refuses task codes outside 1..26 and continuing calls whose saved state
// this n and m could not have produced, cuts the caller's workspaces into
// their named pieces and hands everything to the main iteration.
// kestrin_threaded_ is the same call with a pool of the caller's whose
// threads the n-sized passes borrow for its length; results are the same
// bits whatever the pool's size.
#include <cstddef>
#include <cstdint>

#include "base/codes.hpp"
#include "driver/layout.hpp"
#include "driver/main_iteration.hpp"
#include "driver/state.hpp"
#include "driver/state_check.hpp"
#include "kestrin_module.h"
#include "parallel/pool.hpp"
#include "report/print.hpp"

namespace kestrin {
namespace {

// Printed at every print level.
constexpr std::string_view kTaskOutOfRange = "TASK NOT IN VALID RANGE";
constexpr std::string_view kStateLayout = "  ERROR: SAVED STATE DOES NOT MATCH N AND M";
constexpr std::string_view kStateIndex = "  ERROR: SAVED STATE HOLDS AN INDEX OUT OF RANGE";
constexpr std::string_view kStateOutOfTurn = "  ERROR: NO LINE SEARCH OR ITERATE TO CONTINUE";
constexpr std::string_view kWorkspaceTooLarge =
    "  ERROR: 2*M*N + 11*M*M + 5*N + 8*M EXCEEDS 2**31 - 1";

bool task_in_range(int task) {
  // task - 1 taken as an unsigned number, so every value below 1 is refused too.
  return static_cast<std::uint32_t>(task) - static_cast<std::uint32_t>(kTaskFirst) <=
         static_cast<std::uint32_t>(kTaskLast - kTaskFirst);
}

std::string_view state_fault_message(StateFault fault) {
  switch (fault) {
    case StateFault::kLayout:
      return kStateLayout;
    case StateFault::kIndex:
      return kStateIndex;
    case StateFault::kOutOfTurn:
    case StateFault::kNone:
      break;
  }
  return kStateOutOfTurn;
}

double* piece(double* work, int first) {
  return work + (static_cast<std::ptrdiff_t>(first) - 1);
}

void entry(const int* n, const int* m, double* x, const double* l, const double* u, const int* nbd,
           double* f, double* g, const double* factr, const double* gradtol, double* work,
           int* iwork, int* task, const int* verbosity, int* searchtask, int* lstate, int* istate,
           double* dstate, parallel::Pool* pool) {
  // The workers wake while the checks and the first sequential work run,
  // and sleep again before control goes back to the caller. A pool another
  // call holds is not used (the same results on this thread alone).
  const parallel::BorrowedPool borrowed(pool, *n);
  if (!task_in_range(*task)) {
    print::label(kTaskOutOfRange);
    *task = TASK_OUT_OF_RANGE;
    return;
  }

  WorkLayout layout;
  const bool starting = *task == TASK_START;
  if (starting) {
    switch (plan_layout(*n, *m, istate, layout)) {
      case LayoutPlan::kStored:
      case LayoutPlan::kNotStored:
        // With n or m below 1 the input checks refuse the run before any
        // piece is used; keep every piece pointer inside the caller's array.
        if (*n < 1 || *m < 1) layout = WorkLayout{};
        break;
      case LayoutPlan::kTooLarge:
        // The pieces would not be addressable with 32-bit indices: nothing is
        // laid out and nothing of the saved state is written.
        print::label(kWorkspaceTooLarge);
        *task = TASK_ERR_N;
        return;
    }
  } else {
    // A continuing call: nothing is read through a saved state that this n
    // and m could not have produced. Refused like a code out of range (only
    // task is written), so calling again is refused again.
    const StateFault fault = check_saved_state(*n, *m, *task, lstate, istate, dstate, *searchtask);
    if (fault != StateFault::kNone) {
      print::label(state_fault_message(fault));
      *task = TASK_OUT_OF_RANGE;
      return;
    }
    layout = load_layout(istate);
  }

  const std::ptrdiff_t nvars = *n;
  int* freelist = iwork;
  int* varstat = iwork + nvars;
  int* chglist = iwork + 2 * nvars;
  main_iteration(n, m, x, l, u, nbd, f, g, factr, gradtol, piece(work, layout.smat),
                 piece(work, layout.ymat), piece(work, layout.sty), piece(work, layout.sts),
                 piece(work, layout.tfac), piece(work, layout.kmat), piece(work, layout.kparts),
                 piece(work, layout.gcp), piece(work, layout.rbuf), piece(work, layout.dir),
                 piece(work, layout.xprev), piece(work, layout.gcpsave), piece(work, layout.wbuf),
                 freelist, varstat, chglist, task, verbosity, searchtask, lstate,
                 istate + (kMainIstateFirstSlot - 1), dstate, borrowed.get());
  // A start call ends with 21 or a refusal; a refused one leaves no layout.
  if (starting && *task != TASK_EVAL_START) clear_layout(istate);
}

}  // namespace
}  // namespace kestrin

extern "C" void kestrin_(const int* n, const int* m, double* x, const double* l, const double* u,
                         const int* nbd, double* f, double* g, const double* factr,
                         const double* gradtol, double* work, int* iwork, int* task,
                         const int* verbosity, int* searchtask, int* lstate, int* istate,
                         double* dstate) {
  kestrin::entry(n, m, x, l, u, nbd, f, g, factr, gradtol, work, iwork, task, verbosity, searchtask,
                 lstate, istate, dstate, nullptr);
}

extern "C" void kestrin_threaded_(kestrin_pool* pool, const int* n, const int* m, double* x,
                                  const double* l, const double* u, const int* nbd, double* f,
                                  double* g, const double* factr, const double* gradtol,
                                  double* work, int* iwork, int* task, const int* verbosity,
                                  int* searchtask, int* lstate, int* istate, double* dstate) {
  kestrin::entry(n, m, x, l, u, nbd, f, g, factr, gradtol, work, iwork, task, verbosity, searchtask,
                 lstate, istate, dstate, kestrin::parallel::from_abi(pool));
}
