// The task protocol of kestrin_: refused codes, codes without their own
// handling, the start call's layout, input errors and the saved state.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "capture.hpp"
#include "driver/slots.hpp"
#include "support/runner.hpp"

namespace kestrin::testing {
namespace {

// Three variables and two stored pairs. x[1] = 2.0 lies above its upper bound 1.0, so the start
// call has to project it. The third variable has bound type 1, so the run is bounded without every
// variable having both bounds.
Session small_bounded_run() {
  Session r(3, 2, {0.5, 2.0, -1.0}, {0.0, 0.0, -2.0}, {1.0, 1.0, 0.0}, {2, 2, 1});
  return r;
}

// Separable objective with weight i + 1 and its minimum at x[i] = 0.25 * (i + 1). For three
// variables that is (0.25, 0.5, 0.75), inside the box of small_bounded_run. At the projected start
// (0.5, 1, -1), d is (0.25, 0.5, -1.75), so f = 0.0625 + 0.5 + 9.1875 = 9.75 and g = (0.5, 2,
// -10.5).
double quadratic(const std::vector<double>& x, std::vector<double>& g) {
  double f = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double d = x[i] - 0.25 * static_cast<double>(i + 1);
    f += (static_cast<double>(i) + 1.0) * d * d;
    g[i] = 2.0 * (static_cast<double>(i) + 1.0) * d;
  }
  return f;
}

// Labels of the captured items in print order. Tests call capture::clear() just before the step
// they examine, because items from earlier calls would otherwise be compared too.
std::vector<std::string> labels() {
  std::vector<std::string> out;
  for (const auto& item : capture::items()) out.push_back(item.label);
  return out;
}

// The refusal code is itself in the list, so calling again after a refusal without setting a new
// task gives the same refusal.
TEST(Protocol, RefusesTaskCodesOutOfRangeAndTouchesNothing) {
  for (int code :
       std::initializer_list<int>{0, 27, -5, KESTRIN_TASK_OUT_OF_RANGE, INT_MIN, INT_MAX}) {
    Session r = small_bounded_run();
    r.start();
    ASSERT_EQ(r.task, KESTRIN_TASK_EVAL_START);
    // The copy is taken after a successful start, so the comparisons below run against filled
    // state and not against empty arrays.
    const Session before = r;
    capture::clear();
    r.task = code;
    // Level -1 shows that this message does not depend on the print level.
    r.verbosity = -1;
    r.call();
    EXPECT_EQ(r.task, KESTRIN_TASK_OUT_OF_RANGE) << code;
    ASSERT_EQ(capture::items().size(), 1u);
    EXPECT_EQ(capture::items()[0].label, "TASK NOT IN VALID RANGE");
    EXPECT_TRUE(capture::items()[0].ints.empty());
    EXPECT_EQ(r.x, before.x);
    EXPECT_EQ(r.g, before.g);
    EXPECT_EQ(r.work, before.work);
    EXPECT_EQ(r.iwork, before.iwork);
    EXPECT_EQ(r.lstate, before.lstate);
    EXPECT_EQ(r.istate, before.istate);
    EXPECT_EQ(r.dstate, before.dstate);
  }
}

// These codes lie within the valid range but select no action. The call answers by asking for f
// and g at the current x, and the run can then continue as if nothing had happened.
TEST(Protocol, CodesWithoutOwnHandlingReturn21AndKeepTheState) {
  for (int code : std::initializer_list<int>{
           3, KESTRIN_TASK_SEARCH_FAILED, KESTRIN_TASK_CONV_PROJGRAD, KESTRIN_TASK_ERR_BOUND_TYPE,
           KESTRIN_TASK_ERR_WIDTH_TOL, KESTRIN_TASK_SEARCH_RESTART, KESTRIN_TASK_WARN_INTERVAL}) {
    Session r = small_bounded_run();
    r.start();
    // Go into the run: first values, then a few line-search steps.
    for (int i = 0;
         i < 4 && (r.task == KESTRIN_TASK_EVAL_SEARCH || r.task == KESTRIN_TASK_EVAL_START ||
                   r.task == KESTRIN_TASK_NEW_ITERATE);
         ++i) {
      // After a new iterate the caller only calls again. Values are computed just for the two
      // evaluation requests.
      if (r.task != KESTRIN_TASK_NEW_ITERATE) r.f = quadratic(r.x, r.g);
      r.call();
    }
    // Taken before the unhandled code is set, so the comparisons isolate what that single call
    // changes.
    const Session before = r;
    r.task = code;
    r.call();
    EXPECT_EQ(r.task, KESTRIN_TASK_EVAL_START) << code;
    EXPECT_EQ(r.lstate, before.lstate);
    EXPECT_EQ(r.istate, before.istate);
    EXPECT_EQ(r.dstate, before.dstate);
    EXPECT_EQ(r.x, before.x);
    // The run goes on from the current x with its stored pairs.
    const int end = r.solve(quadratic);
    // 7 is the ending by the projected gradient and 8 the other convergence ending. Reaching
    // either shows that the kept state is still usable.
    EXPECT_TRUE(end == 7 || end == 8) << end;
  }
}

TEST(Protocol, StartCallLaysOutTheWorkspace) {
  Session r = small_bounded_run();
  r.start();
  // With n = 3 and m = 2 the first three slots are m*n = 6, m^2 = 4 and 4*m^2 = 16. The rest are
  // one-based starts of consecutive pieces: two of length 6 (1, 7), three of 4 (13, 17, 21), two
  // of 16 (25, 41), five of 3 (57 to 69) and a last one at 72.
  const std::vector<int> expected = {6, 4, 16, 1, 7, 13, 17, 21, 25, 41, 57, 60, 63, 66, 69, 72};
  EXPECT_EQ(std::vector<int>(r.istate.begin(), r.istate.begin() + 16), expected);
  // 2*m*n + 11*m^2 + 5*n + 8*m = 12 + 44 + 15 + 16 = 87, so the last piece fills positions 72 to
  // 87, which is 8*m = 16 entries.
  EXPECT_EQ(r.work.size(), 87u);
}

TEST(Protocol, LaterCallsReadTheLayoutFromTheSavedState) {
  Session r = small_bounded_run();
  r.start();
  r.f = quadratic(r.x, r.g);
  const std::vector<int> layout(r.istate.begin(), r.istate.begin() + 16);
  r.call();
  EXPECT_EQ(r.task, KESTRIN_TASK_EVAL_SEARCH);
  // Vectors of different length compare unequal, so this also requires kLayoutSlots to be 16.
  EXPECT_EQ(std::vector<int>(r.istate.begin(), r.istate.begin() + kLayoutSlots), layout);
}

// Every continuing call checks the saved state first: what fails is refused
// with -999 and its message alone, at every print level from silent to the
// most verbose, and nothing but task is written.
TEST(Protocol, ContinuingCallsThatDoNotFitTheSavedStateAreRefused) {
  // One way to spoil a valid session: apply makes the change, code is the task then sent, and
  // message is the single line expected in return.
  struct Misfit {
    const char* name;
    std::function<void(Session&)> apply;
    int code;
    const char* message;
  };
  const char* layout = "  ERROR: SAVED STATE DOES NOT MATCH N AND M";
  const char* index = "  ERROR: SAVED STATE HOLDS AN INDEX OUT OF RANGE";
  const char* turn = "  ERROR: NO LINE SEARCH OR ITERATE TO CONTINUE";
  // The limits come from small_bounded_run: 3 stored pairs exceed m = 2, and a free count of 4
  // exceeds n = 3. The last case alters nothing. It reports a new iterate while the run is waiting
  // for a line-search value, so only the turn is wrong.
  const std::vector<Misfit> cases = {
      {"m changed", [](Session& r) { r.m = 1; }, KESTRIN_TASK_EVAL_SEARCH, layout},
      {"m to zero", [](Session& r) { r.m = 0; }, KESTRIN_TASK_EVAL_SEARCH, layout},
      {"n changed", [](Session& r) { r.n = 2; }, KESTRIN_TASK_EVAL_SEARCH, layout},
      {"layout slot", [](Session& r) { r.istate[SLOT_KPARTS - 1] += 1; }, KESTRIN_TASK_EVAL_START,
       layout},
      {"stored pairs above m", [](Session& r) { r.istate[KESTRIN_ISTATE_STORED_PAIRS - 1] = 3; },
       KESTRIN_TASK_EVAL_SEARCH, index},
      {"free count above n", [](Session& r) { r.istate[KESTRIN_ISTATE_FREE_COUNT - 1] = 4; },
       KESTRIN_TASK_NEW_ITERATE, index},
      {"phase of the step search", [](Session& r) { r.istate[I_SEARCH_PHASE - 1] = 0; },
       KESTRIN_TASK_EVAL_SEARCH, index},
      {"no iterate yet", [](Session&) {}, KESTRIN_TASK_NEW_ITERATE, turn},
  };
  for (const Misfit& c : cases) {
    for (int level : {-1, 0, 1, 99, 101}) {
      const std::string name = std::string(c.name) + " at level " + std::to_string(level);
      Session r = small_bounded_run();
      r.verbosity = level;
      r.start();
      r.f = quadratic(r.x, r.g);
      // This call moves the run into its first line search, so the saved state is valid until
      // apply changes it.
      r.call();
      ASSERT_EQ(r.task, KESTRIN_TASK_EVAL_SEARCH) << name;
      c.apply(r);
      // Copied after the damage, so the comparisons also show that a refused call does not repair
      // the altered slot.
      const Session before = r;
      // Start and the first evaluation may print at the higher levels. Those lines must go before
      // the refusal is checked for being alone.
      capture::clear();
      r.task = c.code;
      r.call();
      EXPECT_EQ(r.task, KESTRIN_TASK_OUT_OF_RANGE) << name;
      EXPECT_EQ(labels(), std::vector<std::string>{c.message}) << name;
      EXPECT_EQ(r.istate, before.istate) << name;
      EXPECT_EQ(r.lstate, before.lstate) << name;
      EXPECT_EQ(r.dstate, before.dstate) << name;
      EXPECT_EQ(r.x, before.x) << name;
      EXPECT_EQ(r.g, before.g) << name;
      EXPECT_EQ(r.work, before.work) << name;
      EXPECT_EQ(r.iwork, before.iwork) << name;
      EXPECT_EQ(r.searchtask, before.searchtask) << name;
    }
  }
}

// A refused start leaves zeros in the layout slots and no other state.
TEST(Protocol, RefusedStartLeavesNoLayout) {
  Session r = small_bounded_run();
  r.start();
  ASSERT_EQ(r.task, KESTRIN_TASK_EVAL_START);
  // The first start has already filled the layout slots, so the zeros expected below must have
  // been written by the refused second start.
  r.nbd[1] = 5;
  r.start();
  ASSERT_EQ(r.task, KESTRIN_TASK_ERR_BOUND_TYPE);
  EXPECT_EQ(std::vector<int>(r.istate.begin(), r.istate.begin() + 16), std::vector<int>(16, 0));
  r.f = quadratic(r.x, r.g);
  r.task = KESTRIN_TASK_EVAL_START;
  r.call();
  // A layout of zeros does not match n and m, so a caller who overlooks the refused start cannot
  // continue on the earlier layout.
  EXPECT_EQ(r.task, KESTRIN_TASK_OUT_OF_RANGE);
}

TEST(Protocol, SuccessfulStartInitialisesTheState) {
  Session r = small_bounded_run();
  r.factr = 1e7;
  r.start();
  EXPECT_EQ(r.task, KESTRIN_TASK_EVAL_START);
  // All variables count as free at the start, even though x[1] has just been placed on its bound.
  EXPECT_EQ(r.slot(KESTRIN_ISTATE_FREE_COUNT), 3);   // nfreev = n
  EXPECT_EQ(r.slot(KESTRIN_ISTATE_OLDEST_PAIR), 1);  // ioldest
  EXPECT_EQ(r.slot(I_CONSTANT8), 8);
  EXPECT_EQ(r.dslot(D_THETA), 1.0);  // theta
  EXPECT_EQ(r.dslot(D_MACHEPS), std::ldexp(1.0, -52));
  // The stored tolerance is factr times the machine epsilon, here about 2.2e-9.
  EXPECT_EQ(r.dslot(D_RELTOL), 1e7 * std::ldexp(1.0, -52));
  EXPECT_EQ(r.lstate, (std::vector<int>{1, 1, 0, 0}));  // projected, hasbounds
  // Only x[1] moves, from 2.0 to its upper bound 1.0. The other two are already feasible.
  EXPECT_EQ(r.x, (std::vector<double>{0.5, 1.0, -1.0}));
}

struct StartError {
  const char* name;
  int n;
  std::vector<int> nbd;
  std::vector<double> l, u;
  int task;
  int infocode;
  std::vector<std::string> lines;  // printed at verbosity 0
};

TEST(Protocol, StartErrorsRefuseTheRunAndWriteNoState) {
  // Where two variables fail, the later one decides the task. In "infeasible last", variable 2 has
  // the bad type 5 but variable 3 has l = 2 > u = 1, giving 14. In "bad type last" the order is
  // reversed, giving 12.
  const std::vector<StartError> cases = {
      {"no variables", 0, {}, {}, {}, 13, 0, {"  ERROR: N .LE. 0"}},
      {"infeasible last",
       3,
       {0, 5, 2},
       {0, 0, 2},
       {0, 0, 1},
       14,
       -7,
       {" l(k) > u(k).  No feasible solution for k="}},
      {"bad type last", 2, {2, 4}, {2, 0}, {1, 0}, 12, -6, {" Input nbd(k) is invalid for k = "}},
      {"negative type", 1, {-1}, {0}, {0}, 12, -6, {" Input nbd(k) is invalid for k = "}},
  };
  for (const auto& c : cases) {
    Session r(c.n, 2, std::vector<double>(c.n, 0.0), c.l, c.u, c.nbd);
    // The value -7 marks every slot, so a write to any of them shows up in the comparisons below.
    r.istate.assign(44, -7);
    r.lstate.assign(4, -7);
    r.dstate.assign(29, -7.0);
    r.verbosity = 0;
    capture::clear();
    r.start();
    EXPECT_EQ(r.task, c.task) << c.name;
    EXPECT_EQ(labels(), c.lines) << c.name;
    EXPECT_EQ(r.lstate, std::vector<int>(4, -7)) << c.name;
    // The layout slots are left out because a refused start may write them. The slot constant is
    // one-based, hence the - 1.
    EXPECT_EQ(std::vector<int>(r.istate.begin() + (kMainIstateFirstSlot - 1), r.istate.end()),
              std::vector<int>(kIstateCount - kMainIstateFirstSlot + 1, -7))
        << c.name;
    EXPECT_EQ(r.dstate, std::vector<double>(29, -7.0)) << c.name;
  }
  // The index reported is the last failing variable's.
  Session r(3, 2, {0, 0, 0}, {0, 0, 2}, {0, 0, 1}, {0, 5, 2});
  capture::clear();
  r.verbosity = 0;
  r.start();
  ASSERT_EQ(capture::items().size(), 1u);
  // Variables 2 and 3 both fail, yet one line is printed and it carries the one-based index 3.
  EXPECT_EQ(capture::items()[0].ints, std::vector<int>{3});
}

TEST(Protocol, NoVariablesIsReportedEvenAtTheLowestLevel) {
  Session r(0, 2, {}, {}, {}, {});
  r.verbosity = -1;
  capture::clear();
  r.start();
  EXPECT_EQ(r.task, KESTRIN_TASK_ERR_N);
  EXPECT_EQ(labels(), std::vector<std::string>{"  ERROR: N .LE. 0"});
}

// A bad m returns the same task code as a bad n, so only the message tells the two apart.
TEST(Protocol, MemoryBelowOneIsRefused) {
  for (int m : {0, -3}) {
    Session r(2, m, {1, 1}, {0, 0}, {0, 0}, {0, 0});
    r.istate.assign(44, -7);
    capture::clear();
    r.start();
    EXPECT_EQ(r.task, KESTRIN_TASK_ERR_N);
    EXPECT_EQ(labels(), std::vector<std::string>{"  ERROR: M .LE. 0"});
    // Only the layout slots were written.
    EXPECT_EQ(std::vector<int>(r.istate.begin() + (kMainIstateFirstSlot - 1), r.istate.end()),
              std::vector<int>(kIstateCount - kMainIstateFirstSlot + 1, -7));
  }
}

// Unlike the other input errors, this one is only a message: the start still succeeds and the run
// converges by the gradient test.
TEST(Protocol, NegativeFactrIsReportedAndTheRunGoesOn) {
  Session r(2, 3, {1, 1}, {0, 0}, {0, 0}, {0, 0});
  r.factr = -1.0;
  capture::clear();
  r.start();
  EXPECT_EQ(r.task, KESTRIN_TASK_EVAL_START);
  EXPECT_EQ(labels(), std::vector<std::string>{"  ERROR: FACTR .LT. 0"});
  EXPECT_EQ(r.solve(quadratic), 7);

  // The bounds are still checked.
  Session bad(2, 3, {1, 1}, {0, 0}, {0, 0}, {0, 9});
  bad.factr = -1.0;
  bad.start();
  // The factr message does not end the input checks: type 9 on the second variable still refuses
  // the start.
  EXPECT_EQ(bad.task, KESTRIN_TASK_ERR_BOUND_TYPE);

  // factr = 0 is a valid request: no message.
  Session zero(2, 3, {1, 1}, {0, 0}, {0, 0}, {0, 0});
  zero.factr = 0.0;
  capture::clear();
  zero.start();
  EXPECT_EQ(zero.task, KESTRIN_TASK_EVAL_START);
  EXPECT_TRUE(capture::items().empty());
}

TEST(Protocol, WorkspaceBeyond32BitsIsRefusedWithoutTouchingTheArrays) {
  // 2*m*n + 11*m^2 + 5*n + 8*m for these sizes exceeds 2^31 - 1; the arrays
  // handed over are tiny, so any write to them beyond the state would show.
  struct Sizes {
    // The first pair fails on 2*m*n = 2^31 alone, and the third on 11*m^2 = 11 * 2^30. For the
    // last pair the sum is near 13 * 2^62, which does not fit in 64 bits either, so the size test
    // has to cope with that as well.
    int n, m;
  } sizes[] = {{1 << 28, 4}, {INT_MAX, 1}, {1000, 1 << 15}, {INT_MAX, INT_MAX}};
  for (const auto& s : sizes) {
    int n = s.n, m = s.m, task = KESTRIN_TASK_START, verbosity = -1, searchtask = -7;
    double x = 0, l = 0, u = 0, f = 0, g = 0, factr = 1e7, gradtol = 0;
    int nbd = 0, iwork = -7;
    double work = -7;
    std::vector<int> lstate(KESTRIN_LSTATE_LENGTH, -7), istate(KESTRIN_ISTATE_LENGTH, -7);
    std::vector<double> dstate(KESTRIN_DSTATE_LENGTH, -7);
    capture::clear();
    // Called directly because Session sizes its work array from n and m, which is out of the
    // question for these values.
    kestrin_(&n, &m, &x, &l, &u, &nbd, &f, &g, &factr, &gradtol, &work, &iwork, &task, &verbosity,
             &searchtask, lstate.data(), istate.data(), dstate.data());
    EXPECT_EQ(task, KESTRIN_TASK_ERR_N) << s.n << " " << s.m;
    ASSERT_EQ(capture::items().size(), 1u);
    EXPECT_EQ(capture::items()[0].label, "  ERROR: 2*M*N + 11*M*M + 5*N + 8*M EXCEEDS 2**31 - 1");
    // Here the layout slots stay untouched too, unlike after the other refused starts.
    EXPECT_EQ(istate, std::vector<int>(44, -7));
    EXPECT_EQ(lstate, std::vector<int>(4, -7));
    EXPECT_EQ(dstate, std::vector<double>(29, -7));
    EXPECT_EQ(work, -7);
    EXPECT_EQ(iwork, -7);
    EXPECT_EQ(x, 0);
  }
}

TEST(Protocol, LargestWorkspaceThatFitsIsLaidOut) {
  // n = 1, m chosen so the length is just below 2^31 (13971) and just above
  // (13972): the first is laid out and goes on to the input checks (which
  // refuse it for another reason, nbd = 9, and leave no layout behind), the
  // second is refused as too large with nothing written.
  // 2*13971 + 11*13971^2 + 5 + 8*13971 = 2147216966 <= 2^31 - 1
  for (const int mm : {13971, 13972}) {
    int n = 1, m = mm, task = KESTRIN_TASK_START, verbosity = -1, searchtask = 0;
    double x = 0, l = 0, u = 0, f = 0, g = 0, factr = 1e7, gradtol = 0, work = 0;
    // The invalid type 9 stops the accepted size at the input checks, so the single work element
    // is enough even though the layout describes over two billion.
    int nbd = 9, iwork[3] = {};
    std::vector<int> lstate(KESTRIN_LSTATE_LENGTH), istate(KESTRIN_ISTATE_LENGTH, -7);
    std::vector<double> dstate(KESTRIN_DSTATE_LENGTH);
    kestrin_(&n, &m, &x, &l, &u, &nbd, &f, &g, &factr, &gradtol, &work, iwork, &task, &verbosity,
             &searchtask, lstate.data(), istate.data(), dstate.data());
    // For m = 13972 the length is 2147384624 + 27944 + 5 + 111776 = 2147524349, which is 40702
    // above 2^31 - 1.
    EXPECT_EQ(task, mm == 13971 ? KESTRIN_TASK_ERR_BOUND_TYPE : KESTRIN_TASK_ERR_N);
    // 0 means the slot was written and cleared again by the refusal, while -7 means it was never
    // reached.
    EXPECT_EQ(istate[SLOT_WBUF - 1], mm == 13971 ? 0 : -7);
  }
}

TEST(Protocol, StartPointAlreadyOptimalEndsAfterOneEvaluation) {
  // (0.25, 0.5) is the exact minimum of quadratic for two variables, so the first gradient is
  // exactly zero and no iteration begins.
  Session r(2, 5, {0.25, 0.5}, {0, 0}, {0, 0}, {0, 0});
  r.start();
  EXPECT_EQ(r.solve(quadratic), 7);
  EXPECT_EQ(r.niter(), 0);
  EXPECT_EQ(r.nevals(), 1);
  EXPECT_EQ(r.evaluations, 1);
}

TEST(Protocol, ZeroGradtolNeverEndsByTheGradientTest) {
  Session r(2, 5, {3, -1}, {0, 0}, {0, 0}, {0, 0});
  r.gradtol = 0.0;
  r.factr = 1e7;
  r.start();
  const int end = r.solve(quadratic);
  // A zero tolerance can still be met by a projected gradient of exactly zero, so ending 7 is
  // accepted only in that case.
  if (end == 7) {
    EXPECT_EQ(r.subgnorm(), 0.0);
  } else {
    EXPECT_EQ(end, 8);
  }
}

TEST(Protocol, ProgressLinesAtLevelOne) {
  // The first variable is unbounded, and the second starts at -1 outside [0, 1]. It is projected
  // to 0, which yields the infeasibility line and the count of one variable at a bound.
  Session r(2, 5, {3, -1}, {-kInf, 0}, {kInf, 1}, {0, 2});
  r.verbosity = 1;
  // Cleared before the start, so the list covers the start call and the first evaluation together,
  // in print order.
  capture::clear();
  r.start();
  r.f = quadratic(r.x, r.g);
  r.call();
  const std::vector<std::string> expected = {"RUNNING THE L-BFGS-B CODE with eps=",
                                             " N =",
                                             " M =",
                                             "initial X infeasible. Restart with projection.",
                                             " Variables exactly at bounds for X0 ",
                                             "At iterate",
                                             " f=",
                                             " |proj g|= "};
  EXPECT_EQ(labels(), expected);
  const auto& items = capture::items();
  EXPECT_EQ(items[0].reals, std::vector<double>{std::ldexp(1.0, -52)});
  EXPECT_EQ(items[1].ints, std::vector<int>{2});
  EXPECT_EQ(items[2].ints, std::vector<int>{5});
  EXPECT_EQ(items[4].ints, std::vector<int>{1});
  EXPECT_EQ(items[5].ints, std::vector<int>{0});
  EXPECT_TRUE(items[6].real);
  EXPECT_EQ(r.task, KESTRIN_TASK_EVAL_SEARCH);
}

}  // namespace
}  // namespace kestrin::testing
