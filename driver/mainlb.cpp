// mainlb_: the main iteration. Each call restores the saved state, resumes
// where the incoming task code says, runs until it needs function values from
// the caller or the run ends, and writes the state back.
//
// One iteration: generalized Cauchy point, free set at that point, subspace
// step over the free variables when pairs are stored, line search along
// gcp - x; on the following call the termination tests and the correction
// update.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "base/box.hpp"
#include "base/codes.hpp"
#include "base/minmax.hpp"
#include "base/views.hpp"
#include "cauchy/cauchy.hpp"
#include "driver/checks.hpp"
#include "driver/main_iteration.hpp"
#include "driver/state.hpp"
#include "kernels/level1.hpp"
#include "kestrin_module.h"
#include "linesearch/linesearch.hpp"
#include "lmatrix/lmatrix.hpp"
#include "lmatrix/pairs.hpp"
#include "parallel/pool.hpp"
#include "parallel/split.hpp"
#include "report/print.hpp"
#include "report/report.hpp"
#include "subspace/subspace.hpp"

namespace kestrin {
namespace {

// 2^-52, the spacing of doubles at 1.
constexpr double kMachEps = 2.220446049250313e-16;
// A line search that reaches this many back-tracks has failed.
constexpr int kMaxBacktracks = 20;
// A reduction-test ending after this many back-tracks carries a warning.
constexpr int kLongSearch = 10;

// Print levels of the main iteration's own messages.
constexpr int kLevelProgress = 1;    // first "At iterate", update and restart notes
constexpr int kLevelIteration = 99;  // "ITERATION "

constexpr std::string_view kRefresh = "   refresh the lbfgs memory and restart the iteration.";
constexpr std::string_view kSingular = " Singular triangular system detected;";  // every level
constexpr std::string_view kFormkNotPd =
    " Nonpositive definiteness in Cholesky factorization in formk;";
constexpr std::string_view kFormtNotPd =
    " Nonpositive definiteness in Cholesky factorization in formt;";
constexpr std::string_view kBadDirection = " Bad direction in the line search;";

// The pieces of the caller's workspaces.
struct Workspace {
  DMat smat, ymat;                      // n x m
  DMat sty, sts, tfac;                  // m x m
  DMat kmat, kparts;                    // 2m x 2m
  DVec gcp, rbuf, dir, xprev, gcpsave;  // n
  DVec wbuf;                            // 8m
  IVec freelist, varstat, chglist;      // n
};

// What the phases of an iteration work in, named once. Most of it is
// borrowed: pieces that hold nothing the phase needs while it runs and are
// rewritten before they are read as themselves.
struct PhaseWork {
  // brkvar in chglist (rewritten by the free-set bookkeeping), brkpt in
  // xprev (by the line search's start), the path's direction in dir (by the
  // search direction), pvec, cvec, wrow and mvec in the four 2m-blocks of
  // wbuf.
  CauchyWork cauchy;
  // The reduced gradient and the step in rbuf (rewritten by the line
  // search's start), cvec where the Cauchy search leaves it, M*cvec and then
  // W'Z r in wbuf's first block.
  SubspaceWork subspace;
};

PhaseWork phase_work(const Workspace& w) {
  const int len = w.wbuf.size() / 4;  // 2m
  const DVec pvec = w.wbuf.segment(1, len);
  const DVec cvec = w.wbuf.segment(len + 1, len);
  const DVec wrow = w.wbuf.segment(2 * len + 1, len);
  const DVec mvec = w.wbuf.segment(3 * len + 1, len);
  return PhaseWork{CauchyWork{w.chglist, w.xprev, w.dir, pvec, cvec, wrow, mvec},
                   SubspaceWork{w.kmat, w.kparts, w.rbuf, w.gcpsave, cvec, pvec, w.dir}};
}

// An extent of a workspace piece, clamped to 0 .. INT_MAX.
int piece_extent(std::int64_t extent) {
  if (extent < 0) return 0;
  return extent > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                  : static_cast<int>(extent);
}

class MainIteration {
 public:
  MainIteration(int n, int m, DVec x, const BoxView& box, double& f, DVec g, double factr,
                double gradtol, const Workspace& w, int& task, int verbosity, int& searchtask,
                int* lstate, int* istate, double* dstate, parallel::Pool* pool)
      : n_(n),
        m_(m),
        x_(x),
        box_(box),
        f_(f),
        g_(g),
        factr_(factr),
        gradtol_(gradtol),
        w_(w),
        phase_(phase_work(w)),
        task_(task),
        verbosity_(verbosity),
        searchtask_(searchtask),
        lstate_(lstate),
        istate_(istate),
        dstate_(dstate),
        searchint_(istate + (kSearchIntFirstSlot - kMainIstateFirstSlot), kSearchIntSize),
        searchreal_(dstate + (kSearchRealFirstSlot - 1), kSearchRealSize),
        pool_(pool) {}

  void run() {
    if (task_ == TASK_START) {
      start();
      return;
    }
    s_.load_from(lstate_, istate_, dstate_);
    switch (task_) {
      case TASK_EVAL_SEARCH:
        iterate(Resume::kContinueSearch);
        break;
      case TASK_NEW_ITERATE:
        new_iterate_accepted();
        break;
      case TASK_EVAL_START:
        first_values();
        break;
      default:
        // A code without its own handling: ask for f and g at the current x,
        // which re-enters the loop at its top with the stored pairs kept.
        task_ = TASK_EVAL_START;
        save();
    }
  }

 private:
  enum class Resume { kTop, kContinueSearch };

  // A start call: check the input, report the problem, project x into the
  // box and ask for f and g there.
  void start() {
    s_ = SavedState{};
    s_.macheps = kMachEps;
    s_.nfreev = n_;
    int k = 0;
    check_input(n_, m_, factr_, box_, task_, s_.infocode, k);
    if (is_error(task_)) {
      // The run never began: nothing of the saved state is written.
      report_end(n_, x_, f_, task_, verbosity_, s_.infocode, k);
      return;
    }
    report_start(n_, m_, box_.l, box_.u, x_, verbosity_, s_.macheps);
    s_.reltol = factr_ * kMachEps;
    const StartFlags flags = project_start(box_, x_, w_.varstat, verbosity_);
    // Every variable counts as free until the first Cauchy search (nfreev =
    // n): the list says so, so that a free-set comparison can never index
    // with a value the run did not write.
    for (int i = 1; i <= n_; ++i) w_.freelist(i) = i;
    s_.projected = flags.projected;
    s_.hasbounds = flags.hasbounds;
    s_.allboxed = flags.allboxed;
    task_ = TASK_EVAL_START;
    save();
  }

  // The first f and g of the run: done at a stationary point, else the first
  // iteration.
  void first_values() {
    s_.nevals = 1;
    s_.subgnorm = projected_gradient_norm(box_, x_, g_, pool_);
    if (verbosity_ >= kLevelProgress) {
      print::integer("At iterate", s_.niter);
      print::real(" f=", f_);
      print::real(" |proj g|= ", s_.subgnorm);
    }
    if (s_.subgnorm <= gradtol_) {
      task_ = TASK_CONV_PROJGRAD;
      end_run();
      return;
    }
    iterate(Resume::kTop);
  }

  // The caller has taken note of the new iterate: the termination tests on
  // the projected gradient and on the reduction of f, then the correction
  // update and the next iteration.
  void new_iterate_accepted() {
    if (s_.subgnorm <= gradtol_) {
      task_ = TASK_CONV_PROJGRAD;
      end_run();
      return;
    }
    const double scale =
        max_ignoring_nan(max_ignoring_nan(std::fabs(s_.fprev), std::fabs(f_)), 1.0);
    if (s_.fprev - f_ <= s_.reltol * scale) {
      task_ = TASK_CONV_REDUCTION;
      if (s_.iback >= kLongSearch) s_.infocode = INFO_LONG_SEARCH;
      end_run();
      return;
    }
    update_correction_pairs();
    iterate(Resume::kTop);
  }

  // The correction update: the new pair s = steplen * dir, y = g - g(start of
  // search), formed as it is stored, unless its curvature y's is not safely
  // positive; then the middle matrix is formed and factored again.
  void update_correction_pairs() {
    double ys = 0.0;
    double curv = 0.0;
    if (s_.steplen == 1.0) {
      ys = s_.gd - s_.gdstart;
      curv = -s_.gdstart;
    } else {
      ys = (s_.gd - s_.gdstart) * s_.steplen;
      curv = -(s_.gdstart * s_.steplen);
    }
    // A NaN ys does not skip.
    if (ys <= s_.macheps * curv) {
      ++s_.nskipped;
      s_.updflag = false;
      if (verbosity_ >= kLevelProgress) {
        print::real(" ys =", ys);
        print::real(" BFGS update skipped for +gs=", curv);
      }
      return;
    }
    ++s_.nupdt;
    s_.updflag = true;
    // Without bounds every variable is free: the update also sums the new
    // pair's terms of K for this iteration (kept in new_pair_sums_).
    add_correction_pair(w_.smat, w_.ymat, w_.sty, w_.sts, NewPair{w_.dir, s_.steplen, g_, w_.rbuf},
                        s_.inewest, s_.nupdt, s_.ncorr, s_.ioldest, s_.theta, ys, s_.dirsq,
                        s_.hasbounds ? nullptr : &new_pair_sums_);
    s_.infocode = factor_middle_matrix(w_.tfac, w_.sty, w_.sts, s_.ncorr, s_.theta);
    if (s_.infocode != INFO_OK) {
      if (verbosity_ >= kLevelProgress) refresh_note(kFormtNotPd);
      reset_memory();
    }
  }

  // Iterations until the caller must evaluate or the run ends: the search
  // direction (at the top, or again after a failure emptied the memory), then
  // the line search along it, resumed with the caller's f and g.
  void iterate(Resume resume) {
    bool at_top = resume == Resume::kTop;
    for (;;) {
      if (at_top && !search_direction()) continue;  // memory was emptied: start again
      at_top = true;

      // One step of the line search: a trial point to evaluate, the search
      // ended at a new iterate, or a failure.

      double stepnorm = 0.0;
      LineSearchState ls{s_.fprev, s_.gd,        s_.gdstart,  s_.steplen, s_.dirnorm, s_.dirsq,
                         stepnorm, s_.steplimit, s_.nlsevals, s_.iback,   s_.nevals,  s_.infocode,
                         task_,    searchtask_,  searchint_,  searchreal_};
      line_search(box_, x_, f_, g_, w_.dir, w_.rbuf, w_.xprev, w_.gcp, s_.niter, s_.allboxed,
                  s_.hasbounds, ls, pool_);

      if (s_.infocode != INFO_OK || s_.iback >= kMaxBacktracks) {
        if (!line_search_failed()) return;
        continue;
      }
      if (task_ == TASK_EVAL_SEARCH) {
        save();
        return;
      }
      // A new iterate: count and report it; the caller takes note of it.
      ++s_.niter;
      s_.subgnorm = projected_gradient_norm(box_, x_, g_, pool_);
      report_iteration(verbosity_, s_.iback, stepnorm, s_.niter, f_, s_.subgnorm);
      save();
      return;
    }
  }

  // The search direction in dir: the Cauchy point, the free set there, and
  // the subspace step over the free variables when pairs are stored. Returns
  // false when a failure emptied the memory and the iteration must start
  // again at its top.
  bool search_direction() {
    if (verbosity_ >= kLevelIteration) print::integer("ITERATION ", s_.niter + 1);
    s_.stepkind = STEP_NONE;
    const PairStore pairs = pair_store();
    bool rebuildk = false;
    if (!s_.hasbounds && s_.ncorr > 0) {
      // Without bounds the Cauchy point is x itself once pairs exist (the
      // subspace phase places it in gcp); the free lists of the previous
      // iteration stand.
      rebuildk = s_.updflag;
      s_.npiece = 0;
    } else if (!cauchy_point_and_free_set(pairs, rebuildk)) {
      refresh_note(kSingular);
      reset_memory();
      return false;
    }

    FreeSetChange sets{s_.nfreev, w_.freelist, s_.nentv, s_.lvstart, w_.chglist};
    if (!s_.hasbounds) {
      // Without bounds no variable ever enters or leaves the free set. The
      // saved lists say so once the bookkeeping has run; before that (a run
      // that stored pairs without any Cauchy search, which only misuse of
      // the protocol can bring about) they still hold their start values,
      // which are no positions in chglist.
      sets.nentv = 0;
      sets.lvstart = n_ + 1;
    }
    if (s_.ncorr == 0) {
      // No pairs: the search direction leads to the Cauchy point.
      direction_to_cauchy_point();
      return true;
    }
    switch (subspace_minimization(box_, sets, s_.nupdt, s_.updflag, rebuildk, pairs, x_, g_, w_.gcp,
                                  phase_.subspace, s_.hasbounds, s_.stepkind, verbosity_,
                                  s_.infocode, pool_)) {
      case SubspaceOutcome::kStepped:
        return true;
      case SubspaceOutcome::kReducedMatrixFailed:
        if (verbosity_ >= kLevelProgress) refresh_note(kFormkNotPd);
        break;
      case SubspaceOutcome::kSingular:
        refresh_note(kSingular);
        break;
    }
    reset_memory();
    return false;
  }

  // The generalized Cauchy point in gcp, then the free set at it and its
  // change since the last iteration. rebuildk: K must follow that change.
  // False when the search's middle-matrix product was singular.
  bool cauchy_point_and_free_set(const PairStore& pairs, bool& rebuildk) {
    cauchy_search(box_, x_, g_, w_.varstat, w_.gcp, pairs, phase_.cauchy, s_.npiece, verbosity_,
                  s_.subgnorm, s_.infocode, s_.macheps, pool_);
    if (s_.infocode != INFO_OK) return false;
    // A statistic only: after 2^31 segments it wraps around (defined).
    s_.nsegtot =
        static_cast<int>(static_cast<unsigned>(s_.nsegtot) + static_cast<unsigned>(s_.npiece));
    rebuildk = to_bool(update_free_set(n_, s_.nfreev, w_.freelist, s_.nentv, s_.lvstart, w_.chglist,
                                       w_.varstat, to_logical(s_.updflag), s_.hasbounds, verbosity_,
                                       s_.niter));
    s_.nactive = n_ - s_.nfreev;
    return true;
  }

  // A failed line search: restore the iterate where it began. Returns true
  // when the iteration restarts with an emptied memory, false when the run
  // ended.
  bool line_search_failed() {
    level1::copy(n_, w_.xprev.data(), x_.data());
    level1::copy(n_, w_.rbuf.data(), g_.data());
    f_ = s_.fprev;
    if (s_.ncorr == 0) {
      if (s_.infocode == INFO_OK) {
        // The search ran out of back-tracks: withdraw the request just made.
        s_.infocode = INFO_SEARCH_LIMIT;
        --s_.nevals;
        --s_.nlsevals;
        --s_.iback;
      }
      task_ = TASK_SEARCH_FAILED;
      ++s_.niter;
      end_run();
      return false;
    }
    if (verbosity_ >= kLevelProgress) refresh_note(kBadDirection);
    if (s_.infocode == INFO_OK) --s_.nevals;
    reset_memory();
    task_ = TASK_SEARCH_RESTART;
    return true;
  }

  // dir = gcp - x, elementwise over fixed ranges.
  void direction_to_cauchy_point() {
    const int parts = parallel::part_count(pool_, n_);
    parallel::for_ranges(pool_, n_, parts, [&](int, parallel::Range r) {
      for (int i = r.first; i <= r.last; ++i) w_.dir(i) = w_.gcp(i) - x_(i);
    });
  }

  // Empty the correction memory; the counters of the run stay.
  void reset_memory() {
    s_.infocode = INFO_OK;
    s_.ncorr = 0;
    s_.ioldest = 1;
    s_.theta = 1.0;
    s_.nupdt = 0;
    s_.updflag = false;
  }

  void refresh_note(std::string_view reason) {
    print::label(reason);
    print::label(kRefresh);
  }

  // The run ends, converged or with a failed search: the final report and
  // the saved state.
  void end_run() {
    report_end(n_, x_, f_, task_, verbosity_, s_.infocode, 0);
    save();
  }

  void save() { s_.store(lstate_, istate_, dstate_); }

  PairStore pair_store() const {
    return PairStore{n_,      m_,       w_.smat,  w_.ymat,    w_.sty,
                     w_.tfac, s_.theta, s_.ncorr, s_.ioldest, &new_pair_sums_};
  }

  const int n_;
  const int m_;
  DVec x_;
  const BoxView box_;
  double& f_;
  DVec g_;
  const double factr_;
  const double gradtol_;
  const Workspace& w_;  // mainlb_'s, which outlives the iteration object
  const PhaseWork phase_;
  int& task_;
  const int verbosity_;
  int& searchtask_;
  int* lstate_;
  int* istate_;
  double* dstate_;
  IVec searchint_;
  DVec searchreal_;
  SavedState s_;
  // What this call's correction update summed for the subspace phase.
  NewPairSums new_pair_sums_;
  // Borrowed for this call; null: every pass on the calling thread.
  parallel::Pool* const pool_;
};

}  // namespace
}  // namespace kestrin

namespace kestrin {

void main_iteration(const int* n, const int* m, double* x, const double* l, const double* u,
                    const int* nbd, double* f, double* g, const double* factr,
                    const double* gradtol, double* smat, double* ymat, double* sty, double* sts,
                    double* tfac, double* kmat, double* kparts, double* gcp, double* rbuf,
                    double* dir, double* xprev, double* gcpsave, double* wbuf, int* freelist,
                    int* varstat, int* chglist, int* task, const int* verbosity, int* searchtask,
                    int* lstate, int* istate, double* dstate, parallel::Pool* pool) {
  const int nv = *n;
  const int mm = *m;
  // The pieces' extents, formed without overflow: a start call with n or m
  // below 1 is refused before any piece is used, and a layout that fits in
  // 32 bits keeps every extent exact.
  const int m1 = piece_extent(mm);
  const int m2 = piece_extent(2 * static_cast<std::int64_t>(mm));
  const int m8 = piece_extent(8 * static_cast<std::int64_t>(mm));
  const Workspace w{DMat(smat, nv, nv, m1),   DMat(ymat, nv, nv, m1),
                    DMat(sty, m1, m1, m1),    DMat(sts, m1, m1, m1),
                    DMat(tfac, m1, m1, m1),   DMat(kmat, m2, m2, m2),
                    DMat(kparts, m2, m2, m2), DVec(gcp, nv),
                    DVec(rbuf, nv),           DVec(dir, nv),
                    DVec(xprev, nv),          DVec(gcpsave, nv),
                    DVec(wbuf, m8),           IVec(freelist, nv),
                    IVec(varstat, nv),        IVec(chglist, nv)};
  MainIteration it(nv, mm, DVec(x, nv), BoxView::from_abi(nv, l, u, nbd), *f, DVec(g, nv), *factr,
                   *gradtol, w, *task, *verbosity, *searchtask, lstate, istate, dstate, pool);
  it.run();
}

}  // namespace kestrin

extern "C" void mainlb_(const int* n, const int* m, double* x, const double* l, const double* u,
                        const int* nbd, double* f, double* g, const double* factr,
                        const double* gradtol, double* smat, double* ymat, double* sty, double* sts,
                        double* tfac, double* kmat, double* kparts, double* gcp, double* rbuf,
                        double* dir, double* xprev, double* gcpsave, double* wbuf, int* freelist,
                        int* varstat, int* chglist, int* task, const int* verbosity,
                        int* searchtask, int* lstate, int* istate, double* dstate) {
  kestrin::main_iteration(n, m, x, l, u, nbd, f, g, factr, gradtol, smat, ymat, sty, sts, tfac,
                          kmat, kparts, gcp, rbuf, dir, xprev, gcpsave, wbuf, freelist, varstat,
                          chglist, task, verbosity, searchtask, lstate, istate, dstate, nullptr);
}
