/*
 * Drives the solver by reverse communication: entry returns whenever it needs f and g at x, and
 * the loop supplies them and calls again. The work arrays and task carry the solver's state
 * between calls, so they must outlive the loop and stay untouched.
 */
#include "box_problem.h"

#include <kestrin.h>
#include <math.h>
#include <stdio.h>

enum { N = 3, M = 3 };

int box_problem_solve(kestrin_entry entry, const char* who, int verbosity) {
  const double c[N] = {2.0, -1.0, 0.5}, expected[N] = {1.0, 0.0, 0.5};
  const int n = N, m = M;
  const double factr = 1e7, gradtol = 1e-10;
  double x[N] = {0.5, 0.5, 0.0}, g[N], l[N] = {0, 0, 0}, u[N] = {1, 1, 1}, f = 0.0;
  double work[KESTRIN_WORK_LENGTH(N, M)], dstate[KESTRIN_DSTATE_LENGTH] = {0};
  int nbd[N] = {KESTRIN_NBD_BOTH, KESTRIN_NBD_BOTH, KESTRIN_NBD_BOTH},
      iwork[KESTRIN_IWORK_LENGTH(N)], lstate[KESTRIN_LSTATE_LENGTH] = {0},
      istate[KESTRIN_ISTATE_LENGTH] = {0}, searchtask = 0;

  int task = KESTRIN_TASK_START;
  for (;;) {
    entry(&n, &m, x, l, u, nbd, &f, g, &factr, &gradtol, work, iwork, &task, &verbosity,
          &searchtask, lstate, istate, dstate);
    /* Any other task ends the loop, convergence and failure alike; the check below tells them
       apart. */
    if (task != KESTRIN_TASK_EVAL_SEARCH && task != KESTRIN_TASK_EVAL_START &&
        task != KESTRIN_TASK_NEW_ITERATE)
      break;
    /* Nothing to evaluate here: f and g go back unchanged. */
    if (task == KESTRIN_TASK_NEW_ITERATE) continue;
    f = 0.0;
    for (int i = 0; i < N; ++i) {
      f += (x[i] - c[i]) * (x[i] - c[i]);
      g[i] = 2.0 * (x[i] - c[i]);
    }
  }
  int ok = task == KESTRIN_TASK_CONV_PROJGRAD || task == KESTRIN_TASK_CONV_REDUCTION;
  /* A NaN in x fails this comparison, so it counts as not solved. */
  for (int i = 0; i < N; ++i) ok = ok && fabs(x[i] - expected[i]) <= 1e-8;
  printf("%s: task %d, x = %.17g %.17g %.17g: %s\n", who, task, x[0], x[1], x[2],
         ok ? "solved" : "NOT SOLVED");
  return ok ? 0 : 1;
}
