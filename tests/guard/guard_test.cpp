// Guard-page tests: every argument of kestrin_ lives in an array of exactly
// the documented length, pressed against an inaccessible page (after it, and
// in a second pass before it), with canaries on the other side. Each run is
// driven to its end; a read or write outside an array faults at once or
// leaves a changed canary, and every promise of the protocol is checked on
// the way (documented task codes, untouched state on refused codes, trial
// points in the box, the caller-visible information codes).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/slots.hpp"
#include "guard/guarded_run.hpp"
#include "support/objectives.hpp"

namespace kestrin::guard {
namespace {

constexpr int kMaxCalls = 20000;

// ---- objectives ---------------------------------------------------------

double rosenbrock(const double* x, double* g, int n) {
  return testing::chained_rosenbrock_any_n(n, x, g);
}

// Separable scales plus one coupling term; its minimizer lies outside most
// boxes used here, so bounds are active at the solution.
double coupled_quadratic(const double* x, double* g, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += x[i];
  double f = 0.125 * sum * sum;
  for (int i = 0; i < n; ++i) {
    const double c = i % 3 == 0 ? 2.5 : -1.5;
    const double d = static_cast<double>(i % 7 + 1);
    f += 0.5 * d * (x[i] - c) * (x[i] - c);
    g[i] = d * (x[i] - c) + 0.25 * sum;
  }
  return f;
}

enum class Family {
  kRosenbrock,
  kQuadratic,
  kWrongGradient,  // the gradient's sign flips from evaluation 6 on
  kNonFinite,      // NaN at evaluation 4, +inf at 7, a huge gradient at 9
};

const char* family_name(Family f) {
  switch (f) {
    case Family::kRosenbrock:
      return "rosenbrock";
    case Family::kQuadratic:
      return "quadratic";
    case Family::kWrongGradient:
      return "wrong-gradient";
    case Family::kNonFinite:
      return "non-finite";
  }
  return "?";
}

Objective objective(Family family) {
  switch (family) {
    case Family::kRosenbrock:
      return [](const double* x, double* g, int n, int) { return rosenbrock(x, g, n); };
    case Family::kQuadratic:
      return [](const double* x, double* g, int n, int) { return coupled_quadratic(x, g, n); };
    case Family::kWrongGradient:
      return [](const double* x, double* g, int n, int e) {
        const double f = rosenbrock(x, g, n);
        if (e >= 6) {
          for (int i = 0; i < n; ++i) g[i] = -g[i];
        }
        return f;
      };
    case Family::kNonFinite:
      return [](const double* x, double* g, int n, int e) {
        double f = coupled_quadratic(x, g, n);
        if (e == 4) {
          f = kNaN;
          for (int i = 0; i < n; ++i) g[i] = kNaN;
        } else if (e == 7) {
          f = kInf;
          for (int i = 0; i < n; ++i) g[i] = i % 2 == 0 ? kInf : -kInf;
        } else if (e == 9) {
          for (int i = 0; i < n; ++i) g[i] *= 1e300;
        }
        return f;
      };
  }
  return {};
}

// ---- bounds -------------------------------------------------------------

enum class Bounds {
  kNone,             // unconstrained
  kMixed,            // every bound type in turn, fixed variables, start outside
  kBoxedInfeasible,  // both bounds everywhere, start projected into the box
  kAtBounds,         // lower-only and upper-only, start exactly on the bounds
  kAllFixed,         // l = u everywhere: no free variable at all
};

const char* bounds_name(Bounds b) {
  switch (b) {
    case Bounds::kNone:
      return "none";
    case Bounds::kMixed:
      return "mixed";
    case Bounds::kBoxedInfeasible:
      return "boxed-infeasible";
    case Bounds::kAtBounds:
      return "at-bounds";
    case Bounds::kAllFixed:
      return "all-fixed";
  }
  return "?";
}

Problem make_problem(int n, int m, Bounds b, Family fam) {
  Problem p;
  p.n = n;
  p.m = m;
  p.l.assign(n, 0.0);
  p.u.assign(n, 0.0);
  p.nbd.assign(n, KESTRIN_NBD_NONE);
  p.x0.assign(n, 0.0);
  p.fg = objective(fam);
  for (int i = 0; i < n; ++i) {
    switch (b) {
      case Bounds::kNone:
        p.x0[i] = i % 2 == 0 ? -1.2 : 1.0;
        break;
      case Bounds::kMixed:
        switch (i % 5) {
          case 0:
            p.nbd[i] = KESTRIN_NBD_NONE;
            break;
          case 1:
            p.nbd[i] = KESTRIN_NBD_LOWER;
            p.l[i] = -1.0;
            break;
          case 2:
            p.nbd[i] = KESTRIN_NBD_BOTH;
            p.l[i] = -2.0;
            p.u[i] = 0.5 + 0.1 * i;
            break;
          case 3:
            p.nbd[i] = KESTRIN_NBD_UPPER;
            p.u[i] = 0.7;
            break;
          case 4:
            p.nbd[i] = KESTRIN_NBD_BOTH;
            p.l[i] = 0.3;
            p.u[i] = 0.3;
            break;
        }
        p.x0[i] = i % 2 == 0 ? 3.0 : -3.0;
        break;
      case Bounds::kBoxedInfeasible:
        p.nbd[i] = KESTRIN_NBD_BOTH;
        p.l[i] = i % 2 == 0 ? -1.0 : 0.5;
        p.u[i] = i % 2 == 0 ? 0.8 : 2.0;
        p.x0[i] = 3.0;
        break;
      case Bounds::kAtBounds:
        p.nbd[i] = i % 2 == 0 ? 1 : 3;
        p.l[i] = 0.25;
        p.u[i] = 0.75;
        p.x0[i] = i % 2 == 0 ? p.l[i] : p.u[i];
        break;
      case Bounds::kAllFixed:
        p.nbd[i] = KESTRIN_NBD_BOTH;
        p.l[i] = p.u[i] = 0.1 * i;
        p.x0[i] = 1.0;
        break;
    }
  }
  return p;
}

std::string describe(const Problem& p, const std::string& what, Side side) {
  return "n=" + std::to_string(p.n) + " m=" + std::to_string(p.m) + " " + what +
         (side == Side::kGuardAfter ? " guard-after" : " guard-before");
}

void expect_clean(const RunResult& r, const std::string& what) {
  for (const std::string& f : r.faults) ADD_FAILURE() << what << ": " << f;
}

RunResult run_documented(const Problem& p, Side side, const std::vector<Misuse>& misuse = {},
                         const std::vector<int>& after_end = {}, Fill fill = Fill::kGarbage) {
  GuardedRun run(p, side, documented_work_length(p.n, p.m),
                 3 * static_cast<std::size_t>(p.n > 0 ? p.n : 0), fill);
  EXPECT_TRUE(run.allocated());
  return run.drive(kMaxCalls, misuse, after_end);
}

// ---- the guards themselves -------------------------------------------------

// A run given x one element short must die on the guard page of x; a write in
// front of an array must show in its canary.
TEST(GuardSelfTest, ShortArrayFaultsAndCanaryCatchesWrites) {
  GTEST_FLAG_SET(death_test_style, KESTRIN_DEATH_TEST_STYLE);
  EXPECT_DEATH(
      {
        install_fault_handler();
        Problem p = make_problem(4, 3, Bounds::kMixed, Family::kRosenbrock);
        GuardedRun run(p, Side::kGuardAfter, documented_work_length(4, 3), 12);
        run.drive_dims(5, kMaxCalls);
      },
      "SIGSEGV at .*: guard page of `(nbd|x|l|u)`");
  for (Side side : {Side::kGuardAfter, Side::kGuardBefore}) {
    Guarded<double> a("a", 5, side);
    EXPECT_TRUE(a.intact());
    if (side == Side::kGuardAfter) {
      a.data()[-1] = 0.0;
    } else {
      a.data()[5] = 0.0;
    }
    EXPECT_FALSE(a.intact());
  }
}

// ---- the matrix of problems ---------------------------------------------

struct Shape {
  int n;
  int m;
};

class GuardMatrix : public ::testing::TestWithParam<Shape> {};

TEST_P(GuardMatrix, EveryRunStaysInsideItsArraysEndsAndIgnoresGarbage) {
  install_fault_handler();
  const Shape s = GetParam();
  for (Bounds b : {Bounds::kNone, Bounds::kMixed, Bounds::kBoxedInfeasible, Bounds::kAtBounds,
                   Bounds::kAllFixed}) {
    for (Family fam :
         {Family::kRosenbrock, Family::kQuadratic, Family::kWrongGradient, Family::kNonFinite}) {
      for (Side side : {Side::kGuardAfter, Side::kGuardBefore}) {
        const Problem p = make_problem(s.n, s.m, b, fam);
        const std::string what =
            describe(p, std::string(bounds_name(b)) + " " + family_name(fam), side);
        const RunResult r = run_documented(p, side);
        expect_clean(r, what);
        EXPECT_TRUE(r.ended) << what << ": no ending after " << r.calls << " calls";
        EXPECT_TRUE(r.final_task == KESTRIN_TASK_SEARCH_FAILED ||
                    r.final_task == KESTRIN_TASK_CONV_PROJGRAD ||
                    r.final_task == KESTRIN_TASK_CONV_REDUCTION)
            << what << ": ended with " << r.final_task;
        // Nothing the library reads before writing it may change the run.
        const RunResult z = run_documented(p, side, {}, {}, Fill::kZero);
        EXPECT_EQ(r.trace, z.trace)
            << what << ": the run depends on the initial contents of "
            << "the workspace (garbage: task " << r.final_task << " after " << r.calls
            << " calls; zeros: task " << z.final_task << " after " << z.calls << " calls)";
      }
    }
  }
}

std::vector<Shape> shapes() {
  std::vector<Shape> out;
  for (int n : {1, 2, 3, 5, 8, 13, 21, 34}) {
    for (int m : {1, 2, 3, 5, 8, 13, 20}) out.push_back({n, m});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Shapes, GuardMatrix, ::testing::ValuesIn(shapes()),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           return "n" + std::to_string(info.param.n) + "_m" +
                                  std::to_string(info.param.m);
                         });

// More pairs than the reduced-space matrix gathers in one pass (64): an
// ill-conditioned problem in a mixed box that keeps 70 pairs while its free
// set changes.
TEST(GuardLargeMemory, SeventyPairsWithAChangingFreeSet) {
  install_fault_handler();
  for (Side side : {Side::kGuardAfter, Side::kGuardBefore}) {
    Problem p = make_problem(300, 70, Bounds::kMixed, Family::kQuadratic);
    p.factr = 0.0;
    p.gradtol = 0.0;
    p.fg = [](const double* x, double* g, int n, int) {
      double f = 0.0;
      for (int i = 0; i < n; ++i) {
        const double d = 1.0 + 1000.0 * static_cast<double>((i * 37) % n) / n;
        const double c = (i % 3) - 1.0;
        f += 0.5 * d * (x[i] - c) * (x[i] - c);
        g[i] = d * (x[i] - c);
      }
      for (int i = 0; i + 1 < n; ++i) {
        const double t = x[i + 1] - x[i];
        f += 5.0 * t * t;
        g[i] -= 10.0 * t;
        g[i + 1] += 10.0 * t;
      }
      return f;
    };
    GuardedRun garbage(p, side, documented_work_length(p.n, p.m), 3 * p.n, Fill::kGarbage);
    GuardedRun zero(p, side, documented_work_length(p.n, p.m), 3 * p.n, Fill::kZero);
    const RunResult r = garbage.drive(kMaxCalls);
    const RunResult z = zero.drive(kMaxCalls);
    expect_clean(r, "n=300 m=70");
    EXPECT_TRUE(r.ended);
    EXPECT_GT(r.max_ncorr, 64) << "the run never stored more than 64 pairs";
    EXPECT_EQ(r.trace, z.trace) << "the run depends on the initial workspace";
  }
}

// ---- refused starts -------------------------------------------------------

struct Refusal {
  const char* name;
  int n, m;
  int bad_index;  // 0-based variable given a bad bound, -1 none
  int bad_nbd;    // its nbd, or 2 with l > u
  bool infeasible;
  int expected_task;
};

class GuardRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(GuardRefusal, RefusedStartTouchesOnlyTheLayout) {
  install_fault_handler();
  const Refusal c = GetParam();
  for (Side side : {Side::kGuardAfter, Side::kGuardBefore}) {
    Problem p = make_problem(c.n > 0 ? c.n : 0, c.m, Bounds::kMixed, Family::kQuadratic);
    p.n = c.n;
    p.verbosity = 101;
    if (c.bad_index >= 0) {
      p.nbd[c.bad_index] = c.bad_nbd;
      if (c.infeasible) {
        p.l[c.bad_index] = 1.0;
        p.u[c.bad_index] = 0.0;
      }
    }
    const RunResult r = run_documented(p, side);
    expect_clean(r, describe(p, c.name, side));
    EXPECT_EQ(r.final_task, c.expected_task) << c.name;
    EXPECT_EQ(r.evaluations, 0) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, GuardRefusal,
                         ::testing::Values(Refusal{"n_zero", 0, 3, -1, 0, false, 13},
                                           Refusal{"n_negative", -4, 3, -1, 0, false, 13},
                                           Refusal{"m_zero", 6, 0, -1, 0, false, 13},
                                           Refusal{"m_negative", 6, -2, -1, 0, false, 13},
                                           Refusal{"nbd_minus_one", 6, 3, 5, -1, false, 12},
                                           Refusal{"nbd_four", 6, 3, 0, 4, false, 12},
                                           Refusal{"nbd_int_min", 3, 20, 2, INT_MIN, false, 12},
                                           Refusal{"l_above_u", 6, 3, 2, 2, true, 14},
                                           Refusal{"l_above_u_m_above_n", 1, 20, 0, 2, true, 14}),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                           return std::string(info.param.name);
                         });

// A workspace longer than 2^31 - 1 elements: the start call reads nothing but
// n, m and task and writes nothing but task, so every array may be empty.
TEST(GuardRefusal, WorkspaceBeyond32BitsTouchesNothing) {
  install_fault_handler();
  struct Dims {
    int n, m;
  };
  for (Dims d : {Dims{50000, 20000}, Dims{INT_MAX, 1}, Dims{1, INT_MAX}, Dims{INT_MAX, INT_MAX},
                 Dims{16, 14000}}) {
    for (Side side : {Side::kGuardAfter, Side::kGuardBefore}) {
      Problem p;
      p.n = 0;  // every per-variable array empty
      p.m = d.m;
      p.verbosity = 101;
      p.fg = objective(Family::kQuadratic);
      GuardedRun run(p, side, 0, 0, Fill::kZero);
      ASSERT_TRUE(run.allocated());
      // Overwrite the n the run was built with: the arrays stay empty.
      RunResult r = run.drive_dims(d.n, kMaxCalls);
      expect_clean(r, "n=" + std::to_string(d.n) + " m=" + std::to_string(d.m));
      EXPECT_EQ(r.final_task, KESTRIN_TASK_ERR_N);
      EXPECT_EQ(r.calls, 1);
      for (int slot = 1; slot <= 44; ++slot) EXPECT_EQ(run.istate(slot), 0) << "slot " << slot;
    }
  }
}

// ---- protocol misuse ------------------------------------------------------

struct MisuseCase {
  const char* name;
  std::vector<Misuse> misuse;
  std::vector<int> after_end;
};

class GuardProtocol : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(GuardProtocol, MisusedCodesStaySafe) {
  install_fault_handler();
  const MisuseCase& c = GetParam();
  for (Shape s : {Shape{1, 1}, Shape{3, 7}, Shape{13, 5}}) {
    for (Bounds b : {Bounds::kNone, Bounds::kMixed, Bounds::kBoxedInfeasible}) {
      for (Family fam : {Family::kRosenbrock, Family::kWrongGradient}) {
        for (Side side : {Side::kGuardAfter, Side::kGuardBefore}) {
          const Problem p = make_problem(s.n, s.m, b, fam);
          const RunResult r = run_documented(p, side, c.misuse, c.after_end);
          expect_clean(
              r, describe(p, std::string(c.name) + " " + bounds_name(b) + " " + family_name(fam),
                          side));
          EXPECT_TRUE(r.ended) << c.name;
        }
      }
    }
  }
}

std::vector<MisuseCase> misuse_cases() {
  std::vector<MisuseCase> out;
  out.push_back(
      {"out_of_range_everywhere",
       {{2, 0}, {3, 27}, {5, KESTRIN_TASK_OUT_OF_RANGE}, {8, INT_MIN}, {13, INT_MAX}, {21, -5}},
       {0, 27}});
  out.push_back({"unhandled_codes_mid_run",
                 {{3, 3},
                  {5, KESTRIN_TASK_CONV_PROJGRAD},
                  {8, KESTRIN_TASK_SEARCH_RESTART},
                  {12, KESTRIN_TASK_WARN_INTERVAL},
                  {17, KESTRIN_TASK_ERR_DECREASE_TOL},
                  {25, KESTRIN_TASK_ERR_WIDTH_TOL},
                  {31, KESTRIN_TASK_STEP_EVALUATE},
                  {40, KESTRIN_TASK_ERR_BOUND_TYPE}},
                 {}});
  out.push_back({"unhandled_at_every_call", {}, {}});
  for (int c = 1; c <= 60; ++c) out.back().misuse.push_back({2 * c, 3 + c % 17});
  out.push_back({"restarts_mid_run",
                 {{4, KESTRIN_TASK_START},
                  {9, KESTRIN_TASK_START},
                  {10, KESTRIN_TASK_START},
                  {30, KESTRIN_TASK_START}},
                 {}});
  out.push_back({"new_iterate_code_during_search",
                 {{3, KESTRIN_TASK_NEW_ITERATE},
                  {6, KESTRIN_TASK_NEW_ITERATE},
                  {11, KESTRIN_TASK_NEW_ITERATE}},
                 {}});
  out.push_back({"search_code_after_iterate",
                 {{4, KESTRIN_TASK_EVAL_SEARCH},
                  {9, KESTRIN_TASK_EVAL_SEARCH},
                  {15, KESTRIN_TASK_EVAL_START}},
                 {}});
  out.push_back({"continue_after_end", {}, {1, 20, 21, 7, 5, 1, 2}});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Codes, GuardProtocol, ::testing::ValuesIn(misuse_cases()),
                         [](const ::testing::TestParamInfo<MisuseCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- the saved-state check ---------------------------------------------------

// A sound run driven for some calls, then damaged the way a caller's program
// can damage it: a changed n or m (the arrays not grown), values written into
// the saved state. Every call that continues the run must be refused (task
// -999, nothing written), and a start call must then begin a sound run.
struct Damage {
  const char* name;
  std::function<void(GuardedRun&, const Problem&)> apply;
};

std::vector<Damage> damages() {
  auto slot = [](int s, const std::function<int(const Problem&)>& value) {
    return [s, value](GuardedRun& r, const Problem& p) { r.set_istate(s, value(p)); };
  };
  auto dims = [](int dn, int dm) {
    return [dn, dm](GuardedRun& r, const Problem& p) { r.set_dims(p.n + dn, p.m + dm); };
  };
  return {
      {"n_grown_arrays_not", dims(1, 0)},
      {"n_shrunk", dims(-1, 0)},
      {"m_grown", dims(0, 1)},
      {"m_to_zero", [](GuardedRun& r, const Problem& p) { r.set_dims(p.n, 0); }},
      {"n_to_zero", [](GuardedRun& r, const Problem& p) { r.set_dims(0, p.m); }},
      {"layout_mn", slot(SLOT_MN, [](const Problem& p) { return p.n * p.m + 1; })},
      {"layout_first_piece", slot(SLOT_SMAT, [](const Problem&) { return 0; })},
      {"layout_gcp_moved", slot(SLOT_GCP, [](const Problem&) { return 1 << 30; })},
      {"layout_wbuf_negative", slot(SLOT_WBUF, [](const Problem&) { return -5; })},
      {"stored_pairs_above_m",
       slot(KESTRIN_ISTATE_STORED_PAIRS, [](const Problem& p) { return p.m + 1; })},
      {"stored_pairs_negative",
       slot(KESTRIN_ISTATE_STORED_PAIRS, [](const Problem&) { return -1; })},
      {"oldest_pair_zero", slot(KESTRIN_ISTATE_OLDEST_PAIR, [](const Problem&) { return 0; })},
      {"oldest_pair_above_m",
       slot(KESTRIN_ISTATE_OLDEST_PAIR, [](const Problem& p) { return p.m + 1; })},
      {"newest_pair_negative",
       slot(KESTRIN_ISTATE_NEWEST_PAIR, [](const Problem&) { return INT_MIN; })},
      {"pairs_added_negative", slot(I_NUPDT, [](const Problem&) { return -3; })},
      {"pairs_added_at_int_max", slot(I_NUPDT, [](const Problem&) { return INT_MAX; })},
      {"free_count_above_n",
       slot(KESTRIN_ISTATE_FREE_COUNT, [](const Problem& p) { return p.n + 1; })},
      {"active_count_negative",
       slot(KESTRIN_ISTATE_ACTIVE_COUNT, [](const Problem&) { return -1; })},
      {"leaving_start_above_n_plus_1", slot(I_LVSTART, [](const Problem& p) { return p.n + 2; })},
      {"entering_count_above_n", slot(I_NENTV, [](const Problem& p) { return p.n + 1; })},
      {"segments_negative",
       slot(KESTRIN_ISTATE_LATEST_SEGMENTS, [](const Problem&) { return -7; })},
      {"iterations_negative", slot(KESTRIN_ISTATE_ITERATIONS, [](const Problem&) { return -1; })},
      {"evaluations_at_int_max",
       slot(KESTRIN_ISTATE_EVALUATIONS, [](const Problem&) { return INT_MAX; })},
      {"search_evaluations_negative",
       slot(KESTRIN_ISTATE_SEARCH_EVALUATIONS, [](const Problem&) { return INT_MIN; })},
  };
}

Problem saved_state_problem() {
  return make_problem(13, 5, Bounds::kMixed, Family::kRosenbrock);
}

class GuardSavedState : public ::testing::TestWithParam<Damage> {};

TEST_P(GuardSavedState, DamagedStateIsRefusedAndNothingWritten) {
  install_fault_handler();
  const Damage& d = GetParam();
  const Problem p = saved_state_problem();
  // Into the first line search (call 2), and well into the run with pairs
  // stored (call 25).
  for (int calls : {2, 25}) {
    for (Side side : {Side::kGuardAfter, Side::kGuardBefore}) {
      GuardedRun run(p, side, documented_work_length(p.n, p.m), documented_iwork_length(p.n));
      ASSERT_TRUE(run.allocated());
      run.drive(calls);
      const int due = run.task();
      ASSERT_TRUE(due == KESTRIN_TASK_EVAL_SEARCH || due == KESTRIN_TASK_NEW_ITERATE)
          << d.name << " after " << calls << " calls";
      d.apply(run, p);
      // The code that is due, and the others a caller may pass to go on.
      for (int code :
           std::initializer_list<int>{due, KESTRIN_TASK_EVAL_START, KESTRIN_TASK_NEW_ITERATE,
                                      KESTRIN_TASK_EVAL_SEARCH, KESTRIN_TASK_SEARCH_FAILED})
        run.expect_refused(code);
      expect_clean(run.result(), std::string(d.name) + " after " + std::to_string(calls));
      // A new run starts from the refused state as from any other.
      run.set_dims(p.n, p.m);
      const RunResult r = run.drive(kMaxCalls, {}, {}, 2);
      expect_clean(r, std::string(d.name) + ": the new run");
      EXPECT_TRUE(r.final_task == KESTRIN_TASK_CONV_PROJGRAD ||
                  r.final_task == KESTRIN_TASK_CONV_REDUCTION)
          << d.name << ": " << r.final_task;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Damages, GuardSavedState, ::testing::ValuesIn(damages()),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                           return std::string(info.param.name);
                         });

// The step search's phase is checked when the state says a search awaits a
// step's values (searchtask 4) and the call continues it (20).
TEST(GuardSavedStateSearch, PhaseOutsideItsRangeIsRefused) {
  install_fault_handler();
  const Problem p = saved_state_problem();
  for (int phase : {0, 3, INT_MIN}) {
    GuardedRun run(p, Side::kGuardAfter, documented_work_length(p.n, p.m),
                   documented_iwork_length(p.n));
    run.drive(2);
    ASSERT_EQ(run.task(), KESTRIN_TASK_EVAL_SEARCH);
    run.set_istate(I_SEARCH_PHASE, phase);
    run.expect_refused(KESTRIN_TASK_EVAL_SEARCH);
    expect_clean(run.result(), "phase " + std::to_string(phase));
  }
}

// Codes that continue a run where there is nothing to continue: 20 when no
// line search has asked for values (after an end at the start point, right
// after the start call), 1 before any iterate.
TEST(GuardSavedStateSearch, ContinuingWhatNeverBeganIsRefused) {
  install_fault_handler();
  // The start point is optimal: task 7 after the first values.
  Problem p = make_problem(4, 3, Bounds::kAllFixed, Family::kQuadratic);
  for (Side side : {Side::kGuardAfter, Side::kGuardBefore}) {
    GuardedRun ended(p, side, documented_work_length(p.n, p.m), documented_iwork_length(p.n));
    const RunResult r = ended.drive(kMaxCalls);
    ASSERT_EQ(r.final_task, KESTRIN_TASK_CONV_PROJGRAD);
    ended.expect_refused(KESTRIN_TASK_EVAL_SEARCH);
    ended.expect_refused(KESTRIN_TASK_NEW_ITERATE);
    expect_clean(ended.result(), "after an end at the start point");

    GuardedRun started(saved_state_problem(), side, documented_work_length(13, 5),
                       documented_iwork_length(13));
    started.drive(1);
    ASSERT_EQ(started.task(), KESTRIN_TASK_EVAL_START);
    started.expect_refused(KESTRIN_TASK_EVAL_SEARCH);
    started.expect_refused(KESTRIN_TASK_NEW_ITERATE);
    expect_clean(started.result(), "after the start call");
  }
}

// A refused start leaves no layout: whatever the saved state held before
// (zeros, garbage, the state of an earlier run of the same size), no call
// continues from it.
TEST(GuardSavedStateSearch, ContinuingAfterARefusedStartIsRefused) {
  install_fault_handler();
  Problem bad = saved_state_problem();
  bad.nbd[3] = 7;  // refused with task 12
  for (Fill fill : {Fill::kZero, Fill::kGarbage}) {
    for (Side side : {Side::kGuardAfter, Side::kGuardBefore}) {
      GuardedRun run(bad, side, documented_work_length(bad.n, bad.m),
                     documented_iwork_length(bad.n), fill);
      const RunResult r = run.drive(kMaxCalls);
      ASSERT_EQ(r.final_task, KESTRIN_TASK_ERR_BOUND_TYPE);
      for (int code :
           std::initializer_list<int>{KESTRIN_TASK_EVAL_START, KESTRIN_TASK_EVAL_SEARCH,
                                      KESTRIN_TASK_NEW_ITERATE, KESTRIN_TASK_SEARCH_FAILED})
        run.expect_refused(code);
      expect_clean(run.result(), "after a refused start");
    }
  }
  // An earlier run's state in the arrays, then a start refused for n = 0.
  const Problem p = saved_state_problem();
  GuardedRun run(p, Side::kGuardAfter, documented_work_length(p.n, p.m),
                 documented_iwork_length(p.n));
  ASSERT_TRUE(run.drive(kMaxCalls).ended);
  run.set_dims(0, p.m);
  run.drive(run.result().calls + 1, {}, {}, 2);
  ASSERT_EQ(run.task(), KESTRIN_TASK_ERR_N);
  run.set_dims(p.n, p.m);
  for (int code : std::initializer_list<int>{KESTRIN_TASK_EVAL_START, KESTRIN_TASK_EVAL_SEARCH,
                                             KESTRIN_TASK_NEW_ITERATE})
    run.expect_refused(code);
  expect_clean(run.result(), "after a start refused for n = 0");
}

// Random values written into the slots of the saved state that are checked,
// and into those that are never read: each continuing call is refused or
// goes on without touching anything outside the arrays, and the run ends.
// (Values inside their ranges in the change-list positions, slots 40 and 41,
// are left out: they can make the run read change-list entries it never
// wrote, which no O(1) check can see.)
TEST(GuardSavedStateSearch, RandomSlotValuesAreRefusedOrStaySafe) {
  install_fault_handler();
  const Problem p = saved_state_problem();
  const int slots[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                       14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                       27, 28, 29, 30, 31, 32, 33, 34, 36, 38, 39, 42, 44};
  std::uint64_t rng = 0x9e3779b97f4a7c15ULL;
  auto next = [&rng] {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return rng;
  };
  int refused = 0;
  for (int trial = 0; trial < 300; ++trial) {
    GuardedRun run(p, trial % 2 == 0 ? Side::kGuardAfter : Side::kGuardBefore,
                   documented_work_length(p.n, p.m), documented_iwork_length(p.n));
    run.drive(3 + static_cast<int>(next() % 40));
    const int due = run.task();
    if (due != KESTRIN_TASK_EVAL_SEARCH && due != KESTRIN_TASK_NEW_ITERATE &&
        due != KESTRIN_TASK_EVAL_START)
      continue;
    const int writes = 1 + static_cast<int>(next() % 3);
    for (int w = 0; w < writes; ++w) {
      const int s = slots[next() % (sizeof slots / sizeof slots[0])];
      const int patterns[] = {
          static_cast<int>(next()), INT_MIN, INT_MAX, -1, 0, 1, p.n + 2, p.m + 1};
      run.set_istate(s, patterns[next() % 8]);
    }
    const RunResult r = run.drive(kMaxCalls, {}, {}, due);
    if (run.task() == KESTRIN_TASK_OUT_OF_RANGE) ++refused;
    expect_clean(r, "trial " + std::to_string(trial));
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace kestrin::guard
