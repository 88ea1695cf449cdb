/*
 * kestrin: the routines of the module kestrin.so, for hosts and C callers
 * that load it.
 *
 * The module, which a host loads with dlopen (it is installed in
 * lib/kestrin/, outside the linker's search path), exports kestrin_ and every
 * routine declared here; libkestrin, the library a program links, exports
 * only what kestrin.h declares (kestrin_, kestrin_threaded_, the pool). A program that links
 * -lkestrin includes kestrin.h only; a host that calls these routines finds them with dlsym on the
 * module's handle and takes their types from this header.
 *
 * The conventions are those of kestrin.h: C linkage, every argument by
 * reference, 32-bit int for integers and logicals, vectors indexed from 1 in
 * the documentation, matrices column-major, the caller owns every array.
 */
#ifndef KESTRIN_MODULE_H
#define KESTRIN_MODULE_H

#include "kestrin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Main iteration; istate points at slot 22 of the caller's 44-slot array. */
KESTRIN_API void mainlb_(const int* n, const int* m, double* x, const double* l, const double* u,
                         const int* nbd, double* f, double* g, const double* factr,
                         const double* gradtol, double* smat, double* ymat, double* sty,
                         double* sts, double* tfac, double* kmat, double* kparts, double* gcp,
                         double* rbuf, double* dir, double* xprev, double* gcpsave, double* wbuf,
                         int* freelist, int* varstat, int* chglist, int* task, const int* verbosity,
                         int* searchtask, int* lstate, int* istate, double* dstate);

/* Processor time of the process in seconds (user + system), -1 if unknown. */
KESTRIN_API void timer_(double* ttime);

/* Input checks, projection of the start point, projected-gradient norm. */

/* Checks a start call's input; on an error sets task (and infocode, and k
 * for a per-variable error). */
KESTRIN_API void errclb_(const int* n, const int* m, const double* factr, const double* l,
                         const double* u, const int* nbd, int* task, int* infocode, int* k);
/* Moves x into the box and gives every variable its status. */
KESTRIN_API void active_(const int* n, const double* l, const double* u, const int* nbd, double* x,
                         int* varstat, const int* verbosity, int* projected, int* hasbounds,
                         int* allboxed);
/* Infinity norm of the projected gradient at x, into subgnorm. */
KESTRIN_API void projgr_(const int* n, const double* l, const double* u, const int* nbd,
                         const double* x, const double* g, double* subgnorm);

/* Correction storage, middle matrix, reduced-space matrix. */

/* Stores the new correction pair and updates S'Y, S'S and theta. */
KESTRIN_API void matupd_(const int* n, const int* m, double* smat, double* ymat, double* sty,
                         double* sts, const double* snew, const double* ynew, int* inewest,
                         const int* nupdt, int* ncorr, int* ioldest, double* theta,
                         const double* yty, const double* ys, const double* steplen,
                         const double* dirsq);
/* Forms and factors the middle matrix T from S'Y, S'S and theta. */
KESTRIN_API void formt_(const int* m, double* tfac, const double* sty, const double* sts,
                        const int* ncorr, const double* theta, int* ierr);
/* Product of the middle matrix with a 2*ncorr vector, into prod. */
KESTRIN_API void bmv_(const int* m, const double* sty, const double* tfac, const int* ncorr,
                      const double* vin, double* prod, int* ierr);
/* Forms and factors the reduced-space matrix K over the free variables. */
KESTRIN_API void formk_(const int* n, const int* nfreev, const int* freelist, const int* nentv,
                        const int* lvstart, const int* chglist, const int* nupdt,
                        const int* updflag, double* kmat, double* kparts, const int* m,
                        const double* smat, const double* ymat, const double* sty,
                        const double* theta, const int* ncorr, const int* ioldest, int* ierr);

/* Breakpoint heap and generalized Cauchy point. */

/* Moves the least breakpoint of positions 1..nheap to position nheap (first
 * arranging them into a heap when heapmode is 0). */
KESTRIN_API void hpsolb_(const int* nheap, double* brkpt, int* brkvar, const int* heapmode);
/* The generalized Cauchy point along the projected steepest-descent path,
 * into gcp; refreshes varstat. */
KESTRIN_API void cauchy_(const int* n, const double* x, const double* l, const double* u,
                         const int* nbd, const double* g, int* brkvar, int* varstat, double* brkpt,
                         double* cdir, double* gcp, const int* m, const double* ymat,
                         const double* smat, const double* sty, const double* tfac,
                         const double* theta, const int* ncorr, const int* ioldest, double* pvec,
                         double* cvec, double* wrow, double* mvec, int* npiece,
                         const int* verbosity, const double* subgnorm, int* ierr,
                         const double* macheps);

/* Free set, reduced gradient, subspace step. */

/* The free variables at the Cauchy point, and those that entered or left the
 * free set since the last iteration. */
KESTRIN_API void freev_(const int* n, int* nfreev, int* freelist, int* nentv, int* lvstart,
                        int* chglist, const int* varstat, int* rebuildk, const int* updflag,
                        const int* hasbounds, const int* verbosity, const int* niter);
/* The reduced gradient of the model at the Cauchy point, into rgrad. */
KESTRIN_API void cmprlb_(const int* n, const int* m, const double* x, const double* g,
                         const double* smat, const double* ymat, const double* sty,
                         const double* tfac, const double* gcp, double* rgrad, double* cwork,
                         const int* freelist, const double* theta, const int* ncorr,
                         const int* ioldest, const int* nfreev, const int* hasbounds, int* ierr);
/* The subspace step: minimizes the model over the free variables from the
 * Cauchy point, then projects into the box. */
KESTRIN_API void subsm_(const int* n, const int* m, const int* nfreev, const int* freelist,
                        const double* l, const double* u, const int* nbd, double* gcp,
                        double* rgrad, double* gcpsave, const double* smat, const double* ymat,
                        const double* theta, const double* x, const double* g, const int* ncorr,
                        const int* ioldest, int* stepkind, double* wvec, const double* kmat,
                        const int* verbosity, int* ierr);

/* Line search: driver, step search, safeguarded step. */

/* Begins or continues a line search: returns with task 20 and a trial point
 * in x, or task 1 when the search has ended. */
KESTRIN_API void lnsrlb_(const int* n, const double* l, const double* u, const int* nbd, double* x,
                         const double* f, double* fprev, double* gd, double* gdstart,
                         const double* g, const double* dir, double* rbuf, double* xprev,
                         const double* gcp, double* steplen, double* dirnorm, double* dirsq,
                         double* stepnorm, double* steplimit, const int* niter, int* nlsevals,
                         int* iback, int* nevals, int* infocode, int* task, const int* allboxed,
                         const int* hasbounds, int* searchtask, int* searchint, double* searchreal);
/* The step search for sufficient decrease and curvature; searchint has 2
 * slots, searchreal 13. */
KESTRIN_API void dcsrch_(const double* f, const double* gd, double* steplen,
                         const double* decreasetol, const double* curvaturetol,
                         const double* widthtol, const double* minstep, const double* maxstep,
                         int* searchtask, int* searchint, double* searchreal);
/* One safeguarded cubic or quadratic step; updates the interval. */
KESTRIN_API void dcstep_(double* stepbest, double* fbest, double* gdbest, double* stepother,
                         double* fother, double* gdother, double* steptry, const double* ftry,
                         const double* gdtry, int* bracketed, const double* steplow,
                         const double* stephigh);

/* Reports. Arguments at positions the routine does not read may be NULL. */

/* The start report. */
KESTRIN_API void prn1lb_(const int* n, const int* m, const double* l, const double* u,
                         const double* x, const int* verbosity, const void* unused7,
                         const double* macheps);
/* The iteration report; stores the subspace step's three-letter word. */
KESTRIN_API void prn2lb_(const void* unused1, const void* unused2, const double* f,
                         const void* unused4, const int* verbosity, const void* unused6,
                         const int* niter, const void* unused8, const void* unused9,
                         const double* subgnorm, const void* unused11, char* word,
                         const int* stepkind, const int* iback, const void* unused15,
                         const double* stepnorm);
/* The end report. */
KESTRIN_API void prn3lb_(const int* n, const double* x, const double* f, const int* task,
                         const int* verbosity, const int* infocode, const void* unused7,
                         const void* unused8, const void* unused9, const void* unused10,
                         const void* unused11, const void* unused12, const void* unused13,
                         const void* unused14, const void* unused15, const void* unused16,
                         const void* unused17, const void* unused18, const void* unused19,
                         const int* k, const void* unused21, const void* unused22,
                         const void* unused23);

/* Dense kernels. */

/* Cholesky factor of a symmetric positive definite matrix, in place. */
KESTRIN_API void dpofa_(double* amat, const int* ldim, const int* nord, int* ierr);
/* Solves with a triangular matrix, the triangle and transposition chosen by
 * mode. */
KESTRIN_API void dtrsl_(const double* tmat, const int* ldim, const int* nord, double* rhs,
                        const int* mode, int* ierr);
/* Euclidean norm of vec(1), vec(1+istep), ... up to index nlast. It takes the
 * highest index to visit, not a count: it is not the BLAS routine of the same
 * name (see docs/c-abi.md). */
KESTRIN_API double dnrm2_(const int* nlast, const double* vec, const int* istep);

#ifdef __cplusplus
}
#endif

#endif /* KESTRIN_MODULE_H */
