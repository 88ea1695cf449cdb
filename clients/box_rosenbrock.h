/*
 * The 25-variable chained Rosenbrock problem in a box, solved by driving the
 * entry routine through its reverse-communication protocol. Shared by the
 * client that links the library and the one that loads it at run time, so
 * that the two differ only in how they reach kestrin_.
 */
#ifndef KESTRIN_CLIENTS_BOX_ROSENBROCK_H
#define KESTRIN_CLIENTS_BOX_ROSENBROCK_H

/* The type of kestrin_ (include/kestrin.h); the linked client passes kestrin_
 * itself, so a mismatch with the header fails to compile. */
typedef void (*kestrin_entry_fn)(const int* n, const int* m, double* x, const double* l,
                                 const double* u, const int* nbd, double* f, double* g,
                                 const double* factr, const double* gradtol, double* work,
                                 int* iwork, int* task, const int* verbosity, int* searchtask,
                                 int* lstate, int* istate, double* dstate);

/* Runs the problem to its end, writing the trace to standard output: every
 * iterate's f and x as bit patterns, then the final state. Returns 0 when the
 * run converged (KESTRIN_TASK_CONV_PROJGRAD or _CONV_REDUCTION) with every variable inside its
 * bounds. */
int box_rosenbrock_solve(kestrin_entry_fn entry);

#endif
