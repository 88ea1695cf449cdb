// Whole runs: at every return of kestrin_, the inner-product blocks kept for
// the reduced-space matrix agree with the same products computed from scratch
// over the current free and active sets, whatever the free set did (entered,
// left, emptied) and through full storage and resets.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/runner.hpp"

namespace kestrin::testing {
namespace {

struct Checker {
  int checks = 0;
  int iterations_without_free = 0;
  double worst = 0.0;

  // Sum over the listed variables of a(v) b(v), and of |a(v) b(v)| as the scale.
  static void sums(const Session& r, const std::vector<int>& vars, const double* a, const double* b,
                   double& sum, double& scale) {
    sum = 0.0;
    scale = 0.0;
    for (int v : vars) {
      sum += a[v - 1] * b[v - 1];
      scale += std::fabs(a[v - 1] * b[v - 1]);
    }
    (void)r;
  }

  void check(const Session& r) {
    const int n = r.n, m = r.m;
    const int c = r.ncorr();
    if (c == 0) return;
    const int nfree = r.slot(KESTRIN_ISTATE_FREE_COUNT);
    if (nfree == 0) ++iterations_without_free;
    std::vector<int> free_vars(r.iwork.begin(), r.iwork.begin() + nfree);
    std::vector<int> active_vars(r.iwork.begin() + nfree, r.iwork.begin() + n);
    const double* s = r.piece(4);
    const double* y = r.piece(5);
    const double* kparts = r.piece(10);
    auto col = [&](const double* base, int age) {
      const int column = (r.slot(KESTRIN_ISTATE_OLDEST_PAIR) + age - 2) % m + 1;
      return base + static_cast<std::ptrdiff_t>(column - 1) * n;
    };
    auto entry = [&](int i, int j) { return kparts[(i - 1) + (j - 1) * 2 * m]; };
    auto expect_near = [&](double got, double want, double scale, const std::string& what) {
      const double err = std::fabs(got - want);
      const double tol = 1e-10 * (scale + 1e-300);
      if (scale > 0) worst = std::max(worst, err / scale);
      EXPECT_LE(err, tol) << what << " got " << got << " want " << want << " (c " << c << ")";
    };
    for (int i = 1; i <= c; ++i) {
      for (int j = 1; j <= c; ++j) {
        double sum = 0, scale = 0;
        if (j <= i) {
          sums(r, free_vars, col(y, i), col(y, j), sum, scale);
          expect_near(entry(i, j), sum, scale,
                      "Y'ZZ'Y " + std::to_string(i) + "," + std::to_string(j));
          sums(r, active_vars, col(s, i), col(s, j), sum, scale);
          expect_near(entry(m + i, m + j), sum, scale,
                      "S'AA'S " + std::to_string(i) + "," + std::to_string(j));
        }
        if (i > j) {
          sums(r, active_vars, col(s, i), col(y, j), sum, scale);
        } else {
          sums(r, free_vars, col(s, i), col(y, j), sum, scale);
        }
        expect_near(entry(m + i, j), sum, scale,
                    "S'(A or Z)Y " + std::to_string(i) + "," + std::to_string(j));
      }
    }
    ++checks;
  }
};

// Drives the run and checks after every call.
int drive_and_check(Session& r, const Objective& fg, Checker& checker) {
  r.start();
  for (int calls = 0; calls < 20000; ++calls) {
    if (r.task == KESTRIN_TASK_EVAL_SEARCH || r.task == KESTRIN_TASK_EVAL_START) {
      r.f = fg(r.x, r.g);
    } else if (r.task != KESTRIN_TASK_NEW_ITERATE) {
      return r.task;
    }
    r.call();
    checker.check(r);
  }
  return r.task;
}

double quadratic_pulled_out(const std::vector<double>& x, std::vector<double>& g) {
  // Targets outside the box on both sides, coupled neighbours: variables
  // enter and leave the free set along the way.
  const std::size_t n = x.size();
  double f = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = 3.0 * std::sin(0.7 * static_cast<double>(i + 1));
    const double w = 1.0 + static_cast<double>(i % 4);
    f += 0.5 * w * (x[i] - t) * (x[i] - t);
    g[i] = w * (x[i] - t);
  }
  for (std::size_t i = 0; i + 1 < n; ++i) {
    f += 0.3 * x[i] * x[i + 1];
    g[i] += 0.3 * x[i + 1];
    g[i + 1] += 0.3 * x[i];
  }
  return f;
}

TEST(ReducedMatrixBlocks, FollowTheFreeSetThroughWholeRuns) {
  for (int m : {1, 2, 3, 7}) {
    const int n = 12;
    Session r(n, m, std::vector<double>(n, 0.1), std::vector<double>(n, -1.0),
              std::vector<double>(n, 1.0), std::vector<int>(n, 2));
    r.factr = 0.0;
    r.gradtol = 1e-12;
    Checker checker;
    drive_and_check(r, quadratic_pulled_out, checker);
    EXPECT_GT(checker.checks, 0) << m;
  }
  // The 25-variable Rosenbrock problem in its box, with full storage.
  for (int m : {2, 5}) {
    const int n = 25;
    std::vector<double> l(n), u(n);
    for (int i = 0; i < n; ++i) {
      l[i] = (i % 2 == 0) ? -1.0 : 0.5;
      u[i] = (i % 2 == 0) ? 0.8 : 2.0;
    }
    Session r(n, m, std::vector<double>(n, 3.0), l, u, std::vector<int>(n, 2));
    Checker checker;
    drive_and_check(r, chained_rosenbrock, checker);
    EXPECT_GT(checker.checks, 0) << m;
  }
}

// A run with an iteration whose Cauchy point leaves no variable free while a
// pair was just added: the blocks must take that pair in all the same.
TEST(ReducedMatrixBlocks, IterationWithoutFreeVariables) {
  Session r(5, 15, {3.0, 0.5, 0.5, 0.5, 0.5}, {0.0, 4.9406564584124654e-324, 0.0, 0.5, 0.0},
            {0.0, 0.1875, 0.5, 1.0, 0.5}, {1, 2, 3, 2, 3});
  Checker checker;
  drive_and_check(r, chained_rosenbrock, checker);
  EXPECT_GT(checker.iterations_without_free, 0);
  EXPECT_GT(checker.checks, 0);
}

}  // namespace
}  // namespace kestrin::testing
