/*
 * kestrin: limited-memory quasi-Newton minimization under simple bounds.
 *
 * The C ABI of the core library libkestrin: the entry routine kestrin_, its
 * form with a pool of threads (kestrin_threaded_, kestrin_pool_*), and the
 * constants of its interface. The entry has C linkage, takes every
 * argument by reference and returns nothing. Integers and logicals are 32-bit
 * `int` (0 false, nonzero true; the library writes 1). Vectors are indexed
 * from 1 in the documentation; matrices are column-major.
 *
 * The caller owns every array. For a problem of n variables and memory m:
 *   work    2*m*n + 11*m*m + 5*n + 8*m doubles
 *   iwork   3*n ints
 *   lstate  4 ints, istate 44 ints, dstate 29 doubles, searchtask 1 int.
 *
 * Output goes only through the host print routines intpr_ and dblepr_
 * (see kestrin_host.h), which this library leaves for the host to define.
 *
 * Which header goes with which library: libkestrin, the library a program
 * links (-lkestrin, pkg-config kestrin, CMake kestrin::kestrin), exports
 * what this header declares and nothing else, so that the short names of the
 * core's other routines (dnrm2_ of the BLAS, dpofa_ and dtrsl_ of LINPACK,
 * ...) never take over a program's calls. Those routines are exported by the
 * module kestrin.so, which a host loads with dlopen; kestrin_module.h
 * declares them.
 */
#ifndef KESTRIN_H
#define KESTRIN_H

#if defined(__GNUC__)
/* Marks a routine the library exports (default visibility). */
#define KESTRIN_API __attribute__((visibility("default")))
#else
#define KESTRIN_API
#endif

/* ---- Constants of the interface, for C and C++ (kestrin.inc for Fortran) ---- */

/* Task codes: `task` on entry to and return from kestrin_, and the step
 * search's `searchtask` (dcsrch_, lnsrlb_), which shares the code space. */
enum kestrin_task {
  KESTRIN_TASK_OUT_OF_RANGE = -999,     /* outside 1..26, or a call the saved-state check refused */
  KESTRIN_TASK_NEW_ITERATE = 1,         /* a new iterate in x */
  KESTRIN_TASK_START = 2,               /* set by the caller: start a run */
  KESTRIN_TASK_STEP_EVALUATE = 4,       /* step search: f and g wanted at the trial step */
  KESTRIN_TASK_SEARCH_FAILED = 5,       /* the line search failed; x, f, g restored */
  KESTRIN_TASK_STEP_CONVERGED = 6,      /* step search: both conditions hold */
  KESTRIN_TASK_CONV_PROJGRAD = 7,       /* converged: projected gradient <= gradtol */
  KESTRIN_TASK_CONV_REDUCTION = 8,      /* converged: relative reduction <= factr * 2^-52 */
  KESTRIN_TASK_ERR_DECREASE_TOL = 9,    /* step search: the sufficient-decrease tolerance < 0 */
  KESTRIN_TASK_ERR_CURVATURE_TOL = 10,  /* step search: the curvature tolerance < 0 */
  KESTRIN_TASK_ERR_ASCENT = 11,         /* step search: the initial slope is not negative */
  KESTRIN_TASK_ERR_BOUND_TYPE = 12,     /* refused: an nbd value outside 0..3 */
  KESTRIN_TASK_ERR_N = 13,              /* refused: n <= 0, m <= 0, or work beyond 32 bits */
  KESTRIN_TASK_ERR_INFEASIBLE = 14,     /* refused: l > u for a variable with both bounds */
  KESTRIN_TASK_ERR_STEP_ABOVE_MAX = 15, /* step search: the step > its largest value */
  KESTRIN_TASK_ERR_STEP_BELOW_MIN = 16, /* step search: the step < its least value */
  KESTRIN_TASK_ERR_STEP_LIMITS = 17,    /* step search: the largest step < the least */
  KESTRIN_TASK_ERR_MIN_STEP_NEGATIVE = 18, /* step search: the least step < 0 */
  KESTRIN_TASK_ERR_WIDTH_TOL = 19,         /* step search: the interval width tolerance < 0 */
  KESTRIN_TASK_EVAL_SEARCH = 20,      /* f and g wanted at x, a trial point of the line search */
  KESTRIN_TASK_EVAL_START = 21,       /* f and g wanted at x, the start of an iteration */
  KESTRIN_TASK_SEARCH_RESTART = 22,   /* internal: a failed search emptied the memory; restart */
  KESTRIN_TASK_WARN_ROUNDING = 23,    /* step search warning (the search ends): rounding errors */
  KESTRIN_TASK_WARN_STEP_AT_MAX = 24, /* step search warning: the step is at its largest value */
  KESTRIN_TASK_WARN_STEP_AT_MIN = 25, /* step search warning: the step is at its least value */
  KESTRIN_TASK_WARN_INTERVAL = 26     /* step search warning: the interval is below its width */
};

/* Information codes, istate slot KESTRIN_ISTATE_INFO. */
enum kestrin_info {
  KESTRIN_INFO_OK = 0,           /* nothing to report */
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
  KESTRIN_LSTATE_LENGTH = 4,  /* ints of lstate */
  KESTRIN_ISTATE_LENGTH = 44, /* ints of istate */
  KESTRIN_DSTATE_LENGTH = 29  /* doubles of dstate */
};

/* Length of work for n variables and memory m, as int arithmetic: for large
 * problems compute it in a wider type. */
#define KESTRIN_WORK_LENGTH(n, m) (2 * (m) * (n) + 11 * (m) * (m) + 5 * (n) + 8 * (m))
/* Length of iwork for n variables. */
#define KESTRIN_IWORK_LENGTH(n) (3 * (n))

/* istate slots a caller may read, numbered from 1 (in C: istate[slot - 1]). */
enum kestrin_istate_slot {
  KESTRIN_ISTATE_CAUCHY_SEGMENTS = 22,    /* segments explored by all Cauchy searches */
  KESTRIN_ISTATE_BACKTRACKS = 25,         /* evaluations of the current line search - 1 */
  KESTRIN_ISTATE_SKIPPED_UPDATES = 26,    /* pairs rejected by the curvature test */
  KESTRIN_ISTATE_OLDEST_PAIR = 27,        /* column of the oldest stored pair */
  KESTRIN_ISTATE_STORED_PAIRS = 28,       /* number of stored pairs */
  KESTRIN_ISTATE_NEWEST_PAIR = 29,        /* column of the newest stored pair */
  KESTRIN_ISTATE_ITERATIONS = 30,         /* completed iterations */
  KESTRIN_ISTATE_PAIRS_ADDED = 31,        /* pairs added since the start or the last reset */
  KESTRIN_ISTATE_LATEST_SEGMENTS = 33,    /* segments explored by the latest Cauchy search */
  KESTRIN_ISTATE_EVALUATIONS = 34,        /* evaluations of f and g */
  KESTRIN_ISTATE_INFO = 35,               /* information code (enum kestrin_info) */
  KESTRIN_ISTATE_SEARCH_EVALUATIONS = 36, /* evaluations asked by the current line search */
  KESTRIN_ISTATE_STEP_KIND = 37,          /* what the latest subspace step did */
  KESTRIN_ISTATE_FREE_COUNT = 38,         /* free variables at the Cauchy point */
  KESTRIN_ISTATE_ACTIVE_COUNT = 39,       /* active variables at the Cauchy point */
  KESTRIN_ISTATE_LEAVING_START = 40,      /* position in iwork's change list of the first
                                             variable that left the free set */
  KESTRIN_ISTATE_ENTERED_COUNT = 41,      /* variables that entered the free set */
  KESTRIN_ISTATE_SEARCH_BRACKETED = 43,   /* the step search has bracketed a step */
  KESTRIN_ISTATE_SEARCH_PHASE = 44        /* the step search's phase (enum kestrin_search_phase) */
};

/* The step search's phase in istate(44): it steers by the auxiliary function
 * f(s) - s * (sufficient-decrease slope) until a step with sufficient
 * decrease and a nonnegative derivative has been seen, then by f itself. */
enum kestrin_search_phase {
  KESTRIN_SEARCH_PHASE_AUXILIARY = 1, /* steering by the auxiliary function */
  KESTRIN_SEARCH_PHASE_DIRECT = 2     /* steering by f */
};

/* What the latest subspace step did, istate(37). */
enum kestrin_step_kind {
  KESTRIN_STEP_NONE = -1,   /* no subspace step in this iteration */
  KESTRIN_STEP_INSIDE = 0,  /* the Newton point of the free variables lies in the box */
  KESTRIN_STEP_ON_BOUND = 1 /* the projection into the box met a bound */
};

/* The logicals of lstate (0 false, 1 true). */
enum kestrin_lstate_slot {
  KESTRIN_LSTATE_PROJECTED = 1,  /* the start point had to be moved into the box */
  KESTRIN_LSTATE_HAS_BOUNDS = 2, /* at least one variable has a bound */
  KESTRIN_LSTATE_ALL_BOXED = 3,  /* every variable has both bounds */
  KESTRIN_LSTATE_PAIR_ADDED = 4  /* a correction pair was added in the latest iteration */
};

/* istate slots 1..16 hold the partition of work into its pieces, written by
 * a start call and the same for every run of that n and m (slot 1: m*n,
 * 2: m*m, 3: 4*m*m, 4..16: the first index in work of each piece). Two
 * pieces matter to a caller: while a line search asks for values, the point
 * and gradient where it began (the last iterate) are kept there, n doubles
 * each from the index in these slots. */
enum kestrin_layout_slot {
  KESTRIN_ISTATE_LAYOUT_FIRST = 1,     /* first slot of the layout */
  KESTRIN_ISTATE_SEARCH_GRADIENT = 12, /* first index in work of g at the search's start */
  KESTRIN_ISTATE_SEARCH_POINT = 14,    /* first index in work of x at the search's start */
  KESTRIN_ISTATE_LAYOUT_LAST = 16      /* last slot of the layout */
};

/* Status of each variable at the Cauchy point, iwork(n+1..2n): <= 0 free,
 * > 0 held at a bound. */
enum kestrin_var_status {
  KESTRIN_VSTAT_FREE_ZEROGRAD = -3, /* free, with a zero gradient entry */
  KESTRIN_VSTAT_UNBOUNDED = -1,     /* no bound */
  KESTRIN_VSTAT_FREE = 0,           /* free, between its bounds */
  KESTRIN_VSTAT_AT_LOWER = 1,       /* at its lower bound */
  KESTRIN_VSTAT_AT_UPPER = 2,       /* at its upper bound */
  KESTRIN_VSTAT_FIXED = 3           /* both bounds equal */
};

/* With verbosity above 100 the start report prints the leading min(n, 5)
 * entries of x, l and u: kestrin_ then reads that many entries of l and u
 * even where nbd says a variable has no bound, so both arrays need at least
 * that many. */
enum kestrin_report_length {
  KESTRIN_REPORT_LEADING = 5 /* entries of a vector the start report prints, at most */
};

/* dstate slots a caller may read, numbered from 1 (in C: dstate[slot - 1]). */
enum kestrin_dstate_slot {
  KESTRIN_DSTATE_RELATIVE_TOLERANCE = 3, /* factr times the machine epsilon */
  KESTRIN_DSTATE_DIRECTION_NORM = 4,     /* Euclidean norm of the search direction */
  KESTRIN_DSTATE_MACHEPS = 5,            /* the machine epsilon, 2^-52 */
  KESTRIN_DSTATE_PROJGRAD_NORM = 13,     /* infinity norm of the projected gradient */
  KESTRIN_DSTATE_STEP_LENGTH = 14,       /* step length of the latest line search */
  /* The step search's own doubles, dstate 17..29; while a line search goes
   * on, these describe it. */
  KESTRIN_DSTATE_SEARCH_FIRST = 17,          /* first of the step search's slots */
  KESTRIN_DSTATE_SEARCH_SLOPE0 = 17,         /* the directional derivative at step 0 */
  KESTRIN_DSTATE_SEARCH_DECREASE_SLOPE = 18, /* the sufficient-decrease line's slope */
  KESTRIN_DSTATE_SEARCH_BEST_SLOPE = 19,     /* the directional derivative at the best step */
  KESTRIN_DSTATE_SEARCH_F0 = 21,             /* f at step 0 */
  KESTRIN_DSTATE_SEARCH_BEST_F = 22,         /* f at the best step */
  KESTRIN_DSTATE_SEARCH_BEST_STEP = 24       /* the best step so far */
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
 * thread, with the same results). */
#define KESTRIN_POOL_MAX_THREADS 64

/* A pool of threads, opaque: created by kestrin_pool_create, lent to
 * kestrin_threaded_, released by kestrin_pool_destroy. */
typedef struct kestrin_pool kestrin_pool;

/* A pool of `threads` threads, the calling one included (1 to
 * KESTRIN_POOL_MAX_THREADS); NULL for a count out of range or when the system
 * refuses a thread. */
KESTRIN_API kestrin_pool* kestrin_pool_create(int threads);

/* Stops and joins the pool's workers and frees it; NULL does nothing. Not
 * while a call of kestrin_threaded_ uses the pool. */
KESTRIN_API void kestrin_pool_destroy(kestrin_pool* pool);

/* The pool's thread count, 1 for NULL. */
KESTRIN_API int kestrin_pool_threads(const kestrin_pool* pool);

/* kestrin_ with a pool (NULL: the same as kestrin_); every other argument as
 * kestrin_'s. */
KESTRIN_API void kestrin_threaded_(kestrin_pool* pool, const int* n, const int* m, double* x,
                                   const double* l, const double* u, const int* nbd, double* f,
                                   double* g, const double* factr, const double* gradtol,
                                   double* work, int* iwork, int* task, const int* verbosity,
                                   int* searchtask, int* lstate, int* istate, double* dstate);

#ifdef __cplusplus
}
#endif

#endif /* KESTRIN_H */
