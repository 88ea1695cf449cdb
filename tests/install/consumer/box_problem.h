/*
 * The problem every consumer solves: sum_i (x(i) - c(i))^2 over the box
 * [0, 1]^3 with c = (2, -1, 0.5), whose solution (1, 0, 0.5) has one variable
 * at each bound and one free.
 */
#ifndef BOX_PROBLEM_H
#define BOX_PROBLEM_H

typedef void (*kestrin_entry)(const int*, const int*, double*, const double*, const double*,
                              const int*, double*, double*, const double*, const double*, double*,
                              int*, int*, const int*, int*, int*, int*, double*);

/* Solves the problem through entry (kestrin_ linked or found by dlopen),
 * prints "WHO: task T, x = ...: solved" and returns 0 when solved. */
int box_problem_solve(kestrin_entry entry, const char* who, int verbosity);

#endif
