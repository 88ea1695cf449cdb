// ALGLIB's box-constrained optimizer as a peer of the bench: the minbc
// routines (minbccreate, minbcsetbc, minbcsetcond, minbcoptimize,
// minbcresults), through ALGLIB's public C++ interface.
//
// The bench's settings, mapped onto ALGLIB's:
// - memory o.m: minbc takes none (it chooses its own);
// - factr: EpsF = factr * eps, ALGLIB's test |F(k+1) - F(k)| <= EpsF * max(|F(k)|, |F(k+1)|, 1)
//   being the core's reduction test;
// - gradtol: EpsG = gradtol, on the Euclidean norm of ALGLIB's (unit-scaled)
//   gradient where the core takes the infinity norm of the projected
//   gradient: never the looser test, at most sqrt(n) times the stricter;
// - EpsX = 0 (the core has no test on the step);
// - max_iterations: MaxIts (which ALGLIB documents as a limit it may pass by
//   a few iterations).
// Bounds: the problem's, with ALGLIB's -inf / +inf where nbd has none.
#include <libalglib/optimization.h>

#include <cstdio>
#include <limits>

#include "bench/run.hpp"

namespace kestrin::bench {

namespace {

void objective(const alglib::real_1d_array& x, double& f, alglib::real_1d_array& g, void* data) {
  f = static_cast<Trace*>(data)->evaluate(x.getcontent(), g.getcontent());
}

const char* ending_of(int termination) {
  switch (termination) {
    case 1:
      return "converged: EpsF";
    case 2:
      return "converged: EpsX";
    case 4:
      return "converged: EpsG";
    case 5:
      return "iteration cap";
    case 7:
      return "no further improvement";
    case 8:
      return "terminated";
    case -3:
      return "inconsistent constraints";
    case -8:
      return "infinite or NaN values";
    default:
      return "failure";
  }
}

}  // namespace

RunStats run_alglib(const Problem& p, const RunOptions& o, Trace& trace) {
  const int n = p.n;
  alglib::real_1d_array x, lower, upper;
  x.setcontent(n, p.x0.data());
  lower.setlength(n);
  upper.setlength(n);
  for (int i = 0; i < n; ++i) {
    lower[i] = p.nbd[i] == kLower || p.nbd[i] == kBoth ? p.lower[i] : alglib::fp_neginf;
    upper[i] = p.nbd[i] == kUpper || p.nbd[i] == kBoth ? p.upper[i] : alglib::fp_posinf;
  }
  trace.caller_setup_done();  // the problem in ALGLIB's terms: the caller's part

  RunStats s;
  // ALGLIB documents no workspace: the bench's estimate of the core's.
  s.required_bytes = kestrin_required_bytes(p, o.m);
  try {
    alglib::minbcstate state;
    alglib::minbcreport report;
    alglib::minbccreate(n, x, state);
    alglib::minbcsetbc(state, lower, upper);
    alglib::minbcsetcond(state, o.gradtol, o.factr * std::numeric_limits<double>::epsilon(), 0.0,
                         o.max_iterations);
    alglib::minbcoptimize(state, objective, nullptr, &trace);
    alglib::minbcresults(state, x, report);
    const int termination = static_cast<int>(report.terminationtype);
    s.iterations = static_cast<int>(report.iterationscount);
    s.evaluations = static_cast<int>(report.nfev);
    s.capped = termination == 5;
    set_ending(s, ending_of(termination));
  } catch (const alglib::ap_error& e) {
    char text[sizeof s.ending];
    std::snprintf(text, sizeof text, "error: %s", e.msg.c_str());
    set_ending(s, text);
  }
  trace.x.assign(x.getcontent(), x.getcontent() + n);
  return s;
}

}  // namespace kestrin::bench
