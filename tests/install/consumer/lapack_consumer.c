/*
 * A C program that uses LAPACK and kestrin (or, built with -DNO_KESTRIN, only
 * LAPACK: the reference its output is compared with).
 */
#include <stdio.h>

#include "svd_check.h"
#ifndef NO_KESTRIN
#include "box_problem.h"
#include "kestrin.h"
#endif

int main(void) {
  int status = svd_check();
#ifndef NO_KESTRIN
  status |= box_problem_solve(kestrin_, "lapack consumer", -1);
#endif
  return status;
}
