// dlib's box-constrained minimizer as a peer of the bench:
// dlib::find_min_box_constrained with its L-BFGS search strategy
// (dlib::lbfgs_search_strategy), through dlib's public interface.
//
// The bench's settings, mapped onto dlib's:
// - memory o.m: lbfgs_search_strategy(o.m), the pairs it remembers;
// - factr, gradtol, max_iterations: a stop strategy of the bench's own (dlib
//   takes any object with should_continue_search, called once per
//   iteration), which applies the core's three tests at each iterate:
//   (f_k - f_k+1) <= factr * eps * max(|f_k|, |f_k+1|, 1), the projected
//   gradient's infinity norm max_i |P(x_i - g_i) - x_i| <= gradtol, and
//   iterations >= max_iterations. dlib's own stop strategies do not fit:
//   objective_delta_stop_strategy takes an absolute change of f, and
//   gradient_norm_stop_strategy the Euclidean norm of the gradient itself,
//   which does not vanish where a bound is active at the solution.
// Bounds: the problem's, with -inf / +inf where nbd has none.
//
// dlib asks f and its derivative by two calls, the derivative always at the
// point of the last f; the adapter evaluates both there through the trace
// and hands the gradient back from that evaluation.
#include <dlib/optimization.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "bench/run.hpp"

namespace kestrin::bench {

namespace {

using Vector = dlib::matrix<double, 0, 1>;

// What the stop strategy decided, kept outside it (dlib takes the strategy
// by value).
struct StopRecord {
  int iterations = 0;
  double f_previous = std::numeric_limits<double>::quiet_NaN();
  const char* ending = "running";
  bool capped = false;
  double pgnorm = kNotReported;
};

class CoreTestsStop {
 public:
  CoreTestsStop(const Problem& p, const RunOptions& o, const Vector& lower, const Vector& upper,
                StopRecord& record)
      : lower_(&lower),
        upper_(&upper),
        reduction_tol_(o.factr * std::numeric_limits<double>::epsilon()),
        gradtol_(o.gradtol),
        max_iterations_(o.max_iterations),
        n_(p.n),
        record_(&record) {}

  template <typename T>
  bool should_continue_search(const T& x, double f, const T& g) {
    StopRecord& r = *record_;
    double norm = 0.0;
    for (long i = 0; i < n_; ++i) {
      const double v = std::clamp(x(i) - g(i), (*lower_)(i), (*upper_)(i));
      norm = std::max(norm, std::fabs(v - x(i)));
    }
    r.pgnorm = norm;
    if (r.iterations > 0) {
      const double scale = std::max({std::fabs(r.f_previous), std::fabs(f), 1.0});
      if (r.f_previous - f <= reduction_tol_ * scale) return stop("converged: reduction");
    }
    if (norm <= gradtol_) return stop("converged: proj g");
    if (r.iterations >= max_iterations_) {
      r.capped = true;
      return stop("iteration cap");
    }
    ++r.iterations;
    r.f_previous = f;
    return true;
  }

 private:
  bool stop(const char* why) {
    record_->ending = why;
    return false;
  }

  const Vector* lower_;
  const Vector* upper_;
  double reduction_tol_;
  double gradtol_;
  int max_iterations_;
  long n_;
  StopRecord* record_;
};

}  // namespace

RunStats run_dlib(const Problem& p, const RunOptions& o, Trace& trace) {
  const long n = p.n;
  constexpr double inf = std::numeric_limits<double>::infinity();
  Vector x(n), lower(n), upper(n), g(n);
  for (long i = 0; i < n; ++i) {
    x(i) = p.x0[i];
    lower(i) = p.nbd[i] == kLower || p.nbd[i] == kBoth ? p.lower[i] : -inf;
    upper(i) = p.nbd[i] == kUpper || p.nbd[i] == kBoth ? p.upper[i] : inf;
  }
  trace.caller_setup_done();  // the problem in dlib's terms: the caller's part
  StopRecord record;
  int evaluations = 0;
  auto f = [&](const Vector& at) {
    ++evaluations;
    return trace.evaluate(&at(0), &g(0));
  };
  auto der = [&g](const Vector&) -> const Vector& { return g; };

  RunStats s;
  // dlib documents no workspace: the bench's estimate of the core's.
  s.required_bytes = kestrin_required_bytes(p, o.m);
  s.f = dlib::find_min_box_constrained(dlib::lbfgs_search_strategy(o.m),
                                       CoreTestsStop(p, o, lower, upper, record), f, der, x, lower,
                                       upper);
  s.iterations = record.iterations;
  s.evaluations = evaluations;
  s.capped = record.capped;
  s.pgnorm = record.pgnorm;
  set_ending(s, record.ending);
  trace.x.assign(x.begin(), x.end());
  return s;
}

}  // namespace kestrin::bench
