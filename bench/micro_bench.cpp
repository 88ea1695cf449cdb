// kestrin-microbench: Google Benchmark microbenchmarks of the core's hot
// routines at n = 1e4, 1e5, 1e6 and m = 5, 17, called through the exported
// ABI with inputs copied from a real run (fixture.hpp):
//   cauchy_ with few and with many breakpoints passed, formk_ with every
//   variable free and with a tenth entering or leaving, cmprlb_, subsm_ with
//   and without the backtracking step, matupd_ + formt_, bmv_, the line
//   search's trial point (lnsrlb_), and one whole iteration of kestrin_ on a
//   cheap objective (the evaluations themselves are not timed).
// --quick runs n = 1e4 only (the smoke test).
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/fixture.hpp"
#include "kernels/chains.hpp"
#include "kestrin_host.h"
#include "kestrin_module.h"

namespace {

using namespace kestrin;
using namespace kestrin::bench;

constexpr int kQuiet = -1;

// Counts the printed items (the backtracking step prints at every level).
struct PrintCounter {
  long items = 0;
};
void count_print(void* context, const char*, size_t, const int*, const double*, int) {
  ++static_cast<PrintCounter*>(context)->items;
}

// Inputs of the routines of one iteration, taken from the bounded snapshot
// at its first trial point: the iterate and its gradient, the pairs, the
// Cauchy point with its cvec, the free set, K's factor, the reduced gradient.
struct Inputs {
  const Snapshot* snap = nullptr;
  int n = 0, m = 0, k = 0;
  double theta = 1.0, macheps = 0.0, subgnorm = 0.0;
  int ioldest = 1, nfreev = 0, hasbounds = 1;
  const double *smat, *ymat, *sty, *tfac, *kmat, *l, *u;
  const int *nbd, *freelist;
  std::vector<double> x, g;
  std::vector<int> varstat;         // before the Cauchy search
  std::vector<double> gcp_cauchy;   // the Cauchy point
  std::vector<double> wbuf_cauchy;  // wbuf after the Cauchy search (cvec at 2m+1)
  std::vector<double> rgrad;        // the reduced gradient at the Cauchy point
  int npiece = 0;
};

void run_cauchy(const Inputs& in, const double* g, int* varstat, int* brkvar, double* brkpt,
                double* cdir, double* gcp, double* wbuf, int& npiece, int& ierr) {
  const int m2 = 2 * in.m;
  ierr = 0;
  cauchy_(&in.n, in.x.data(), in.l, in.u, in.nbd, g, brkvar, varstat, brkpt, cdir, gcp, &in.m,
          in.ymat, in.smat, in.sty, in.tfac, &in.theta, &in.k, &in.ioldest, wbuf, wbuf + m2,
          wbuf + 2 * m2, wbuf + 3 * m2, &npiece, &kQuiet, &in.subgnorm, &ierr, &in.macheps);
}

void run_cmprlb(const Inputs& in, const double* gcp, double* rgrad, double* cwork, int& ierr) {
  ierr = 0;
  cmprlb_(&in.n, &in.m, in.x.data(), in.g.data(), in.smat, in.ymat, in.sty, in.tfac, gcp, rgrad,
          cwork, in.freelist, &in.theta, &in.k, &in.ioldest, &in.nfreev, &in.hasbounds, &ierr);
}

std::unique_ptr<Inputs> make_inputs(int n, int m) {
  const Snapshot& s = bounded_snapshot(n, m);
  CoreRun& b = const_cast<CoreRun&>(s.searching);
  auto in = std::make_unique<Inputs>();
  in->snap = &s;
  in->n = n;
  in->m = m;
  in->k = b.is(I_NCORR);
  in->theta = b.ds(D_THETA);
  in->macheps = b.ds(D_MACHEPS);
  in->ioldest = b.is(I_IOLDEST);
  in->nfreev = b.is(I_NFREEV);
  in->smat = b.piece(SLOT_SMAT);
  in->ymat = b.piece(SLOT_YMAT);
  in->sty = b.piece(SLOT_STY);
  in->tfac = b.piece(SLOT_TFAC);
  in->kmat = b.piece(SLOT_KMAT);
  in->l = s.problem.lower.data();
  in->u = s.problem.upper.data();
  in->nbd = s.problem.nbd.data();
  in->freelist = b.freelist();
  in->x.assign(b.piece(SLOT_XPREV), b.piece(SLOT_XPREV) + n);
  in->g.assign(b.piece(SLOT_RBUF), b.piece(SLOT_RBUF) + n);
  in->varstat.assign(b.varstat(), b.varstat() + n);
  projgr_(&n, in->l, in->u, in->nbd, in->x.data(), in->g.data(), &in->subgnorm);

  std::vector<int> varstat = in->varstat, brkvar(n);
  std::vector<double> brkpt(n), cdir(n);
  in->gcp_cauchy.assign(n, 0.0);
  in->wbuf_cauchy.assign(8 * m, 0.0);
  int ierr = 0;
  run_cauchy(*in, in->g.data(), varstat.data(), brkvar.data(), brkpt.data(), cdir.data(),
             in->gcp_cauchy.data(), in->wbuf_cauchy.data(), in->npiece, ierr);
  in->rgrad.assign(n, 0.0);
  std::vector<double> cwork = in->wbuf_cauchy;
  run_cmprlb(*in, in->gcp_cauchy.data(), in->rgrad.data(), cwork.data(), ierr);
  return in;
}

const Inputs& inputs(int n, int m) {
  static std::unique_ptr<Inputs> cache;  // the benchmark program's own cache
  if (!cache || cache->n != n || cache->m != m) {
    cache.reset();
    cache = make_inputs(n, m);
  }
  return *cache;
}

// ---- cauchy_ --------------------------------------------------------------

// With the gradient scaled up, every breakpoint comes closer while the model's
// minimizer along the path stays put: many more breakpoints are passed.
void bm_cauchy(benchmark::State& state, int n, int m, double gradient_scale) {
  const Inputs& in = inputs(n, m);
  std::vector<double> g = in.g;
  for (double& v : g) v *= gradient_scale;
  std::vector<int> varstat = in.varstat, brkvar(n);
  std::vector<double> brkpt(n), cdir(n), gcp(n), wbuf = in.wbuf_cauchy;
  int npiece = 0, ierr = 0;
  for (auto _ : state) {
    run_cauchy(in, g.data(), varstat.data(), brkvar.data(), brkpt.data(), cdir.data(), gcp.data(),
               wbuf.data(), npiece, ierr);
    benchmark::DoNotOptimize(gcp.data());
  }
  state.counters["segments"] = npiece;
  state.counters["ierr"] = ierr;
}

// ---- formk_ ---------------------------------------------------------------

// A free set before and after an iteration, as the free-set bookkeeping
// leaves them: free variables first in increasing order, active ones from
// the back; entering variables in chglist(1..nentv), leaving ones from the back.
struct FreeSets {
  std::vector<int> freelist_before, freelist, chglist;
  int nfreev_before = 0, nfreev = 0, nentv = 0, lvstart = 0;
};

FreeSets free_sets(int n, bool tenth_changes) {
  FreeSets s;
  s.freelist_before.assign(n, 0);
  s.freelist.assign(n, 0);
  s.chglist.assign(n, 0);
  s.lvstart = n + 1;
  auto fill = [n](std::vector<int>& list, int& nfree, auto is_free) {
    nfree = 0;
    int back = n;
    for (int i = 1; i <= n; ++i) {
      if (is_free(i)) {
        list[nfree++] = i;
      } else {
        list[--back] = i;
      }
    }
  };
  // Every tenth variable changes: those with i % 20 == 0 enter the free
  // set, those with i % 20 == 10 leave it.
  auto free_before = [&](int i) { return !tenth_changes || i % 20 != 0; };
  auto free_after = [&](int i) { return !tenth_changes || i % 20 != 10; };
  fill(s.freelist_before, s.nfreev_before, free_before);
  fill(s.freelist, s.nfreev, free_after);
  for (int i = 1; i <= n; ++i) {
    if (!free_before(i) && free_after(i)) s.chglist[s.nentv++] = i;
    if (free_before(i) && !free_after(i)) s.chglist[--s.lvstart - 1] = i;
  }
  return s;
}

void bm_formk(benchmark::State& state, int n, int m, bool tenth_changes) {
  const Inputs& in = inputs(n, m);
  const FreeSets sets = free_sets(n, tenth_changes);
  std::vector<double> kmat(4 * m * m, 0.0), kparts(4 * m * m, 0.0);
  const int updflag = 1;
  const int no_entering = 0;
  const int no_leaving = n + 1;
  int ierr = 0;
  // kparts consistent with the free set before: one pair's row and column at
  // a time, as the iterations that stored them would have left it.
  for (int c = 1; c <= in.k; ++c) {
    formk_(&n, &sets.nfreev_before, sets.freelist_before.data(), &no_entering, &no_leaving,
           sets.chglist.data(), &c, &updflag, kmat.data(), kparts.data(), &m, in.smat, in.ymat,
           in.sty, &in.theta, &c, &in.ioldest, &ierr);
  }
  const std::vector<double> kparts_before = kparts;
  // The newest pair's row and column afresh over the new sets, the older
  // entries corrected by the variables that entered or left.
  const int nupdt = in.k;
  for (auto _ : state) {
    std::memcpy(kparts.data(), kparts_before.data(), kparts.size() * sizeof(double));
    formk_(&n, &sets.nfreev, sets.freelist.data(), &sets.nentv, &sets.lvstart, sets.chglist.data(),
           &nupdt, &updflag, kmat.data(), kparts.data(), &m, in.smat, in.ymat, in.sty, &in.theta,
           &in.k, &in.ioldest, &ierr);
    benchmark::DoNotOptimize(kmat.data());
  }
  state.counters["changes"] = sets.nentv + (n + 1 - sets.lvstart);
  state.counters["ierr"] = ierr;
}

// ---- cmprlb_ --------------------------------------------------------------

void bm_cmprlb(benchmark::State& state, int n, int m) {
  const Inputs& in = inputs(n, m);
  std::vector<double> rgrad(n), cwork = in.wbuf_cauchy;
  int ierr = 0;
  for (auto _ : state) {
    run_cmprlb(in, in.gcp_cauchy.data(), rgrad.data(), cwork.data(), ierr);
    benchmark::DoNotOptimize(rgrad.data());
  }
  state.counters["free"] = in.nfreev;
  state.counters["ierr"] = ierr;
}

// ---- subsm_ ---------------------------------------------------------------

struct SubsmCase {
  std::vector<double> l, u, g;
};

void run_subsm(const Inputs& in, const SubsmCase& c, double* gcp, double* rgrad, double* gcpsave,
               double* wvec, int& stepkind, int& ierr) {
  ierr = 0;
  subsm_(&in.n, &in.m, &in.nfreev, in.freelist, c.l.data(), c.u.data(), in.nbd, gcp, rgrad, gcpsave,
         in.smat, in.ymat, &in.theta, in.x.data(), c.g.data(), &in.k, &in.ioldest, &stepkind, wvec,
         in.kmat, &kQuiet, &ierr);
}

// Without backtracking: the iteration's own bounds, and a gradient for the
// descent test that keeps the projected point. With it: every tenth free
// variable's bound is moved to the middle of its step, so the projection
// clips, and the descent test's gradient makes the clipped step uphill.
SubsmCase subsm_case(const Inputs& in, bool backtrack) {
  const int n = in.n;
  SubsmCase c{std::vector<double>(in.l, in.l + n), std::vector<double>(in.u, in.u + n), in.g};
  std::vector<double> gcp = in.gcp_cauchy, rgrad = in.rgrad, gcpsave(n), wvec(2 * in.m);
  int stepkind = 0, ierr = 0;
  run_subsm(in, c, gcp.data(), rgrad.data(), gcpsave.data(), wvec.data(), stepkind, ierr);
  if (backtrack) {
    for (int i = 0; i < in.nfreev; i += 10) {
      const int v = in.freelist[i] - 1;
      const double mid = in.gcp_cauchy[v] + 0.5 * rgrad[i];
      if (rgrad[i] > 0) c.u[v] = mid;
      if (rgrad[i] < 0) c.l[v] = mid;
    }
    gcp = in.gcp_cauchy;
    rgrad = in.rgrad;
    run_subsm(in, c, gcp.data(), rgrad.data(), gcpsave.data(), wvec.data(), stepkind, ierr);
  }
  for (int i = 0; i < n; ++i) {
    const double step = gcp[i] - in.x[i];
    c.g[i] = backtrack ? step : -step;
  }
  return c;
}

void bm_subsm(benchmark::State& state, int n, int m, bool backtrack) {
  const Inputs& in = inputs(n, m);
  const SubsmCase c = subsm_case(in, backtrack);
  std::vector<double> gcp(n), rgrad(n), gcpsave(n), wvec(2 * m);
  int stepkind = 0, ierr = 0;
  PrintCounter printed;
  kestrin_host_set_sink(count_print, &printed);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(gcp.data(), in.gcp_cauchy.data(), n * sizeof(double));
    std::memcpy(rgrad.data(), in.rgrad.data(), n * sizeof(double));
    state.ResumeTiming();
    run_subsm(in, c, gcp.data(), rgrad.data(), gcpsave.data(), wvec.data(), stepkind, ierr);
    benchmark::DoNotOptimize(gcp.data());
  }
  kestrin_host_set_sink(nullptr, nullptr);
  state.counters["stepkind"] = stepkind;
  state.counters["backtracked"] = printed.items > 0 ? 1 : 0;
  state.counters["ierr"] = ierr;
}

// ---- matupd_ + formt_ -----------------------------------------------------

// The update of the accepted iterate's call: s = steplen * dir, y = g - rbuf.
void bm_matupd_formt(benchmark::State& state, int n, int m) {
  const Snapshot& s = bounded_snapshot(n, m);
  CoreRun a = s.accepted;
  const double steplen = a.ds(D_STEPLEN);
  const double dirsq = a.ds(D_DIRSQ);
  std::vector<double> snew(a.piece(SLOT_DIR), a.piece(SLOT_DIR) + n), ynew(n);
  for (int i = 0; i < n; ++i) {
    snew[i] = steplen * snew[i];
    ynew[i] = a.g[i] - a.piece(SLOT_RBUF)[i];
  }
  double yty = 0.0, sty_new = 0.0;
  for (int i = 0; i < n; ++i) {
    yty += ynew[i] * ynew[i];
    sty_new += snew[i] * ynew[i];
  }
  const double ys = sty_new;
  const int nupdt = a.is(I_NUPDT) + 1;
  const std::vector<double> sty0(a.piece(SLOT_STY), a.piece(SLOT_STY) + m * m);
  const std::vector<double> sts0(a.piece(SLOT_STS), a.piece(SLOT_STS) + m * m);
  const int inewest0 = a.is(I_INEWEST), ncorr0 = a.is(I_NCORR), ioldest0 = a.is(I_IOLDEST);
  int inewest = 0, ncorr = 0, ioldest = 0, ierr = 0;
  double theta = 0.0;
  for (auto _ : state) {
    // Back to the state before the update; the column it overwrites is
    // written afresh and never read first.
    std::memcpy(a.piece(SLOT_STY), sty0.data(), m * m * sizeof(double));
    std::memcpy(a.piece(SLOT_STS), sts0.data(), m * m * sizeof(double));
    inewest = inewest0;
    ncorr = ncorr0;
    ioldest = ioldest0;
    matupd_(&n, &m, a.piece(SLOT_SMAT), a.piece(SLOT_YMAT), a.piece(SLOT_STY), a.piece(SLOT_STS),
            snew.data(), ynew.data(), &inewest, &nupdt, &ncorr, &ioldest, &theta, &yty, &ys,
            &steplen, &dirsq);
    formt_(&m, a.piece(SLOT_TFAC), a.piece(SLOT_STY), a.piece(SLOT_STS), &ncorr, &theta, &ierr);
    benchmark::DoNotOptimize(a.piece(SLOT_TFAC));
  }
  state.counters["ierr"] = ierr;
}

// ---- bmv_ -----------------------------------------------------------------

void bm_bmv(benchmark::State& state, int n, int m) {
  const Inputs& in = inputs(n, m);
  const double* cvec = in.wbuf_cauchy.data() + 2 * m;
  std::vector<double> prod(2 * m);
  int ierr = 0;
  for (auto _ : state) {
    bmv_(&in.m, in.sty, in.tfac, &in.k, cvec, prod.data(), &ierr);
    benchmark::DoNotOptimize(prod.data());
  }
  state.counters["ierr"] = ierr;
}

// ---- lnsrlb_: the next trial point ---------------------------------------

// The first trial point of the snapshot's line search is answered with an f
// too large for sufficient decrease, so the step search picks a shorter step
// and the driver forms x = steplen * dir + xprev.
void bm_trial_point(benchmark::State& state, int n, int m) {
  const Snapshot& s = bounded_snapshot(n, m);
  CoreRun b = s.searching;
  const double f = b.ds(D_FPREV) + std::fabs(b.ds(D_FPREV)) + 1.0;
  const std::vector<double> g(b.piece(SLOT_RBUF), b.piece(SLOT_RBUF) + n);
  std::vector<double> x(n);
  double steplen = 0.0;
  int task = 0;
  for (auto _ : state) {
    CoreRun::Scalars sc = b.scalars();
    lnsrlb_(&n, s.problem.lower.data(), s.problem.upper.data(), s.problem.nbd.data(), x.data(), &f,
            &sc.fprev, &sc.gd, &sc.gdstart, g.data(), b.piece(SLOT_DIR), b.piece(SLOT_RBUF),
            b.piece(SLOT_XPREV), b.piece(SLOT_GCP), &sc.steplen, &sc.dirnorm, &sc.dirsq,
            &sc.stepnorm, &sc.steplimit, &sc.niter, &sc.nlsevals, &sc.iback, &sc.nevals,
            &sc.infocode, &sc.task, &sc.allboxed, &sc.hasbounds, &sc.searchtask, sc.searchint,
            sc.searchreal);
    steplen = sc.steplen;
    task = sc.task;
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["steplen"] = steplen;
  state.counters["task"] = task;
}

// ---- kestrin_: one whole iteration ----------------------------------------

// From one new iterate to the next: the update, the Cauchy search, the
// subspace step and the line search with its trial points. The evaluations
// are not timed. A run that ends starts again from the snapshot.
void bm_iteration(benchmark::State& state, int n, int m, bool bounded) {
  const Snapshot& s = bounded ? bounded_snapshot(n, m) : unconstrained_snapshot(n, m);
  CoreRun live = s.accepted;
  long evaluations = 0, restarts = 0;
  for (auto _ : state) {
    for (;;) {
      live.call();
      if (live.task == KESTRIN_TASK_EVAL_SEARCH || live.task == KESTRIN_TASK_EVAL_START) {
        state.PauseTiming();
        live.evaluate();
        ++evaluations;
        state.ResumeTiming();
        continue;
      }
      if (live.task == KESTRIN_TASK_NEW_ITERATE) break;
      state.PauseTiming();
      live = s.accepted;
      ++restarts;
      state.ResumeTiming();
    }
  }
  state.counters["evals_per_iter"] =
      benchmark::Counter(static_cast<double>(evaluations), benchmark::Counter::kAvgIterations);
  state.counters["restarts"] = restarts;
}

// The ordered multi-chain kernel alone: C chains (the (y, s) pairs of C/2
// stored pairs) over n rows weighted by position, at a forced level, over
// every row (consecutive) or a free list with a gap every 16 variables.
template <int C>
void bm_chains(benchmark::State& st, int n, kestrin::parallel::Level level, bool gaps) {
  std::vector<double> cols_data(static_cast<std::size_t>(n) * C), weights(n);
  for (std::size_t q = 0; q < cols_data.size(); ++q) cols_data[q] = std::sin(0.001 * q);
  for (int i = 0; i < n; ++i) weights[i] = std::cos(0.002 * i);
  std::vector<int> list;
  for (int v = 1; static_cast<int>(list.size()) < n; ++v) {
    if (!gaps || v % 16 != 0) list.push_back(v);
  }
  // Room for the variables the gaps skip.
  cols_data.resize(static_cast<std::size_t>(list.back()) * C);
  const int ld = list.back();
  std::array<const double*, C> cols;
  for (int c = 0; c < C; ++c) cols[c] = cols_data.data() + static_cast<std::size_t>(ld) * c;
  std::array<double, C> out;
  for (auto _ : st) {
    out.fill(0.0);
    kestrin::ordered_chains<C, false>(level, cols, CIVec(list.data(), n), 1, n,
                                      kestrin::WeightByPosition<>{CDVec(weights.data(), n)}, out);
    benchmark::DoNotOptimize(out);
  }
}

template <class Fn>
void add(const std::string& name, int n, int m, Fn fn) {
  const std::string full = name + "/n:" + std::to_string(n) + "/m:" + std::to_string(m);
  benchmark::RegisterBenchmark(full.c_str(), [=](benchmark::State& st) {
    fn(st, n, m);
  })->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  int nargs = static_cast<int>(args.size());
  benchmark::Initialize(&nargs, args.data());

  const std::vector<int> sizes =
      quick ? std::vector<int>{10000} : std::vector<int>{10000, 100000, 1000000};
  // Grouped by (n, m): each fixture is built once.
  for (int n : sizes) {
    for (int m : {5, 17}) {
      add("cauchy_/few_breakpoints", n, m,
          [](auto& st, int nn, int mm) { bm_cauchy(st, nn, mm, 1.0); });
      add("cauchy_/many_breakpoints", n, m,
          [](auto& st, int nn, int mm) { bm_cauchy(st, nn, mm, 1e3); });
      add("formk_/all_free", n, m, [](auto& st, int nn, int mm) { bm_formk(st, nn, mm, false); });
      add("formk_/tenth_changes", n, m,
          [](auto& st, int nn, int mm) { bm_formk(st, nn, mm, true); });
      add("cmprlb_", n, m, [](auto& st, int nn, int mm) { bm_cmprlb(st, nn, mm); });
      add("subsm_/no_backtrack", n, m,
          [](auto& st, int nn, int mm) { bm_subsm(st, nn, mm, false); });
      add("subsm_/backtrack", n, m, [](auto& st, int nn, int mm) { bm_subsm(st, nn, mm, true); });
      add("matupd_+formt_", n, m, [](auto& st, int nn, int mm) { bm_matupd_formt(st, nn, mm); });
      add("bmv_", n, m, [](auto& st, int nn, int mm) { bm_bmv(st, nn, mm); });
      add("lnsrlb_/trial_point", n, m,
          [](auto& st, int nn, int mm) { bm_trial_point(st, nn, mm); });
      add("kestrin_/iteration_unconstrained", n, m,
          [](auto& st, int nn, int mm) { bm_iteration(st, nn, mm, false); });
      add("kestrin_/iteration_bounded", n, m,
          [](auto& st, int nn, int mm) { bm_iteration(st, nn, mm, true); });
    }
  }
  for (const auto& [level_name, level] :
       {std::pair{"baseline", kestrin::parallel::Level::kBaseline},
        std::pair{"avx2", kestrin::parallel::Level::kAvx2},
        std::pair{"avx512", kestrin::parallel::Level::kAvx512}}) {
    if (level == kestrin::parallel::Level::kAvx2 && !__builtin_cpu_supports("avx2")) continue;
    if (level == kestrin::parallel::Level::kAvx512 && !__builtin_cpu_supports("avx512f")) continue;
    for (int n : quick ? std::vector<int>{10000} : std::vector<int>{100000}) {
      for (const bool gaps : {false, true}) {
        const std::string at = std::string("/") + level_name + (gaps ? "/gaps" : "/runs");
        add("chains/10" + at, n, 5,
            [=](auto& st, int nn, int) { bm_chains<10>(st, nn, level, gaps); });
        add("chains/20" + at, n, 10,
            [=](auto& st, int nn, int) { bm_chains<20>(st, nn, level, gaps); });
      }
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
