// Runs that once went wrong (found by the fuzz target), kept as regression
// cases with guarded arrays. Each runs in a child process, so that a crash or
// a sanitizer abort fails this test alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "guard/guarded_run.hpp"
#include "support/objectives.hpp"

namespace kestrin::guard {
namespace {

constexpr int kMaxCalls = 5000;

// A failure inside the child, also written to stderr, which the death test
// shows.
void report(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  ADD_FAILURE() << what;
}

// The same problem from a workspace of NaNs and huge indices and from a
// zeroed one: the library must write everything it reads, so both runs
// return the same bits at every call.
void expect_independent_of_initial_contents(const Problem& p) {
  for (Side side : {Side::kGuardAfter, Side::kGuardBefore}) {
    GuardedRun garbage(p, side, documented_work_length(p.n, p.m), 3 * p.n, Fill::kGarbage);
    GuardedRun zero(p, side, documented_work_length(p.n, p.m), 3 * p.n, Fill::kZero);
    const RunResult a = garbage.drive(kMaxCalls);
    const RunResult b = zero.drive(kMaxCalls);
    for (const std::string& f : a.faults) report(f);
    for (const std::string& f : b.faults) report(f);
    if (a.trace != b.trace) {
      report("the run depends on the initial workspace: garbage-filled, task " +
             std::to_string(a.final_task) + " after " + std::to_string(a.calls) +
             " calls; zeroed, task " + std::to_string(b.final_task) + " after " +
             std::to_string(b.calls) + " calls");
    }
  }
}

void in_child(const std::function<void()>& body) {
  GTEST_FLAG_SET(death_test_style, KESTRIN_DEATH_TEST_STYLE);
  EXPECT_EXIT(
      {
        // The child's report goes where the death test shows it.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        install_fault_handler();
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// An iteration whose Cauchy point leaves no variable free skips the
// reduced-space matrix while a pair was just added (iteration 2 here). The
// next iteration must not build K from blocks of that pair that were never
// formed. Found as: zeroed workspace ends with task 8 after 19 iterations
// (with a spurious "Nonpositive definiteness in formk" reset), a NaN-filled
// one with task 7 after 22.
TEST(GuardRegression, IterationWithoutFreeVariablesKeepsReducedMatrixConsistent) {
  in_child([] {
    Problem p;
    p.n = 5;
    p.m = 15;
    p.nbd = {KESTRIN_NBD_LOWER, KESTRIN_NBD_BOTH, KESTRIN_NBD_UPPER, KESTRIN_NBD_BOTH,
             KESTRIN_NBD_UPPER};
    p.l = {0.0, 4.9406564584124654e-324, 0.0, 0.5, 0.0};
    p.u = {0.0, 0.1875, 0.5, 1.0, 0.5};
    p.x0 = {3.0, 0.5, 0.5, 0.5, 0.5};
    p.fg = [](const double* x, double* g, int n, int) {
      return testing::chained_rosenbrock_any_n(n, x, g);
    };
    expect_independent_of_initial_contents(p);
  });
}

// With a zero projected gradient and a negative gradtol the run goes on, and
// the Cauchy search returns x at once without writing its products c. The
// reduced gradient must not read c left over from before. Found as: zeroed
// workspace ends with task 5 after 3 evaluations, a NaN-filled one after 23.
TEST(GuardRegression, StationaryCauchyPointUsesNoStaleProducts) {
  in_child([] {
    Problem p;
    p.n = 5;
    p.m = 3;
    p.nbd = {KESTRIN_NBD_BOTH, KESTRIN_NBD_NONE, KESTRIN_NBD_NONE, KESTRIN_NBD_NONE,
             KESTRIN_NBD_NONE};
    p.l = {0.0, 0.0, 0.0, 0.0, 0.0};
    p.u = {0.0, 0.0, 0.0, 0.0, 0.0};
    p.x0 = {0.0, 0.0, 0.0, 0.0, 0.0};
    p.gradtol = -1.0;
    p.fg = [](const double* x, double* g, int n, int) {
      double f = 0.0;
      for (int i = 0; i < n; ++i) {
        const double d = x[i] - 1.0;
        f += d * d;
        g[i] = 2.0 * d;
      }
      return f;
    };
    expect_independent_of_initial_contents(p);
  });
}

// A run that ends at its start point (task 7, no iteration) and is then
// called with 20: the line search "continues" a search that never began and
// fails, counting an iteration. The next iteration (after a code without its
// own handling and 21) must not take the free list of an iteration that
// never ran: its entries index varstat. Found as: an index read from the
// never-written free list, far outside iwork. (The code 20 is now refused,
// as no line search has asked for values; the case stays, so that the
// refusal and what follows it stay inside the arrays.)
TEST(GuardRegression, SearchCodeAfterAnEndAtTheStartPointStaysInBounds) {
  in_child([] {
    Problem p;
    p.n = 1;
    p.m = 1;
    p.nbd = {KESTRIN_NBD_BOTH};
    p.l = {-4.25};
    p.u = {-4.25};
    p.x0 = {10.0};
    p.factr = 1e15;
    p.fg = [](const double* x, double* g, int, int) {
      g[0] = 1.0;
      return x[0];
    };
    for (Side side : {Side::kGuardAfter, Side::kGuardBefore}) {
      GuardedRun run(p, side, documented_work_length(1, 1), 3);
      const RunResult r = run.drive(kMaxCalls, {},
                                    {KESTRIN_TASK_EVAL_SEARCH, KESTRIN_TASK_SEARCH_RESTART,
                                     KESTRIN_TASK_EVAL_START, KESTRIN_TASK_NEW_ITERATE});
      for (const std::string& f : r.faults) report(f);
    }
  });
}

// The same misuse on a problem without bounds: the search code after an end
// at the start point "continues" from never-written direction values, ends
// with an iterate, and two pairs are stored without a Cauchy search (none is
// made without bounds once pairs exist), so no free-set bookkeeping has run.
// The reduced-space matrix must not take the start value of the leaving
// list's position (0) as a position in the change list. Found as: a read
// before the start of work (smat(-1, c)) in the correction of the older
// pairs (and, with a garbage-filled iwork, a wild read through the
// never-written change list). (The code 20 is now refused, as above.)
TEST(GuardRegression, SearchCodeAfterAnEndWithoutBoundsKeepsTheChangeListInBounds) {
  in_child([] {
    Problem p;
    p.n = 1;
    p.m = 14;
    p.nbd = {KESTRIN_NBD_NONE};
    p.l = {0.0};
    p.u = {0.0};
    p.x0 = {0.0};
    p.factr = -1.0;
    p.gradtol = 0.0;
    // The values the caller hands back, evaluation by evaluation (the
    // second is made before the code 20 passed after the end).
    p.fg = [](const double*, double* g, int, int e) {
      static constexpr double fs[] = {-10.0, -10.0, 0.0, -0.5, 1e300, -10.0};
      static constexpr double gs[] = {0.0, 0.0, 1.0, -10.0, -10.0, -10.0};
      const int k = e <= 6 ? e - 1 : 5;
      g[0] = gs[k];
      return fs[k];
    };
    for (Side side : {Side::kGuardAfter, Side::kGuardBefore}) {
      GuardedRun run(p, side, documented_work_length(p.n, p.m), 3 * p.n);
      const RunResult r = run.drive(kMaxCalls, {}, {KESTRIN_TASK_EVAL_SEARCH});
      for (const std::string& f : r.faults) report(f);
    }
  });
}

// A NaN start value on a variable with a bound gives it a NaN breakpoint
// (x - l is NaN), and a NaN key breaks the order of the Cauchy search's
// breakpoint heap: the search then passes the breakpoints of other variables
// without stopping at them. Found as: with l = 0 everywhere and x0(2) NaN,
// the first trial point has x(8) = -0.38.
TEST(GuardRegression, NaNStartValueKeepsOtherVariablesInTheirBox) {
  in_child([] {
    Problem p;
    p.n = 12;
    p.m = 3;
    p.nbd.assign(12, KESTRIN_NBD_LOWER);
    p.l.assign(12, 0.0);
    p.u.assign(12, 0.0);
    for (int i = 0; i < 12; ++i) p.x0.push_back(0.25 + 0.37 * ((i * 7) % 12));
    p.x0[1] = kNaN;
    p.fg = [](const double* x, double* g, int n, int) {
      double f = 0.0;
      for (int i = 0; i < n; ++i) {
        f += x[i];
        g[i] = 1.0;
      }
      return f;
    };
    for (Side side : {Side::kGuardAfter, Side::kGuardBefore}) {
      GuardedRun run(p, side, documented_work_length(p.n, p.m), 3 * p.n);
      const RunResult r = run.drive(kMaxCalls);
      for (const std::string& f : r.faults) report(f);
    }
  });
}

// m far below zero (or far above with n <= 0): the start call is refused
// with task 13 before any piece of the workspace is used, and the sizes of
// the pieces (2m, 8m) must not be formed in 32-bit arithmetic on the way
// (signed overflow, reported by UndefinedBehaviorSanitizer).
TEST(GuardRegression, ExtremeMemoryIsRefusedWithoutOverflow) {
  struct Dims {
    int n, m;
  };
  for (Dims d : {Dims{6, INT_MIN}, Dims{6, -(1 << 30) - 1}, Dims{6, -(1 << 28) - 1},
                 Dims{0, INT_MAX}, Dims{-1, 1 << 30}, Dims{INT_MAX, INT_MIN}}) {
    in_child([d] {
      for (Side side : {Side::kGuardAfter, Side::kGuardBefore}) {
        Problem p;
        p.n = 0;  // per-variable arrays empty: a refused start reads none of them
        p.m = d.m;
        p.verbosity = 101;
        p.fg = [](const double*, double*, int, int) { return 0.0; };
        GuardedRun run(p, side, 0, 0, Fill::kZero);
        const RunResult r = run.drive_dims(d.n, kMaxCalls);
        for (const std::string& f : r.faults) report(f);
        if (r.final_task != KESTRIN_TASK_ERR_N || r.calls != 1) {
          report("n=" + std::to_string(d.n) + " m=" + std::to_string(d.m) + ": task " +
                 std::to_string(r.final_task) + " after " + std::to_string(r.calls) + " calls");
        }
      }
    });
  }
}

// Why calls after an ending crashed: a refused start (here task 14, l > u)
// wrote no saved state, so the next call read whatever the caller's istate
// held as the layout and the counters. With garbage there the pieces of the
// workspace pointed far outside work (a segmentation fault); with zeros it
// went on from a run that never began and answered with an ending at once
// (task 5 here, "converged" in other runs). A refused start now leaves no
// layout behind, and every continuing call is refused.
TEST(GuardRegression, CallAfterARefusedStartIsRefused) {
  for (Fill fill : {Fill::kGarbage, Fill::kZero}) {
    in_child([fill] {
      Problem p;
      p.n = 1;
      p.m = 1;
      p.nbd = {KESTRIN_NBD_BOTH};
      p.l = {1.0};
      p.u = {0.0};
      p.x0 = {0.5};
      p.fg = [](const double* x, double* g, int, int) {
        g[0] = 2.0 * x[0];
        return x[0] * x[0];
      };
      for (Side side : {Side::kGuardAfter, Side::kGuardBefore}) {
        GuardedRun run(p, side, documented_work_length(1, 1), 3, fill);
        const RunResult r = run.drive(kMaxCalls);
        if (r.final_task != KESTRIN_TASK_ERR_INFEASIBLE) report("the start was not refused");
        for (int code : std::initializer_list<int>{
                 KESTRIN_TASK_EVAL_START, KESTRIN_TASK_EVAL_SEARCH, KESTRIN_TASK_NEW_ITERATE, 3})
          run.expect_refused(code);
        for (const std::string& f : run.result().faults) report(f);
      }
    });
  }
}

// Sound runs in which a point handed out for evaluation left the box: the
// rounding of xprev + steplen * dir, of the Cauchy point's step or of the
// subspace step's backtracking put a bounded variable a few units in the
// last place past its bound, and on objectives unbounded below, where f and
// the steps grow towards the largest double, far past it. Every point must
// now lie inside the box bit for bit (the harness checks each one). The
// objective is sum (x(i) - c(i))^2 + 10 x(1) x(2).
TEST(GuardRegression, EveryPointHandedOutLiesInsideTheBox) {
  struct BoxCase {
    const char* found_as;
    int m;
    std::vector<int> nbd;
    std::vector<double> l, u, x0, c;
  };
  const BoxCase cases[] = {
      {"x(4) = -4.4408920985006262e-16 with l = 0",
       3,
       {3, 0, 3, 2, 0, 0},
       {0, 0, -2.5, 0, -0.25, 0},
       {1, 1, -2.25, 3.5, 0.75, 1.25},
       {-2.1284702731499072, 2.8149684862199873, -3.7682326827070303, 2.8748370318790188,
        2.4632945272468083, -3.2558789026346666},
       {1.1338157586420241, 0.00058164198659477933, -2.5004782857466008, 2.9703917181172956,
        -0.24929457885076434, 4.0344689955080977}},
      {"x(3) = -0.25000000000000011 with l = -0.25",
       1,
       {0, 0, 2},
       {0.25, -2.25, -0.25},
       {1.25, -1.25, 0.75},
       {-3.2651542583458415, -2.3925952240283319, 2.8538132145857675},
       {1.4732557763474041, -2.2493244907013015, -0.2499971151230978}},
      {"x(3) = 0 with l = 0.25, after some 150 evaluations",
       2,
       {0, 1, 1},
       {0, 0, 0.25},
       {2.25, 1, 2},
       {-3.0553720911529565, -3.745851179150995, -2.8809508633523482},
       {2.4489094659079749, -0.00065405195328465727, 0.2500438218859497}},
      {"x(4) = -5.5453393882416297e+129 with l = -1",
       2,
       {3, 1, 2, 1, 0, 1},
       {0.5, -0.5, -1.75, -1, -1.25, -2.5},
       {1.5, 2.75, -0.75, 2.25, 1.75, -0.5},
       {-1.8471514114800422, -2.8739360516921018, 1.1829038063602804, -3.9206145598487416,
        -1.5218537548221778, 2.7349140973993453},
       {0.50050115496125147, -0.50069011466269364, 4.8324688419580024, -0.99987978839351732,
        -1.0956147764553119, -2.4999410603951566}},
  };
  for (const BoxCase& bc : cases) {
    in_child([&bc] {
      Problem p;
      p.n = static_cast<int>(bc.nbd.size());
      p.m = bc.m;
      p.nbd = bc.nbd;
      p.l = bc.l;
      p.u = bc.u;
      p.x0 = bc.x0;
      const std::vector<double> c = bc.c;
      p.fg = [c](const double* x, double* g, int n, int) {
        double f = 0.0;
        for (int i = 0; i < n; ++i) {
          const double d = x[i] - c[static_cast<std::size_t>(i)];
          f += d * d;
          g[i] = 2.0 * d;
        }
        f += 10.0 * x[0] * x[1];
        g[0] += 10.0 * x[1];
        g[1] += 10.0 * x[0];
        return f;
      };
      for (Side side : {Side::kGuardAfter, Side::kGuardBefore}) {
        GuardedRun run(p, side, documented_work_length(p.n, p.m), documented_iwork_length(p.n));
        const RunResult r = run.drive(kMaxCalls);
        for (const std::string& f : r.faults) report(std::string(bc.found_as) + ": " + f);
      }
    });
  }
}

// One variable, f = 1e-170 (x - 1/4)^2 from x = 1/2: the gradient's square
// underflows to zero, so the Cauchy search's step along -g is infinite. The
// first trial point is x = -inf (inside the box), where f = inf, and the next
// 0 * -inf = NaN. That NaN point was handed out (and with both bound types
// set and l = -inf it became a new iterate with f = NaN, and the next call
// ended "converged" at x = NaN). Every bound type must end as a failed line
// search with the start point restored, and hand out no NaN.
TEST(GuardRegression, TrialPointThatIsNotANumberFailsTheLineSearch) {
  struct BoundCase {
    int nbd;
    double l, u;
  };
  for (BoundCase bc : {BoundCase{2, -kInf, 1.0}, BoundCase{0, 0.0, 0.0}, BoundCase{1, -kInf, 0.0},
                       BoundCase{3, 0.0, 1.0}, BoundCase{2, -kInf, kInf}}) {
    in_child([bc] {
      Problem p;
      p.n = 1;
      p.m = 5;
      p.nbd = {bc.nbd};
      p.l = {bc.l};
      p.u = {bc.u};
      p.x0 = {0.5};
      p.gradtol = 0.0;  // the gradient is tiny but not zero
      p.fg = [](const double* x, double* g, int, int) {
        const double d = x[0] - 0.25;
        g[0] = 2e-170 * d;
        return 1e-170 * d * d;
      };
      for (Side side : {Side::kGuardAfter, Side::kGuardBefore}) {
        GuardedRun run(p, side, documented_work_length(p.n, p.m), documented_iwork_length(p.n));
        const RunResult r = run.drive(kMaxCalls);
        const std::string name = "nbd " + std::to_string(bc.nbd) + ": ";
        for (const std::string& f : r.faults) report(name + f);
        if (r.final_task != KESTRIN_TASK_SEARCH_FAILED || run.x(1) != 0.5) {
          report(name + "task " + std::to_string(r.final_task) + " at x = " +
                 std::to_string(run.x(1)) + ", not a failed line search at the start point");
        }
      }
    });
  }
}

}  // namespace
}  // namespace kestrin::guard
