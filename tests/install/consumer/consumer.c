/*
 * A tiny program built against an installed kestrin: solves the box problem
 * of box_problem.h with the core's reports going to standard output.
 */
#include <stdio.h>

#include "box_problem.h"
#include "kestrin.h"
#include "kestrin_host.h"

int main(void) {
  kestrin_host_set_stream(stdout);
  return box_problem_solve(kestrin_, "consumer", 1);
}
