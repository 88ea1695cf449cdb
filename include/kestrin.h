/*
 * kestrin: limited-memory quasi-Newton minimization under simple bounds.
 *
 * The C ABI of the core library. Every routine has C linkage, takes every
 * argument by reference and returns nothing (except dnrm2_). Integers and
 * logicals are 32-bit `int` (0 false, nonzero true; the library writes 1).
 * Vectors are indexed from 1 in the documentation; matrices are column-major.
 *
 * The caller owns every array. For a problem of n variables and memory m:
 *   work    2*m*n + 11*m*m + 5*n + 8*m doubles
 *   iwork   3*n ints
 *   lstate  4 ints, istate 44 ints, dstate 29 doubles, searchtask 1 int.
 *
 * Output goes only through the host print routines intpr_ and dblepr_
 * (see kestrin_host.h), which this library leaves for the host to define.
 *
 * Which library defines what: libkestrin, the library a program links,
 * exports kestrin_ alone, so that its routines' short names (dnrm2_ of the
 * BLAS, dpofa_ and dtrsl_ of LINPACK, ...) never take over a program's calls.
 * The module kestrin.so, which a host loads with dlopen, exports every routine
 * declared here; a host calls them through dlsym on the module's handle.
 */
#ifndef KESTRIN_H
#define KESTRIN_H

#if defined(__GNUC__)
#define KESTRIN_API __attribute__((visibility("default")))
#else
#define KESTRIN_API
#endif

/* ---- Constants of the interface, for C and C++ (kestrin.inc for Fortran) ---- */

/* Task codes: `task` on entry to and return from kestrin_, and the step
 * search's `searchtask` (dcsrch_, lnsrlb_), which shares the code space. */
enum kestrin_task {
  KESTRIN_TASK_OUT_OF_RANGE = -999, /* outside 1..26, or a call the saved-state check refused */
  KESTRIN_TASK_NEW_ITERATE = 1,     /* a new iterate in x */
  KESTRIN_TASK_START = 2,           /* set by the caller: start a run */
  KESTRIN_TASK_STEP_EVALUATE = 4,   /* step search: f and g wanted at the trial step */
  KESTRIN_TASK_SEARCH_FAILED = 5,   /* the line search failed; x, f, g restored */
  KESTRIN_TASK_STEP_CONVERGED = 6,  /* step search: both conditions hold */
  KESTRIN_TASK_CONV_PROJGRAD = 7,   /* converged: projected gradient <= gradtol */
  KESTRIN_TASK_CONV_REDUCTION = 8,  /* converged: relative reduction <= factr * 2^-52 */
  KESTRIN_TASK_ERR_DECREASE_TOL = 9,
  KESTRIN_TASK_ERR_CURVATURE_TOL = 10,
  KESTRIN_TASK_ERR_ASCENT = 11,
  KESTRIN_TASK_ERR_BOUND_TYPE = 12, /* refused: an nbd value outside 0..3 */
  KESTRIN_TASK_ERR_N = 13,          /* refused: n <= 0, m <= 0, or work beyond 32 bits */
  KESTRIN_TASK_ERR_INFEASIBLE = 14, /* refused: l > u for a variable with both bounds */
  KESTRIN_TASK_ERR_STEP_ABOVE_MAX = 15,
  KESTRIN_TASK_ERR_STEP_BELOW_MIN = 16,
  KESTRIN_TASK_ERR_STEP_LIMITS = 17,
  KESTRIN_TASK_ERR_MIN_STEP_NEGATIVE = 18,
  KESTRIN_TASK_ERR_WIDTH_TOL = 19,
  KESTRIN_TASK_EVAL_SEARCH = 20, /* f and g wanted at x, a trial point of the line search */
  KESTRIN_TASK_EVAL_START = 21,  /* f and g wanted at x, the start of an iteration */
  KESTRIN_TASK_SEARCH_RESTART = 22,
  KESTRIN_TASK_WARN_ROUNDING = 23, /* step search warnings: the search ends there */
  KESTRIN_TASK_WARN_STEP_AT_MAX = 24,
  KESTRIN_TASK_WARN_STEP_AT_MIN = 25,
  KESTRIN_TASK_WARN_INTERVAL = 26
};

/* Information codes, istate slot KESTRIN_ISTATE_INFO. */
enum kestrin_info {
  KESTRIN_INFO_OK = 0,
  KESTRIN_INFO_KMAT_FIRST = -1,  /* the reduced-space matrix: first factor not positive definite */
  KESTRIN_INFO_KMAT_SECOND = -2, /* ... second factor not positive definite */
  KESTRIN_INFO_TFAC = -3,        /* the middle matrix's factor not positive definite */
  KESTRIN_INFO_ASCENT = -4,      /* the directional derivative is not negative */
  KESTRIN_INFO_LONG_SEARCH = -5, /* warning: more than 10 evaluations in the last line search */
  KESTRIN_INFO_BOUND_TYPE = -6,  /* an nbd value outside 0..3 */
  KESTRIN_INFO_INFEASIBLE = -7,  /* l > u */
  KESTRIN_INFO_SINGULAR = -8,    /* a triangular solve met a zero pivot */
  KESTRIN_INFO_SEARCH_LIMIT = -9 /* the line search found no acceptable point (or a NaN one) */
};

/* Bound types, one nbd value per variable. */
enum kestrin_bound_type {
  KESTRIN_NBD_NONE = 0,  /* no bound */
  KESTRIN_NBD_LOWER = 1, /* lower bound only */
  KESTRIN_NBD_BOTH = 2,  /* lower and upper bound */
  KESTRIN_NBD_UPPER = 3  /* upper bound only */
};

/* Lengths of the saved-state arrays. */
enum kestrin_state_length {
  KESTRIN_LSTATE_LENGTH = 4,
  KESTRIN_ISTATE_LENGTH = 44,
  KESTRIN_DSTATE_LENGTH = 29
};

/* Lengths of the workspaces for n variables and memory m, as int arithmetic:
 * for large problems compute them in a wider type. */
#define KESTRIN_WORK_LENGTH(n, m) (2 * (m) * (n) + 11 * (m) * (m) + 5 * (n) + 8 * (m))
#define KESTRIN_IWORK_LENGTH(n) (3 * (n))

/* istate slots a caller may read, numbered from 1 (in C: istate[slot - 1]). */
enum kestrin_istate_slot {
  KESTRIN_ISTATE_CAUCHY_SEGMENTS = 22,    /* segments explored by all Cauchy searches */
  KESTRIN_ISTATE_SKIPPED_UPDATES = 26,    /* pairs rejected by the curvature test */
  KESTRIN_ISTATE_OLDEST_PAIR = 27,        /* column of the oldest stored pair */
  KESTRIN_ISTATE_STORED_PAIRS = 28,       /* number of stored pairs */
  KESTRIN_ISTATE_NEWEST_PAIR = 29,        /* column of the newest stored pair */
  KESTRIN_ISTATE_ITERATIONS = 30,         /* completed iterations */
  KESTRIN_ISTATE_LATEST_SEGMENTS = 33,    /* segments explored by the latest Cauchy search */
  KESTRIN_ISTATE_EVALUATIONS = 34,        /* evaluations of f and g */
  KESTRIN_ISTATE_INFO = 35,               /* information code (enum kestrin_info) */
  KESTRIN_ISTATE_SEARCH_EVALUATIONS = 36, /* evaluations asked by the current line search */
  KESTRIN_ISTATE_FREE_COUNT = 38,         /* free variables at the Cauchy point */
  KESTRIN_ISTATE_ACTIVE_COUNT = 39        /* active variables at the Cauchy point */
};

/* dstate slots a caller may read, numbered from 1 (in C: dstate[slot - 1]). */
enum kestrin_dstate_slot {
  KESTRIN_DSTATE_DIRECTION_NORM = 4, /* Euclidean norm of the search direction */
  KESTRIN_DSTATE_PROJGRAD_NORM = 13, /* infinity norm of the projected gradient */
  KESTRIN_DSTATE_STEP_LENGTH = 14    /* step length of the latest line search */
};

#ifdef __cplusplus
extern "C" {
#endif

/* Entry routine: one call per step of the reverse-communication protocol. */
KESTRIN_API void kestrin_(const int* n, const int* m, double* x, const double* l, const double* u,
                          const int* nbd, double* f, double* g, const double* factr,
                          const double* gradtol, double* work, int* iwork, int* task,
                          const int* verbosity, int* searchtask, int* lstate, int* istate,
                          double* dstate);

/* Threads for the n-sized passes, on request only: kestrin_ starts none.
 * A caller who wants them creates a pool once, with its thread count (the
 * calling thread included, 1 to KESTRIN_POOL_MAX_THREADS), passes it to
 * kestrin_threaded_ with each call and destroys it after the run (or keeps it
 * for the next one). The core borrows the pool for the length of one call;
 * between calls the workers sleep, so the objective may use every core. Every
 * result is the same, bit for bit, with any thread count and with kestrin_.
 * A pool serves one call at a time: runs in several threads at once want a
 * pool each (a call that finds the pool in use by another runs on its own
 * thread, with the same results). kestrin_pool_create returns NULL for a count out of range or
 * when the system refuses a thread. */
#define KESTRIN_POOL_MAX_THREADS 64
typedef struct kestrin_pool kestrin_pool;
KESTRIN_API kestrin_pool* kestrin_pool_create(int threads);
KESTRIN_API void kestrin_pool_destroy(kestrin_pool* pool);
KESTRIN_API int kestrin_pool_threads(const kestrin_pool* pool); /* 1 for NULL */

/* kestrin_ with a pool (NULL: the same as kestrin_); every other argument as
 * kestrin_'s. */
KESTRIN_API void kestrin_threaded_(kestrin_pool* pool, const int* n, const int* m, double* x,
                                   const double* l, const double* u, const int* nbd, double* f,
                                   double* g, const double* factr, const double* gradtol,
                                   double* work, int* iwork, int* task, const int* verbosity,
                                   int* searchtask, int* lstate, int* istate, double* dstate);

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
KESTRIN_API void errclb_(const int* n, const int* m, const double* factr, const double* l,
                         const double* u, const int* nbd, int* task, int* infocode, int* k);
KESTRIN_API void active_(const int* n, const double* l, const double* u, const int* nbd, double* x,
                         int* varstat, const int* verbosity, int* projected, int* hasbounds,
                         int* allboxed);
KESTRIN_API void projgr_(const int* n, const double* l, const double* u, const int* nbd,
                         const double* x, const double* g, double* subgnorm);

/* Correction storage, middle matrix, reduced-space matrix. */
KESTRIN_API void matupd_(const int* n, const int* m, double* smat, double* ymat, double* sty,
                         double* sts, const double* snew, const double* ynew, int* inewest,
                         const int* nupdt, int* ncorr, int* ioldest, double* theta,
                         const double* yty, const double* ys, const double* steplen,
                         const double* dirsq);
KESTRIN_API void formt_(const int* m, double* tfac, const double* sty, const double* sts,
                        const int* ncorr, const double* theta, int* ierr);
KESTRIN_API void bmv_(const int* m, const double* sty, const double* tfac, const int* ncorr,
                      const double* vin, double* prod, int* ierr);
KESTRIN_API void formk_(const int* n, const int* nfreev, const int* freelist, const int* nentv,
                        const int* lvstart, const int* chglist, const int* nupdt,
                        const int* updflag, double* kmat, double* kparts, const int* m,
                        const double* smat, const double* ymat, const double* sty,
                        const double* theta, const int* ncorr, const int* ioldest, int* ierr);

/* Breakpoint heap and generalized Cauchy point. */
KESTRIN_API void hpsolb_(const int* nheap, double* brkpt, int* brkvar, const int* heapmode);
KESTRIN_API void cauchy_(const int* n, const double* x, const double* l, const double* u,
                         const int* nbd, const double* g, int* brkvar, int* varstat, double* brkpt,
                         double* cdir, double* gcp, const int* m, const double* ymat,
                         const double* smat, const double* sty, const double* tfac,
                         const double* theta, const int* ncorr, const int* ioldest, double* pvec,
                         double* cvec, double* wrow, double* mvec, int* npiece,
                         const int* verbosity, const double* subgnorm, int* ierr,
                         const double* macheps);

/* Free set, reduced gradient, subspace step. */
KESTRIN_API void freev_(const int* n, int* nfreev, int* freelist, int* nentv, int* lvstart,
                        int* chglist, const int* varstat, int* rebuildk, const int* updflag,
                        const int* hasbounds, const int* verbosity, const int* niter);
KESTRIN_API void cmprlb_(const int* n, const int* m, const double* x, const double* g,
                         const double* smat, const double* ymat, const double* sty,
                         const double* tfac, const double* gcp, double* rgrad, double* cwork,
                         const int* freelist, const double* theta, const int* ncorr,
                         const int* ioldest, const int* nfreev, const int* hasbounds, int* ierr);
KESTRIN_API void subsm_(const int* n, const int* m, const int* nfreev, const int* freelist,
                        const double* l, const double* u, const int* nbd, double* gcp,
                        double* rgrad, double* gcpsave, const double* smat, const double* ymat,
                        const double* theta, const double* x, const double* g, const int* ncorr,
                        const int* ioldest, int* stepkind, double* wvec, const double* kmat,
                        const int* verbosity, int* ierr);

/* Line search: driver, step search, safeguarded step. */
KESTRIN_API void lnsrlb_(const int* n, const double* l, const double* u, const int* nbd, double* x,
                         const double* f, double* fprev, double* gd, double* gdstart,
                         const double* g, const double* dir, double* rbuf, double* xprev,
                         const double* gcp, double* steplen, double* dirnorm, double* dirsq,
                         double* stepnorm, double* steplimit, const int* niter, int* nlsevals,
                         int* iback, int* nevals, int* infocode, int* task, const int* allboxed,
                         const int* hasbounds, int* searchtask, int* searchint, double* searchreal);
KESTRIN_API void dcsrch_(const double* f, const double* gd, double* steplen,
                         const double* decreasetol, const double* curvaturetol,
                         const double* widthtol, const double* minstep, const double* maxstep,
                         int* searchtask, int* searchint, double* searchreal);
KESTRIN_API void dcstep_(double* stepbest, double* fbest, double* gdbest, double* stepother,
                         double* fother, double* gdother, double* steptry, const double* ftry,
                         const double* gdtry, int* bracketed, const double* steplow,
                         const double* stephigh);

/* Reports. Arguments at positions the routine does not read may be NULL. */
KESTRIN_API void prn1lb_(const int* n, const int* m, const double* l, const double* u,
                         const double* x, const int* verbosity, const void* unused7,
                         const double* macheps);
KESTRIN_API void prn2lb_(const void* unused1, const void* unused2, const double* f,
                         const void* unused4, const int* verbosity, const void* unused6,
                         const int* niter, const void* unused8, const void* unused9,
                         const double* subgnorm, const void* unused11, char* word,
                         const int* stepkind, const int* iback, const void* unused15,
                         const double* stepnorm);
KESTRIN_API void prn3lb_(const int* n, const double* x, const double* f, const int* task,
                         const int* verbosity, const int* infocode, const void* unused7,
                         const void* unused8, const void* unused9, const void* unused10,
                         const void* unused11, const void* unused12, const void* unused13,
                         const void* unused14, const void* unused15, const void* unused16,
                         const void* unused17, const void* unused18, const void* unused19,
                         const int* k, const void* unused21, const void* unused22,
                         const void* unused23);

/* Dense kernels. dnrm2_ takes the highest index to visit, not a count: it is
 * not the BLAS routine of the same name (see the README). */
KESTRIN_API void dpofa_(double* amat, const int* ldim, const int* nord, int* ierr);
KESTRIN_API void dtrsl_(const double* tmat, const int* ldim, const int* nord, double* rhs,
                        const int* mode, int* ierr);
KESTRIN_API double dnrm2_(const int* nlast, const double* vec, const int* istep);

#ifdef __cplusplus
}
#endif

#endif /* KESTRIN_H */
