// One call of cauchy_ with caller-owned arrays of the documented lengths, the
// outputs prefilled with sentinels so that unwritten entries can be seen.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "capture.hpp"
#include "kestrin_module.h"

namespace kestrin::cauchy_test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kMacheps = 0x1p-52;
inline constexpr double kUntouched = -777.25;
inline constexpr int kUntouchedInt = -77;

enum : int { NONE = 0, LOWER = 1, BOTH = 2, UPPER = 3 };
enum : int { ZEROGRAD = -3, UNBOUNDED = -1, FREE = 0, AT_LOWER = 1, AT_UPPER = 2, FIXED = 3 };

// The status the start of a run gives a variable.
inline int start_status(int nbd, double l, double u) {
  if (nbd == NONE) return UNBOUNDED;
  if (nbd == BOTH && u - l <= 0) return FIXED;
  return FREE;
}

struct CauchyCall {
  // Problem; l and u are read only where nbd says so.
  std::vector<double> x, l, u, g;
  std::vector<int> nbd;
  std::vector<int> varstat;  // filled from start_status when left empty

  // Correction storage (n x m, m x m); empty means no pair stored.
  int m = 1;
  std::vector<double> ymat, smat, sty, tfac;
  double theta = 1.0;
  int ncorr = 0;
  int ioldest = 1;

  // Outputs and work arrays.
  std::vector<int> brkvar;
  std::vector<double> brkpt, cdir, gcp, pvec, cvec, wrow, mvec;
  int npiece = kUntouchedInt;
  int ierr = 0;

  int n() const { return static_cast<int>(x.size()); }

  void run(int verbosity, double subgnorm = 1.0) {
    const int nv = n();
    if (varstat.empty()) {
      for (int i = 0; i < nv; ++i) varstat.push_back(start_status(nbd[i], l[i], u[i]));
    }
    ymat.resize(static_cast<std::size_t>(nv) * m, 0.0);
    smat.resize(static_cast<std::size_t>(nv) * m, 0.0);
    sty.resize(static_cast<std::size_t>(m) * m, 0.0);
    tfac.resize(static_cast<std::size_t>(m) * m, 0.0);
    brkvar.assign(nv, kUntouchedInt);
    brkpt.assign(nv, kUntouched);
    cdir.assign(nv, kUntouched);
    gcp.assign(nv, kUntouched);
    pvec.assign(2 * m, kUntouched);
    cvec.assign(2 * m, kUntouched);
    wrow.assign(2 * m, kUntouched);
    mvec.assign(2 * m, kUntouched);
    capture::clear();
    cauchy_(&nv, x.data(), l.data(), u.data(), nbd.data(), g.data(), brkvar.data(), varstat.data(),
            brkpt.data(), cdir.data(), gcp.data(), &m, ymat.data(), smat.data(), sty.data(),
            tfac.data(), &theta, &ncorr, &ioldest, pvec.data(), cvec.data(), wrow.data(),
            mvec.data(), &npiece, &verbosity, &subgnorm, &ierr, &kMacheps);
  }
};

// One printed item: label, the routine (dblepr_ or intpr_) and its values.
struct Printed {
  std::string label;
  bool real = false;
  std::vector<double> values;
  bool operator==(const Printed& o) const {
    if (label != o.label || real != o.real || values.size() != o.values.size()) return false;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const bool both_nan = std::isnan(values[i]) && std::isnan(o.values[i]);
      if (!both_nan && values[i] != o.values[i]) return false;
    }
    return true;
  }
};

inline void PrintTo(const Printed& p, std::ostream* os) {
  *os << (p.real ? "dblepr \"" : "intpr \"") << p.label << "\"";
  for (double v : p.values) *os << ' ' << v;
}

inline Printed label_only(std::string text) {
  return {std::move(text), false, {}};
}
inline Printed int_item(std::string text, int v) {
  return {std::move(text), false, {double(v)}};
}
inline Printed real_item(std::string text, double v) {
  return {std::move(text), true, {v}};
}
inline Printed reals_item(std::string text, std::vector<double> v) {
  return {std::move(text), true, std::move(v)};
}

inline std::vector<Printed> printed() {
  std::vector<Printed> out;
  for (const auto& item : capture::items()) {
    Printed p{item.label, item.real, {}};
    if (item.real) {
      p.values = item.reals;
    } else {
      for (int v : item.ints) p.values.push_back(v);
    }
    out.push_back(std::move(p));
  }
  return out;
}

inline std::vector<std::string> printed_labels() {
  std::vector<std::string> out;
  for (const auto& item : capture::items()) out.push_back(item.label);
  return out;
}

}  // namespace kestrin::cauchy_test
