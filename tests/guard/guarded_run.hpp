// One run of kestrin_ with every argument in its own guarded array of exactly
// the documented length, driven through the protocol to its end.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "guard/guarded_memory.hpp"
#include "kestrin.h"
#include "support/task_codes.hpp"

namespace kestrin::guard {

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using testing::documented_return;

// 2mn + 11m^2 + 5n + 8m, or 0 where that is negative (m < 0).
inline std::size_t documented_work_length(int n, int m) {
  const std::int64_t nn = n, mm = m;
  const std::int64_t len = 2 * mm * nn + 11 * mm * mm + 5 * nn + 8 * mm;
  return len > 0 ? static_cast<std::size_t>(len) : 0;
}

// 3n, or 0 for n < 0.
inline std::size_t documented_iwork_length(int n) {
  return n > 0 ? 3 * static_cast<std::size_t>(n) : 0;
}

// f(x, g, evaluation number from 1): returns f and writes g.
using Objective = std::function<double(const double* x, double* g, int n, int evaluation)>;

struct Problem {
  int n = 1;
  int m = 1;
  std::vector<double> l, u, x0;
  std::vector<int> nbd;
  double factr = 1e7;
  double gradtol = 1e-5;
  int verbosity = -1;
  Objective fg;
};

// A replacement for the task code the protocol asks for at one call.
struct Misuse {
  int at_call;  // 1-based count of kestrin_ calls in the run
  int code;
};

struct RunResult {
  int final_task = 0;
  int calls = 0;
  int evaluations = 0;
  bool ended = false;               // returned a code other than 1, 20, 21 (and not -999)
  std::vector<std::string> faults;  // every broken promise seen
  int max_ncorr = 0;                // most pairs stored at once
  // Digest of the task code, x, f and g after every call.
  std::uint64_t trace = 0xcbf29ce484222325ULL;
};

// What the workspaces and the saved state hold before the start call.
enum class Fill {
  kGarbage,  // NaNs in work (payload: the element's index), huge indices in iwork
  kZero,
};

class GuardedRun {
 public:
  GuardedRun(const Problem& p, Side side, std::size_t work_len, std::size_t iwork_len,
             Fill fill = Fill::kGarbage)
      : p_(p),
        n_("n", 1, side),
        m_("m", 1, side),
        x_("x", vec_len(p.n), side),
        l_("l", vec_len(p.n), side),
        u_("u", vec_len(p.n), side),
        nbd_("nbd", vec_len(p.n), side),
        f_("f", 1, side),
        g_("g", vec_len(p.n), side),
        factr_("factr", 1, side),
        gradtol_("gradtol", 1, side),
        work_("work", work_len, side),
        iwork_("iwork", iwork_len, side),
        task_("task", 1, side),
        verbosity_("verbosity", 1, side),
        searchtask_("searchtask", 1, side),
        lstate_("lstate", 4, side),
        istate_("istate", 44, side),
        dstate_("dstate", 29, side) {
    *n_.data() = p.n;
    *m_.data() = p.m;
    for (std::size_t i = 0; i < x_.size(); ++i) {
      x_[i] = i < p.x0.size() ? p.x0[i] : 0.0;
      l_[i] = i < p.l.size() ? p.l[i] : 0.0;
      u_[i] = i < p.u.size() ? p.u[i] : 0.0;
      nbd_[i] = i < p.nbd.size() ? p.nbd[i] : 0;
      g_[i] = 0.0;
    }
    *f_.data() = 0.0;
    *factr_.data() = p.factr;
    *gradtol_.data() = p.gradtol;
    *verbosity_.data() = p.verbosity;
    // Workspace and state start as garbage the library must not depend on:
    // a NaN that leaks out of work names its element, an index taken from
    // iwork points far outside every array. The step search's own slots
    // start at zero in both fills: before the first line search they are
    // only ever handed over as they are.
    const bool garbage = fill == Fill::kGarbage;
    for (std::size_t i = 0; i < work_.size(); ++i) work_[i] = garbage ? indexed_nan(i + 1) : 0.0;
    for (std::size_t i = 0; i < iwork_.size(); ++i) {
      iwork_[i] = garbage ? 0x40000000 + static_cast<int>(i % 4096) : 0;
    }
    for (int i = 0; i < 4; ++i) lstate_[i] = garbage ? 0x4c000000 + i : 0;
    for (int i = 0; i < 44; ++i) istate_[i] = garbage && i < 42 ? 0x49000000 + i : 0;
    for (int i = 0; i < 29; ++i) dstate_[i] = garbage && i < 16 ? indexed_nan(0x100000 + i) : 0.0;
    *searchtask_.data() = 0;
    // The inputs kestrin_ only reads.
    n_.make_read_only();
    m_.make_read_only();
    l_.make_read_only();
    u_.make_read_only();
    nbd_.make_read_only();
    factr_.make_read_only();
    gradtol_.make_read_only();
    verbosity_.make_read_only();
  }

  bool allocated() const {
    return n_.ok() && m_.ok() && x_.ok() && l_.ok() && u_.ok() && nbd_.ok() && f_.ok() && g_.ok() &&
           factr_.ok() && gradtol_.ok() && work_.ok() && iwork_.ok() && task_.ok() &&
           verbosity_.ok() && searchtask_.ok() && lstate_.ok() && istate_.ok() && dstate_.ok();
  }

  void call() {
    ++result_.calls;
    kestrin_(n_.data(), m_.data(), x_.data(), l_.data(), u_.data(), nbd_.data(), f_.data(),
             g_.data(), factr_.data(), gradtol_.data(), work_.data(), iwork_.data(), task_.data(),
             verbosity_.data(), searchtask_.data(), lstate_.data(), istate_.data(), dstate_.data());
  }

  // Drives a run whose n differs from the length of the per-variable arrays
  // (a start call that must read none of them).
  RunResult drive_dims(int n, int max_calls) {
    n_.make_writable();
    *n_.data() = n;
    n_.make_read_only();
    return drive(max_calls);
  }

  // Changes the caller's n or m between calls of a run (misuse).
  void set_dims(int n, int m) {
    n_.make_writable();
    m_.make_writable();
    *n_.data() = n;
    *m_.data() = m;
    n_.make_read_only();
    m_.make_read_only();
  }
  void set_istate(int slot, int value) { istate_[slot - 1] = value; }
  void set_searchtask(int value) { *searchtask_.data() = value; }

  // One call with `code` that must be refused: task -999 and nothing else of
  // the caller's arrays written. Faults otherwise.
  void expect_refused(int code) {
    const Snapshot before = snapshot();
    *task_.data() = code;
    call();
    if (task() != KESTRIN_TASK_OUT_OF_RANGE)
      fault("code " + std::to_string(code) + " not refused: task " + std::to_string(task()));
    const Snapshot now = snapshot();
    if (!same(before.lstate, now.lstate) || !same(before.istate, now.istate) ||
        !same(before.dstate, now.dstate) || before.searchtask != now.searchtask ||
        !same(before.x, now.x) || !same(before.g, now.g) || !same(before.work, now.work) ||
        !same(before.iwork, now.iwork) || std::memcmp(&before.f, &now.f, sizeof(double)) != 0) {
      fault("a refused call wrote the caller's arrays");
    }
    check_canaries();
  }
  const RunResult& result() const { return result_; }

  int task() const { return *task_.data(); }
  int istate(int slot) const { return istate_[slot - 1]; }
  double dstate(int slot) const { return dstate_[slot - 1]; }
  double x(int i) const { return x_[i - 1]; }

  // Drives the run from a start call until it ends or max_calls are spent,
  // replacing the code of the listed calls, and checks every promise on the
  // way. after_end: codes to pass, one per call, once the run has ended.
  // first: the code of the first call (2, or the code due when an earlier
  // drive stopped at max_calls).
  RunResult drive(int max_calls, const std::vector<Misuse>& misuse = {},
                  const std::vector<int>& after_end = {}, int first = 2) {
    int next = first;
    clean_ = misuse.empty() && after_end.empty() && first == 2;
    std::size_t after = 0;
    bool finished = false;  // the run has ended and after_end codes are being passed
    while (result_.calls < max_calls) {
      const int wanted = next;
      int code = wanted;
      for (const Misuse& mu : misuse) {
        if (mu.at_call == result_.calls + 1) code = mu.code;
      }
      const Snapshot before = snapshot();
      *task_.data() = code;
      call();
      const int t = task();
      mix(&t, sizeof t);
      mix(x_.data(), x_.size() * sizeof(double));
      mix(f_.data(), sizeof(double));
      mix(g_.data(), g_.size() * sizeof(double));
      if (istate(KESTRIN_ISTATE_STORED_PAIRS) > result_.max_ncorr)
        result_.max_ncorr = istate(KESTRIN_ISTATE_STORED_PAIRS);
      if (!documented_return(t)) fault("returned undocumented task " + std::to_string(t));
      if (t == KESTRIN_TASK_OUT_OF_RANGE && clean_ && code >= KESTRIN_TASK_NEW_ITERATE &&
          code <= KESTRIN_TASK_WARN_INTERVAL) {
        fault("the saved state of a run keeping to the protocol was refused");
      }
      if (code != wanted) check_misuse(code, before);
      if (t == KESTRIN_TASK_OUT_OF_RANGE && !finished &&
          (code < KESTRIN_TASK_NEW_ITERATE || code > KESTRIN_TASK_WARN_INTERVAL)) {
        next = wanted;  // nothing changed: resume with the code that was due
        continue;
      }
      if (code == KESTRIN_TASK_START &&
          (t == KESTRIN_TASK_ERR_BOUND_TYPE || t == KESTRIN_TASK_ERR_N ||
           t == KESTRIN_TASK_ERR_INFEASIBLE))
        check_refused(before, t);
      if (t == KESTRIN_TASK_EVAL_SEARCH || t == KESTRIN_TASK_EVAL_START ||
          t == KESTRIN_TASK_NEW_ITERATE || t == KESTRIN_TASK_SEARCH_FAILED ||
          t == KESTRIN_TASK_CONV_PROJGRAD || t == KESTRIN_TASK_CONV_REDUCTION)
        check_infocode(t);
      if (t == KESTRIN_TASK_EVAL_SEARCH || t == KESTRIN_TASK_EVAL_START) {
        if (t == KESTRIN_TASK_EVAL_SEARCH) check_trial_point();
        if (t == KESTRIN_TASK_EVAL_START && code == KESTRIN_TASK_START) check_projected_start();
        *f_.data() = p_.fg(x_.data(), g_.data(), nvars(), ++result_.evaluations);
        next = t;
      } else if (t == KESTRIN_TASK_NEW_ITERATE) {
        check_trial_point();
        next = KESTRIN_TASK_NEW_ITERATE;
      } else {
        if (t != KESTRIN_TASK_OUT_OF_RANGE) result_.final_task = t;
        result_.ended = true;
        if (after >= after_end.size()) break;
        // A finished run called again: it must stay safe.
        finished = true;
        next = after_end[after++];
        if (next == KESTRIN_TASK_EVAL_SEARCH || next == KESTRIN_TASK_EVAL_START ||
            next == KESTRIN_TASK_NEW_ITERATE) {
          *f_.data() = p_.fg(x_.data(), g_.data(), nvars(), ++result_.evaluations);
        }
        result_.ended = false;
        continue;
      }
      finished = false;
    }
    if (!result_.ended) result_.final_task = task();
    check_canaries();
    return result_;
  }

  void check_canaries() {
    const std::vector<std::string> c = canary_faults();
    for (const std::string& s : c) fault(s);
  }

 private:
  static std::size_t vec_len(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }
  static double indexed_nan(std::uint64_t index) {
    const std::uint64_t bits = 0x7ff8000000000000ULL | (index & 0x0007ffffffffffffULL);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  void mix(const void* p, std::size_t len) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < len; ++i) result_.trace = (result_.trace ^ b[i]) * 0x100000001b3ULL;
  }
  int nvars() const { return static_cast<int>(x_.size()); }

  struct Snapshot {
    std::vector<double> x, g, work, dstate;
    std::vector<int> iwork, lstate, istate;
    double f = 0.0;
    int searchtask = 0;
  };

  Snapshot snapshot() const {
    Snapshot s;
    s.x.assign(x_.data(), x_.data() + x_.size());
    s.g.assign(g_.data(), g_.data() + g_.size());
    s.work.assign(work_.data(), work_.data() + work_.size());
    s.dstate.assign(dstate_.data(), dstate_.data() + KESTRIN_DSTATE_LENGTH);
    s.iwork.assign(iwork_.data(), iwork_.data() + iwork_.size());
    s.lstate.assign(lstate_.data(), lstate_.data() + KESTRIN_LSTATE_LENGTH);
    s.istate.assign(istate_.data(), istate_.data() + KESTRIN_ISTATE_LENGTH);
    s.f = *f_.data();
    s.searchtask = *searchtask_.data();
    return s;
  }

  // Bitwise equality, so that NaN equals the same NaN.
  template <class T>
  static bool same(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
  }

  void check_misuse(int code, const Snapshot& before) {
    const Snapshot now = snapshot();
    const bool out_of_range = code < KESTRIN_TASK_NEW_ITERATE || code > KESTRIN_TASK_WARN_INTERVAL;
    const bool unhandled = !out_of_range && code != KESTRIN_TASK_NEW_ITERATE &&
                           code != KESTRIN_TASK_START && code != KESTRIN_TASK_EVAL_SEARCH &&
                           code != KESTRIN_TASK_EVAL_START;
    if (!out_of_range && !unhandled) return;
    const int t = task();
    if (out_of_range && t != KESTRIN_TASK_OUT_OF_RANGE)
      fault("code " + std::to_string(code) + " did not return -999");
    if (unhandled && t != KESTRIN_TASK_EVAL_START)
      fault("code " + std::to_string(code) + " did not return 21");
    // A refused code touches nothing; an unhandled one changes no saved slot.
    bool untouched = same(before.lstate, now.lstate) && same(before.istate, now.istate) &&
                     same(before.dstate, now.dstate) && before.searchtask == now.searchtask;
    if (out_of_range) {
      untouched = untouched && same(before.x, now.x) && same(before.g, now.g) &&
                  same(before.work, now.work) && same(before.iwork, now.iwork) &&
                  std::memcmp(&before.f, &now.f, sizeof(double)) == 0;
    }
    if (!untouched) fault("code " + std::to_string(code) + " changed the caller's arrays");
  }

  // A refused start writes no saved state beyond the layout (istate 1..16);
  // a workspace too long for 32 bits writes nothing at all.
  void check_refused(const Snapshot& before, int t) {
    const Snapshot now = snapshot();
    bool untouched = same(before.lstate, now.lstate) && same(before.dstate, now.dstate);
    for (int s = 17; s <= 44; ++s)
      untouched = untouched && before.istate[s - 1] == now.istate[s - 1];
    if (!untouched) fault("refused start (task " + std::to_string(t) + ") wrote saved state");
    if (!same(before.iwork, now.iwork) || !same(before.work, now.work)) {
      fault("refused start (task " + std::to_string(t) + ") wrote the workspace");
    }
  }

  void check_infocode(int t) {
    const int info = istate(KESTRIN_ISTATE_INFO);
    if (info != KESTRIN_INFO_OK && info != KESTRIN_INFO_ASCENT &&
        info != KESTRIN_INFO_LONG_SEARCH && info != KESTRIN_INFO_SEARCH_LIMIT) {
      fault("infocode " + std::to_string(info) + " seen with task " + std::to_string(t));
    }
  }

  bool has_lower(int i) const { return nbd_[i] == 1 || nbd_[i] == 2; }
  bool has_upper(int i) const { return nbd_[i] == 2 || nbd_[i] == 3; }

  void check_projected_start() {
    for (int i = 0; i < nvars(); ++i) {
      if ((has_lower(i) && x_[i] < l_[i]) || (has_upper(i) && l_[i] <= u_[i] && x_[i] > u_[i])) {
        fault("start point not projected at variable " + std::to_string(i + 1));
        return;
      }
    }
  }

  // The start point and the bounds in use are numbers, and the run keeps to
  // the protocol.
  bool numeric_start() const {
    if (!clean_) return false;
    for (int i = 0; i < nvars(); ++i) {
      const double x0 = i < static_cast<int>(p_.x0.size()) ? p_.x0[i] : 0.0;
      if (std::isnan(x0) || (has_lower(i) && std::isnan(l_[i])) ||
          (has_upper(i) && std::isnan(u_[i]))) {
        return false;
      }
    }
    return true;
  }

  // Every point handed out lies inside the box, bit for bit: where the
  // rounding of a step would put a bounded variable past its bound, it takes
  // the bound. A NaN x or bound takes part in no comparison. From a start
  // point and bounds that are numbers, in a run that keeps to the protocol,
  // no point handed out has a NaN entry, and no new iterate a NaN f.
  void check_trial_point() {
    const bool numeric = numeric_start();
    for (int i = 0; i < nvars(); ++i) {
      if ((has_lower(i) && x_[i] < l_[i]) || (has_upper(i) && x_[i] > u_[i])) {
        fault("trial point outside the box at variable " + std::to_string(i + 1));
        return;
      }
      if (numeric && std::isnan(x_[i])) {
        fault("NaN handed out at variable " + std::to_string(i + 1));
        return;
      }
    }
    if (task() == KESTRIN_TASK_NEW_ITERATE && std::isnan(*f_.data()))
      fault("a new iterate with f NaN");
  }

  std::vector<std::string> canary_faults() const {
    std::vector<std::string> out;
    std::string where;
    auto check = [&](const auto& a) {
      if (!a.intact(&where)) out.push_back(where);
    };
    check(n_);
    check(m_);
    check(x_);
    check(l_);
    check(u_);
    check(nbd_);
    check(f_);
    check(g_);
    check(factr_);
    check(gradtol_);
    check(work_);
    check(iwork_);
    check(task_);
    check(verbosity_);
    check(searchtask_);
    check(lstate_);
    check(istate_);
    check(dstate_);
    return out;
  }

  void fault(const std::string& s) {
    if (result_.faults.size() < 20) {
      result_.faults.push_back("call " + std::to_string(result_.calls) + ": " + s);
    }
  }

  Problem p_;
  Guarded<int> n_, m_;
  Guarded<double> x_, l_, u_;
  Guarded<int> nbd_;
  Guarded<double> f_, g_, factr_, gradtol_, work_;
  Guarded<int> iwork_, task_, verbosity_, searchtask_, lstate_, istate_;
  Guarded<double> dstate_;
  RunResult result_;
  bool clean_ = true;  // no code out of turn, nothing after the end
};

}  // namespace kestrin::guard
