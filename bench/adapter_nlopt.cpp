// NLopt's gradient-based local optimizers as peers of the bench: its
// limited-memory variable-metric method (NLOPT_LD_LBFGS) and its
// preconditioned truncated Newton method with restarts
// (NLOPT_LD_TNEWTON_PRECOND_RESTART), through NLopt's C interface.
//
// The bench's settings, mapped onto NLopt's:
// - memory o.m: nlopt_set_vector_storage (the stored correction pairs; the
//   truncated Newton method keeps them for its preconditioner);
// - factr: the core stops when (f_k - f_k+1) <= factr * eps * max(|f_k|, |f_k+1|, 1);
//   NLopt stops when either of its tests holds, |df| < ftol_rel * |f| or
//   |df| < ftol_abs, so both set to factr * eps give the same threshold;
// - gradtol: NLopt has no test on the gradient (its runs end on the
//   reduction test or the cap);
// - max_iterations: NLopt counts no iterations, so its cap is on
//   evaluations, set to the iteration cap (every iteration of the others
//   takes at least one evaluation, so this cap is never the looser).
// Bounds: the problem's, with -HUGE_VAL / +HUGE_VAL where nbd has none.
#include <nlopt.h>

#include <cmath>
#include <limits>
#include <vector>

#include "bench/run.hpp"

namespace kestrin::bench {

namespace {

struct Objective {
  Trace* trace;
  std::vector<double> scratch;  // for a call that asks no gradient
};

double objective(unsigned /*n*/, const double* x, double* grad, void* data) {
  auto* o = static_cast<Objective*>(data);
  return o->trace->evaluate(x, grad != nullptr ? grad : o->scratch.data());
}

const char* ending_of(nlopt_result r) {
  switch (r) {
    case NLOPT_SUCCESS:
      return "success";
    case NLOPT_STOPVAL_REACHED:
      return "stopval reached";
    case NLOPT_FTOL_REACHED:
      return "converged: ftol";
    case NLOPT_XTOL_REACHED:
      return "converged: xtol";
    case NLOPT_MAXEVAL_REACHED:
      return "evaluation cap";
    case NLOPT_MAXTIME_REACHED:
      return "time cap";
    case NLOPT_ROUNDOFF_LIMITED:
      return "roundoff limited";
    case NLOPT_FORCED_STOP:
      return "forced stop";
    case NLOPT_OUT_OF_MEMORY:
      return "out of memory";
    case NLOPT_INVALID_ARGS:
      return "invalid arguments";
    default:
      return "failure";
  }
}

RunStats run_nlopt(nlopt_algorithm algorithm, const Problem& p, const RunOptions& o, Trace& trace) {
  const auto n = static_cast<unsigned>(p.n);
  const double tol = o.factr * std::numeric_limits<double>::epsilon();
  std::vector<double> lower(n, -HUGE_VAL), upper(n, HUGE_VAL);
  for (int i = 0; i < p.n; ++i) {
    if (p.nbd[i] == kLower || p.nbd[i] == kBoth) lower[i] = p.lower[i];
    if (p.nbd[i] == kUpper || p.nbd[i] == kBoth) upper[i] = p.upper[i];
  }
  Objective data{&trace, std::vector<double>(n)};
  std::vector<double> x = p.x0;
  trace.caller_setup_done();  // the problem in NLopt's terms: the caller's part

  RunStats s;
  s.counts_iterations = false;
  // NLopt documents no workspace: the bench's estimate of the core's.
  s.required_bytes = kestrin_required_bytes(p, o.m);
  nlopt_opt opt = nlopt_create(algorithm, n);
  if (opt == nullptr) {
    set_ending(s, "nlopt_create failed");
    return s;
  }
  nlopt_set_min_objective(opt, objective, &data);
  nlopt_set_lower_bounds(opt, lower.data());
  nlopt_set_upper_bounds(opt, upper.data());
  nlopt_set_vector_storage(opt, static_cast<unsigned>(o.m));
  nlopt_set_ftol_rel(opt, tol);
  nlopt_set_ftol_abs(opt, tol);
  nlopt_set_maxeval(opt, o.max_iterations);
  double f = kNotReported;
  const nlopt_result r = nlopt_optimize(opt, x.data(), &f);
  s.evaluations = nlopt_get_numevals(opt);
  nlopt_destroy(opt);

  set_ending(s, ending_of(r));
  s.capped = r == NLOPT_MAXEVAL_REACHED;
  s.f = f;
  trace.x = std::move(x);
  return s;
}

}  // namespace

RunStats run_nlopt_lbfgs(const Problem& p, const RunOptions& o, Trace& trace) {
  return run_nlopt(NLOPT_LD_LBFGS, p, o, trace);
}

RunStats run_nlopt_tnewton(const Problem& p, const RunOptions& o, Trace& trace) {
  return run_nlopt(NLOPT_LD_TNEWTON_PRECOND_RESTART, p, o, trace);
}

}  // namespace kestrin::bench
