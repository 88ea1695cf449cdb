// Drives kestrin_ through the reverse-communication protocol with caller-owned
// arrays of exactly the documented lengths, for tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "kestrin.h"
#include "support/objectives.hpp"

namespace kestrin::testing {

// f(x, g): returns f and writes the gradient into g.
using Objective = std::function<double(const std::vector<double>& x, std::vector<double>& g)>;

inline constexpr double kInf = std::numeric_limits<double>::infinity();

// nbd from lower/upper values where +-infinity means no bound.
inline std::vector<int> bound_types(const std::vector<double>& l, const std::vector<double>& u) {
  std::vector<int> nbd(l.size());
  for (std::size_t i = 0; i < l.size(); ++i) {
    const bool lo = l[i] > -kInf;
    const bool hi = u[i] < kInf;
    nbd[i] = lo ? (hi ? 2 : 1) : (hi ? 3 : 0);
  }
  return nbd;
}

inline std::size_t work_length(int n, int m) {
  return static_cast<std::size_t>(2 * m * n + 11 * m * m + 5 * n + 8 * m);
}

struct Session {
  Session(int n_, int m_, std::vector<double> x0, std::vector<double> l_, std::vector<double> u_,
          std::vector<int> nbd_)
      : n(n_),
        m(m_),
        x(std::move(x0)),
        l(std::move(l_)),
        u(std::move(u_)),
        nbd(std::move(nbd_)),
        g(n_, 0.0),
        work(work_length(n_ > 0 ? n_ : 0, m_ > 0 ? m_ : 0), 0.0),
        iwork(3 * (n_ > 0 ? n_ : 0), 0) {}

  int n;
  int m;
  std::vector<double> x, l, u;
  std::vector<int> nbd;
  std::vector<double> g;
  double f = 0.0;
  double factr = 1e7;
  double gradtol = 1e-5;
  int verbosity = -1;
  std::vector<double> work;
  std::vector<int> iwork;
  int task = 0;
  int searchtask = 0;
  std::vector<int> lstate = std::vector<int>(4, 0);
  std::vector<int> istate = std::vector<int>(44, 0);
  std::vector<double> dstate = std::vector<double>(29, 0.0);

  // With a pool, every call goes through kestrin_threaded_.
  kestrin_pool* pool = nullptr;

  void call() {
    if (pool != nullptr) {
      kestrin_threaded_(pool, &n, &m, x.data(), l.data(), u.data(), nbd.data(), &f, g.data(),
                        &factr, &gradtol, work.data(), iwork.data(), &task, &verbosity, &searchtask,
                        lstate.data(), istate.data(), dstate.data());
      return;
    }
    kestrin_(&n, &m, x.data(), l.data(), u.data(), nbd.data(), &f, g.data(), &factr, &gradtol,
             work.data(), iwork.data(), &task, &verbosity, &searchtask, lstate.data(),
             istate.data(), dstate.data());
  }
  void start() {
    task = KESTRIN_TASK_START;
    call();
  }

  // Named views of the state the tests look at.
  int slot(int s) const { return istate[s - 1]; }
  double dslot(int s) const { return dstate[s - 1]; }
  int niter() const { return slot(KESTRIN_ISTATE_ITERATIONS); }
  int nevals() const { return slot(KESTRIN_ISTATE_EVALUATIONS); }
  int infocode() const { return slot(KESTRIN_ISTATE_INFO); }
  int ncorr() const { return slot(KESTRIN_ISTATE_STORED_PAIRS); }
  int nskipped() const { return slot(KESTRIN_ISTATE_SKIPPED_UPDATES); }
  int nsegtot() const { return slot(KESTRIN_ISTATE_CAUCHY_SEGMENTS); }
  double steplen() const { return dslot(KESTRIN_DSTATE_STEP_LENGTH); }
  double subgnorm() const { return dslot(KESTRIN_DSTATE_PROJGRAD_NORM); }
  // Pieces of work by their first index in istate slots 4..16.
  const double* piece(int layout_slot) const { return work.data() + (slot(layout_slot) - 1); }

  // Continues the run until it ends (task not 1, 20 or 21) or the call budget
  // is spent; checks every trial point against the box on the way.
  int solve(const Objective& fg, int max_calls = 100000) {
    for (int c = 0; c < max_calls; ++c) {
      if (task == KESTRIN_TASK_EVAL_SEARCH || task == KESTRIN_TASK_EVAL_START) {
        f = fg(x, g);
        ++evaluations;
        if (task == KESTRIN_TASK_EVAL_SEARCH) check_trial_point();
      } else if (task != KESTRIN_TASK_NEW_ITERATE) {
        return task;
      }
      call();
    }
    return task;
  }

  // A trial point x = xprev + steplen * dir lies in the box up to the rounding
  // of that sum.
  void check_trial_point() {
    const double* xprev = piece(14);
    const double* dir = piece(13);
    const double step = steplen();
    for (int i = 0; i < n; ++i) {
      const double slack = 4.0 * std::numeric_limits<double>::epsilon() *
                           (std::fabs(xprev[i]) + std::fabs(step * dir[i]));
      const bool lo = nbd[i] == 1 || nbd[i] == 2;
      const bool hi = nbd[i] == 2 || nbd[i] == 3;
      if ((lo && x[i] < l[i] - slack) || (hi && x[i] > u[i] + slack)) ++box_violations;
    }
  }

  int evaluations = 0;
  int box_violations = 0;
};

// Rosenbrock chained over consecutive variables (support/objectives.hpp).
inline double chained_rosenbrock(const std::vector<double>& x, std::vector<double>& g) {
  return chained_rosenbrock_sum(x.size(), x.data(), g.data());
}

}  // namespace kestrin::testing
