// A correction storage driven through the exported matupd_/formt_, with the
// stored pairs also kept by age on the side, so that tests can recompute every
// inner product from scratch. All arrays start as NaN: an entry the library
// reads without having written it first shows up in the results.
#pragma once

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <random>
#include <vector>

#include "kestrin_module.h"

namespace lmatrix_test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

inline bool same_bits(double x, double y) {
  return std::memcmp(&x, &y, sizeof x) == 0;
}

// Column-major element (i, j), 1-based, of an array with leading dimension ld.
inline double& at(std::vector<double>& a, int ld, int i, int j) {
  return a[static_cast<size_t>(i - 1) + static_cast<size_t>(j - 1) * ld];
}

inline long double dot(const std::vector<double>& a, const std::vector<double>& b) {
  long double s = 0.0L;
  for (size_t k = 0; k < a.size(); ++k) s += static_cast<long double>(a[k]) * b[k];
  return s;
}

struct Pair {
  std::vector<double> s;
  std::vector<double> y;
  double ys;   // as passed to matupd_
  double yty;  // as passed to matupd_
};

struct Memory {
  int n;
  int m;
  std::vector<double> smat, ymat, sty, sts, tfac;
  int inewest = 0;
  int nupdt = 0;
  int ncorr = 0;
  int ioldest = 1;
  double theta = 1.0;
  std::deque<Pair> pairs;  // by age, oldest first

  Memory(int n_, int m_)
      : n(n_),
        m(m_),
        smat(static_cast<size_t>(n_) * m_, kNaN),
        ymat(static_cast<size_t>(n_) * m_, kNaN),
        sty(static_cast<size_t>(m_) * m_, kNaN),
        sts(static_cast<size_t>(m_) * m_, kNaN),
        tfac(static_cast<size_t>(m_) * m_, kNaN) {}

  // Stores s = steplen * d with y, as the main iteration does after an
  // accepted step: the caller's count goes up first.
  void add(const std::vector<double>& d, double steplen, const std::vector<double>& y) {
    std::vector<double> s(d);
    double dirsq = 0.0, yty = 0.0, ys = 0.0;
    for (int k = 0; k < n; ++k) dirsq += d[k] * d[k];
    if (steplen != 1.0)
      for (double& v : s) v *= steplen;
    for (int k = 0; k < n; ++k) {
      yty += y[k] * y[k];
      ys += s[k] * y[k];
    }
    ++nupdt;
    matupd_(&n, &m, smat.data(), ymat.data(), sty.data(), sts.data(), s.data(), y.data(), &inewest,
            &nupdt, &ncorr, &ioldest, &theta, &yty, &ys, &steplen, &dirsq);
    pairs.push_back({s, y, ys, yty});
    if (static_cast<int>(pairs.size()) > m) pairs.pop_front();
  }

  int factor() {
    int ierr = 77;
    formt_(&m, tfac.data(), sty.data(), sts.data(), &ncorr, &theta, &ierr);
    return ierr;
  }

  // The memory reset of the main iteration; the stored vectors stay in place.
  void reset() {
    ncorr = 0;
    ioldest = 1;
    theta = 1.0;
    nupdt = 0;
    pairs.clear();
  }
};

// A random pair whose y = A s for a fixed well-conditioned SPD A, so that
// s'y > 0 and the matrices built from the pairs stay comfortably definite.
struct PairSource {
  int n;
  std::mt19937 rng;
  std::vector<double> diag;

  PairSource(int n_, unsigned seed) : n(n_), rng(seed), diag(n_) {
    std::uniform_real_distribution<double> d(1.0, 4.0);
    for (double& v : diag) v = d(rng);
  }
  std::vector<double> direction() {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_real_distribution<double> mag(0.3, 3.0);
    const double scale = mag(rng);
    std::vector<double> d(n);
    for (double& v : d) v = scale * u(rng);
    return d;
  }
  std::vector<double> gradient_change(const std::vector<double>& s) {
    std::vector<double> y(n);
    for (int k = 0; k < n; ++k) {
      // Tridiagonal coupling keeps A SPD (diagonally dominant).
      double v = diag[k] * s[k];
      if (k > 0) v += 0.25 * s[k - 1];
      if (k + 1 < n) v += 0.25 * s[k + 1];
      y[k] = v;
    }
    return y;
  }
  double steplen() {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // Unit steps are common in practice and take their own branch.
    return u(rng) < 0.4 ? 1.0 : 0.2 + 1.5 * u(rng);
  }
  void add_to(Memory& mem) {
    const std::vector<double> d = direction();
    const double t = steplen();
    std::vector<double> s(d);
    if (t != 1.0)
      for (double& v : s) v *= t;
    mem.add(d, t, gradient_change(s));
  }
};

}  // namespace lmatrix_test
