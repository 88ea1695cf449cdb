// The bounded chained Rosenbrock problem driven through a kestrin_ pointer.
// Doubles are printed as the 16 hexadecimal digits of their bits, so two
// traces are equal exactly when the runs were equal bit for bit; the Fortran
// client prints the same lines.
#include "box_rosenbrock.h"

#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "kestrin.h"

enum {
  N = 25,
  M = 5,
  VERBOSITY = 101, /* every report the library has, so the traces compare its output too */
  WORK_LENGTH = KESTRIN_WORK_LENGTH(N, M),
};

static uint64_t bits(double v) {
  uint64_t b;
  memcpy(&b, &v, sizeof b);
  return b;
}

// f = sum_{i=1}^{n-1} 100 (x(i+1) - x(i)^2)^2 + (1 - x(i))^2. The Fortran
// client writes the same expressions with the same grouping.
static double chained_rosenbrock(const double* x, double* g) {
  double f = 0.0;
  for (int i = 0; i < N; ++i) g[i] = 0.0;
  for (int i = 0; i + 1 < N; ++i) {
    double t = x[i + 1] - x[i] * x[i];
    double s = 1.0 - x[i];
    f = f + (100.0 * t * t + s * s);
    g[i] = g[i] + (-400.0 * x[i] * t - 2.0 * s);
    g[i + 1] = g[i + 1] + 200.0 * t;
  }
  return f;
}

int box_rosenbrock_solve(kestrin_entry_fn entry) {
  const int n = N, m = M, verbosity = VERBOSITY;
  const double factr = 1e7, gradtol = 1e-5;
  double x[N], g[N], l[N], u[N], work[WORK_LENGTH], dstate[KESTRIN_DSTATE_LENGTH] = {0}, f = 0.0;
  int nbd[N], iwork[KESTRIN_IWORK_LENGTH(N)], lstate[KESTRIN_LSTATE_LENGTH] = {0},
                                              istate[KESTRIN_ISTATE_LENGTH] = {0}, searchtask = 0;
  for (int i = 0; i < N; ++i) {
    int odd = (i + 1) % 2 == 1;
    l[i] = odd ? -1.0 : 0.5;
    u[i] = odd ? 0.8 : 2.0;
    nbd[i] = KESTRIN_NBD_BOTH;
    x[i] = 3.0;
  }

  int task = KESTRIN_TASK_START;
  for (;;) {
    entry(&n, &m, x, l, u, nbd, &f, g, &factr, &gradtol, work, iwork, &task, &verbosity,
          &searchtask, lstate, istate, dstate);
    if (task == KESTRIN_TASK_EVAL_START || task == KESTRIN_TASK_EVAL_SEARCH) {
      f = chained_rosenbrock(x, g);
    } else if (task == KESTRIN_TASK_NEW_ITERATE) {
      printf("iterate %4d f = %016" PRIX64 " x =", istate[KESTRIN_ISTATE_ITERATIONS - 1], bits(f));
      for (int i = 0; i < N; ++i) printf(" %016" PRIX64, bits(x[i]));
      printf("\n");
    } else {
      break;
    }
  }

  int inside = 1;
  for (int i = 0; i < N; ++i) inside = inside && x[i] >= l[i] && x[i] <= u[i];
  int converged = task == KESTRIN_TASK_CONV_PROJGRAD || task == KESTRIN_TASK_CONV_REDUCTION;
  printf("final task %d iterations %d evaluations %d\n", task,
         istate[KESTRIN_ISTATE_ITERATIONS - 1], istate[KESTRIN_ISTATE_EVALUATIONS - 1]);
  printf("final f = %016" PRIX64 "\n", bits(f));
  printf("final |proj g| = %016" PRIX64 "\n", bits(dstate[KESTRIN_DSTATE_PROJGRAD_NORM - 1]));
  for (int i = 0; i < N; ++i) printf("final x(%2d) = %016" PRIX64 "\n", i + 1, bits(x[i]));
  printf("final inside box: %s\n", inside ? "yes" : "no");
  printf("summary: f = %.17g, x(1) = %.17g, x(2) = %.17g\n", f, x[0], x[1]);
  return converged && inside ? 0 : 1;
}
