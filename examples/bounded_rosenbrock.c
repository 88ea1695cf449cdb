/*
 * Minimizes the chained Rosenbrock function of n variables in a box by
 * driving kestrin_ through its reverse-communication protocol from C.
 *
 *   f(x) = sum_{i=1}^{n-1} 100 (x(i+1) - x(i)^2)^2 + (1 - x(i))^2
 *
 * Odd-numbered variables lie in [-1, 0.8], even-numbered ones in [0.5, 2];
 * the start point 3 is outside the box and is projected into it.
 * Usage: bounded_rosenbrock [n] [m]
 */
#include <stdio.h>
#include <stdlib.h>

#include "kestrin.h"

static double chained_rosenbrock(int n, const double* x, double* g) {
  double f = 0.0;
  for (int i = 0; i < n; ++i) g[i] = 0.0;
  for (int i = 0; i + 1 < n; ++i) {
    double t = x[i + 1] - x[i] * x[i];
    double s = 1.0 - x[i];
    f += 100.0 * t * t + s * s;
    g[i] += -400.0 * x[i] * t - 2.0 * s;
    g[i + 1] += 200.0 * t;
  }
  return f;
}

int main(int argc, char** argv) {
  int n = argc > 1 ? atoi(argv[1]) : 25;
  int m = argc > 2 ? atoi(argv[2]) : 5;
  if (n < 2 || m < 1) {
    fprintf(stderr, "usage: %s [n >= 2] [m >= 1]\n", argv[0]);
    return 2;
  }
  double factr = 1e7, gradtol = 1e-5, f = 0.0;
  int verbosity = 1, task = KESTRIN_TASK_START, searchtask = 0;
  int lstate[KESTRIN_LSTATE_LENGTH] = {0}, istate[KESTRIN_ISTATE_LENGTH] = {0};
  double dstate[KESTRIN_DSTATE_LENGTH] = {0};

  double* x = malloc(sizeof(double) * n);
  double* g = malloc(sizeof(double) * n);
  double* l = malloc(sizeof(double) * n);
  double* u = malloc(sizeof(double) * n);
  int* nbd = malloc(sizeof(int) * n);
  double* work = malloc(sizeof(double) *
                        ((size_t)2 * m * n + (size_t)11 * m * m + 5 * (size_t)n + 8 * (size_t)m));
  int* iwork = malloc(sizeof(int) * 3 * (size_t)n);
  if (!x || !g || !l || !u || !nbd || !work || !iwork) return 1;
  for (int i = 0; i < n; ++i) {
    int odd = (i + 1) % 2 == 1;
    l[i] = odd ? -1.0 : 0.5;
    u[i] = odd ? 0.8 : 2.0;
    nbd[i] = KESTRIN_NBD_BOTH;
    x[i] = 3.0;
  }

  for (;;) {
    kestrin_(&n, &m, x, l, u, nbd, &f, g, &factr, &gradtol, work, iwork, &task, &verbosity,
             &searchtask, lstate, istate, dstate);
    if (task == KESTRIN_TASK_EVAL_SEARCH || task == KESTRIN_TASK_EVAL_START) {
      f = chained_rosenbrock(n, x, g); /* f and g wanted at x */
    } else if (task == KESTRIN_TASK_NEW_ITERATE) {
      printf("iteration %4d  f = %-22.15g |proj g| = %-12.6g evaluations %d\n",
             istate[KESTRIN_ISTATE_ITERATIONS - 1], f, dstate[KESTRIN_DSTATE_PROJGRAD_NORM - 1],
             istate[KESTRIN_ISTATE_EVALUATIONS - 1]);
    } else {
      break;
    }
  }
  printf("ended with task %d after %d iterations and %d evaluations; f = %.15g\n", task,
         istate[KESTRIN_ISTATE_ITERATIONS - 1], istate[KESTRIN_ISTATE_EVALUATIONS - 1], f);
  printf("x(1..5) =");
  for (int i = 0; i < n && i < 5; ++i) printf(" %.10g", x[i]);
  printf("\n");
  int ok = task == KESTRIN_TASK_CONV_PROJGRAD || task == KESTRIN_TASK_CONV_REDUCTION;
  free(x);
  free(g);
  free(l);
  free(u);
  free(nbd);
  free(work);
  free(iwork);
  return ok ? 0 : 1;
}
