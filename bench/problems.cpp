#include "bench/problems.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <span>

#include "tools/rosenbrock.hpp"

namespace kestrin::bench {

namespace {

constexpr double kPi = std::numbers::pi;

// ---- Grid problems -----------------------------------------------------
//
// All four MINPACK-2 problems minimize a functional over a rectangle D with
// prescribed boundary values, discretized by piecewise-linear finite
// elements. The grid has nx x ny interior points with spacings hx, hy; each
// cell [i, i+1] x [j, j+1] (i = 0..nx, j = 0..ny) is cut into
//   the lower triangle (i, j), (i+1, j), (i, j+1), on which
//     dx = (v(i+1, j) - v(i, j)) / hx,  dy = (v(i, j+1) - v(i, j)) / hy,
//   the upper triangle (i+1, j+1), (i, j+1), (i+1, j), on which
//     dx = (v(i+1, j+1) - v(i, j+1)) / hx,  dy = (v(i+1, j+1) - v(i+1, j)) / hy,
// each of area a = hx*hy/2. The discrete functional is
//   q(v) = sum over triangles T of a * phi_T(dx, dy)  -  hx*hy * sum over interior k of wl(k) v(k),
// the linear term by the vertex rule (each interior vertex lies in six
// triangles, 6 * a/3 = hx*hy). phi_T is
//   quadratic:  phi = 1/2 * w_T * (dx^2 + dy^2)   (torsion, bearing, obstacle),
//   area:       phi = sqrt(1 + dx^2 + dy^2)        (minimal surface).
// Variable k = i + (j - 1) * nx (1-based) is v(i, j), i = 1..nx, j = 1..ny.

enum class Energy { kQuadratic, kArea };

struct GridFunctional {
  int nx = 0;
  int ny = 0;
  double hx = 0.0;
  double hy = 0.0;
  Energy energy = Energy::kQuadratic;
  // Quadratic weights of the lower and upper triangles of cell column i
  // (i = 0..nx); empty means 1.
  std::vector<double> wlower, wupper;
  // Linear weights per interior vertex; empty means 0.
  std::vector<double> wlinear;
  // Padded grid (nx + 2) x (ny + 2): boundary values fixed, interior from x;
  // and the padded gradient.
  std::vector<double> pv, pg;

  int stride() const { return nx + 2; }
  std::size_t at(int i, int j) const {
    return static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * stride();
  }

  void set_boundary(const std::function<double(int i, int j)>& value) {
    pv.assign(static_cast<std::size_t>(nx + 2) * (ny + 2), 0.0);
    pg.assign(pv.size(), 0.0);
    for (int j = 0; j <= ny + 1; ++j) {
      for (int i = 0; i <= nx + 1; ++i) {
        if (i == 0 || j == 0 || i == nx + 1 || j == ny + 1) pv[at(i, j)] = value(i, j);
      }
    }
  }

  // phi and its partial derivatives for one triangle of weight w.
  double phi(double dx, double dy, double w, double& px, double& py) const {
    if (energy == Energy::kQuadratic) {
      px = w * dx;
      py = w * dy;
      return 0.5 * w * (dx * dx + dy * dy);
    }
    const double s = std::sqrt(1.0 + dx * dx + dy * dy);
    px = dx / s;
    py = dy / s;
    return s;
  }

  double evaluate(const double* x, double* g) {
    for (int j = 1; j <= ny; ++j) {
      std::copy(x + static_cast<std::size_t>(j - 1) * nx, x + static_cast<std::size_t>(j) * nx,
                pv.begin() + static_cast<std::ptrdiff_t>(at(1, j)));
    }
    std::fill(pg.begin(), pg.end(), 0.0);
    const double area = 0.5 * hx * hy;
    double sum = 0.0;
    for (int j = 0; j <= ny; ++j) {
      for (int i = 0; i <= nx; ++i) {
        const double wl = wlower.empty() ? 1.0 : wlower[i];
        const double wu = wupper.empty() ? 1.0 : wupper[i];
        const double va = pv[at(i, j)], vb = pv[at(i + 1, j)];
        const double vc = pv[at(i, j + 1)], vd = pv[at(i + 1, j + 1)];
        double px = 0.0, py = 0.0;
        // Lower triangle.
        sum += phi((vb - va) / hx, (vc - va) / hy, wl, px, py);
        pg[at(i, j)] += -px / hx - py / hy;
        pg[at(i + 1, j)] += px / hx;
        pg[at(i, j + 1)] += py / hy;
        // Upper triangle.
        sum += phi((vd - vc) / hx, (vd - vb) / hy, wu, px, py);
        pg[at(i + 1, j + 1)] += px / hx + py / hy;
        pg[at(i, j + 1)] -= px / hx;
        pg[at(i + 1, j)] -= py / hy;
      }
    }
    double f = area * sum;
    const double cell = hx * hy;
    for (int j = 1; j <= ny; ++j) {
      for (int i = 1; i <= nx; ++i) {
        const std::size_t k =
            static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * nx;
        double gk = area * pg[at(i, j)];
        if (!wlinear.empty()) {
          f -= cell * wlinear[k] * x[k];
          gk -= cell * wlinear[k];
        }
        g[k] = gk;
      }
    }
    return f;
  }
};

Problem grid_problem(std::string name, std::string detail, std::shared_ptr<GridFunctional> q) {
  Problem p;
  p.name = std::move(name);
  p.detail = std::move(detail);
  p.n = q->nx * q->ny;
  p.x0.assign(p.n, 0.0);
  p.lower.assign(p.n, 0.0);
  p.upper.assign(p.n, 0.0);
  p.nbd.assign(p.n, kFree);
  p.extra_bytes = 8.0 * static_cast<double>(q->pv.size() + q->pg.size() + q->wlinear.size());
  p.evaluate = [q](const double* x, double* g) { return q->evaluate(x, g); };
  return p;
}

std::string grid_detail(int nx, int ny) {
  return std::to_string(nx) + "x" + std::to_string(ny);
}

// Enneper's minimal surface: the height u^2 - v^2 above the point
//   xi1 = u + u v^2 - u^3/3,  xi2 = -v - u^2 v + v^3/3,
// with (u, v) found by Newton's method from (xi1, -xi2).
double enneper(double xi1, double xi2) {
  double u = xi1;
  double v = -xi2;
  for (int it = 0; it < 50; ++it) {
    const double f1 = u + u * v * v - u * u * u / 3.0 - xi1;
    const double f2 = -v - u * u * v + v * v * v / 3.0 - xi2;
    if (std::fabs(f1) + std::fabs(f2) < 1e-15) break;
    const double j11 = 1.0 + v * v - u * u, j12 = 2.0 * u * v;
    const double j21 = -2.0 * u * v, j22 = -1.0 - u * u + v * v;
    const double det = j11 * j22 - j12 * j21;
    u -= (f1 * j22 - f2 * j12) / det;
    v -= (j11 * f2 - j21 * f1) / det;
  }
  return u * u - v * v;
}

}  // namespace

// Extended Rosenbrock:
//   f(x) = sum over i = 1..n/2 of 100 (x(2i) - x(2i-1)^2)^2 + (1 - x(2i-1))^2.
Problem extended_rosenbrock(int n, bool bounds_active) {
  Problem p;
  p.name = bounds_active ? "rosenbrock-bounded" : "rosenbrock";
  p.detail = bounds_active ? "odd x in [-1.5, 0.5] (active), even x >= -1" : "unconstrained";
  p.n = n;
  p.x0.resize(n);
  p.lower.assign(n, 0.0);
  p.upper.assign(n, 0.0);
  p.nbd.assign(n, kFree);
  for (int i = 0; i < n; ++i) {
    const bool odd = i % 2 == 0;  // x(2i-1) in 1-based terms
    p.x0[i] = odd ? -1.2 : 1.0;
    if (bounds_active) {
      if (odd) {
        p.nbd[i] = kBoth;
        p.lower[i] = -1.5;
        p.upper[i] = 0.5;
      } else {
        p.nbd[i] = kLower;
        p.lower[i] = -1.0;
      }
    }
  }
  const auto size = static_cast<std::size_t>(n);
  p.evaluate = [size](const double* x, double* g) {
    return tools::extended_rosenbrock(std::span<const double>(x, size), std::span<double>(g, size));
  };
  return p;
}

// Elastic-plastic torsion: D = (0, 1)^2, zero boundary values,
//   q(v) = integral over D of 1/2 |grad v|^2 - c v,  c = 5,
// subject to |v(xi)| <= dist(xi, boundary of D); start at the upper bound.
Problem torsion(int nx, int ny) {
  auto q = std::make_shared<GridFunctional>();
  q->nx = nx;
  q->ny = ny;
  q->hx = 1.0 / (nx + 1);
  q->hy = 1.0 / (ny + 1);
  q->set_boundary([](int, int) { return 0.0; });
  q->wlinear.assign(static_cast<std::size_t>(nx) * ny, 5.0);
  Problem p = grid_problem("torsion", grid_detail(nx, ny), q);
  for (int j = 1; j <= ny; ++j) {
    for (int i = 1; i <= nx; ++i) {
      const int k = (i - 1) + (j - 1) * nx;
      const double d = std::min(std::min(i, nx + 1 - i) * q->hx, std::min(j, ny + 1 - j) * q->hy);
      p.nbd[k] = kBoth;
      p.lower[k] = -d;
      p.upper[k] = d;
      p.x0[k] = d;
    }
  }
  return p;
}

// Journal bearing: D = (0, 2 pi) x (0, 2b), b = 10, eccentricity e = 0.1,
// zero boundary values,
//   q(v) = integral over D of 1/2 wq(xi1) |grad v|^2 - wl(xi1) v,
//   wq = (1 + e cos xi1)^3,  wl = e sin xi1,
// subject to v >= 0; each triangle's wq is the mean of its vertices' values.
// Start at max(sin xi1, 0).
Problem journal_bearing(int nx, int ny) {
  constexpr double b = 10.0;
  constexpr double ecc = 0.1;
  auto q = std::make_shared<GridFunctional>();
  q->nx = nx;
  q->ny = ny;
  q->hx = 2.0 * kPi / (nx + 1);
  q->hy = 2.0 * b / (ny + 1);
  q->set_boundary([](int, int) { return 0.0; });
  auto wq = [&](int i) { return std::pow(1.0 + ecc * std::cos(i * q->hx), 3); };
  q->wlower.resize(nx + 1);
  q->wupper.resize(nx + 1);
  for (int i = 0; i <= nx; ++i) {
    q->wlower[i] = (2.0 * wq(i) + wq(i + 1)) / 3.0;
    q->wupper[i] = (wq(i) + 2.0 * wq(i + 1)) / 3.0;
  }
  q->wlinear.resize(static_cast<std::size_t>(nx) * ny);
  for (int j = 1; j <= ny; ++j) {
    for (int i = 1; i <= nx; ++i) q->wlinear[(i - 1) + (j - 1) * nx] = ecc * std::sin(i * q->hx);
  }
  Problem p = grid_problem("journal-bearing", grid_detail(nx, ny), q);
  for (int j = 1; j <= ny; ++j) {
    for (int i = 1; i <= nx; ++i) {
      const int k = (i - 1) + (j - 1) * nx;
      p.nbd[k] = kLower;
      p.lower[k] = 0.0;
      p.x0[k] = std::max(std::sin(i * q->hx), 0.0);
    }
  }
  return p;
}

// Obstacle problem: D = (0, 1)^2, zero boundary values,
//   q(v) = integral over D of 1/2 |grad v|^2 - c v,  c = 1,
// subject to vl <= v <= vu with
//   vl = (sin(9.2 xi1) sin(9.3 xi2))^3,  vu = (sin(9.2 xi1) sin(9.3 xi2))^2 + 0.02.
// Start at 0 moved into the box, max(vl, 0).
Problem obstacle(int nx, int ny) {
  auto q = std::make_shared<GridFunctional>();
  q->nx = nx;
  q->ny = ny;
  q->hx = 1.0 / (nx + 1);
  q->hy = 1.0 / (ny + 1);
  q->set_boundary([](int, int) { return 0.0; });
  q->wlinear.assign(static_cast<std::size_t>(nx) * ny, 1.0);
  Problem p = grid_problem("obstacle", grid_detail(nx, ny), q);
  for (int j = 1; j <= ny; ++j) {
    for (int i = 1; i <= nx; ++i) {
      const int k = (i - 1) + (j - 1) * nx;
      const double s = std::sin(9.2 * i * q->hx) * std::sin(9.3 * j * q->hy);
      p.nbd[k] = kBoth;
      p.lower[k] = s * s * s;
      p.upper[k] = s * s + 0.02;
      p.x0[k] = std::max(p.lower[k], 0.0);
    }
  }
  return p;
}

// Minimal surface: D = (-1/2, 1/2)^2 with Enneper's surface as boundary
// values,
//   q(v) = integral over D of sqrt(1 + |grad v|^2),
// no bounds. Start at the mean of the linear interpolations of the boundary
// values across the rows and across the columns.
Problem minimal_surface(int nx, int ny) {
  auto q = std::make_shared<GridFunctional>();
  q->nx = nx;
  q->ny = ny;
  q->hx = 1.0 / (nx + 1);
  q->hy = 1.0 / (ny + 1);
  q->energy = Energy::kArea;
  const double hx = q->hx, hy = q->hy;
  auto boundary = [hx, hy](int i, int j) { return enneper(-0.5 + i * hx, -0.5 + j * hy); };
  q->set_boundary(boundary);
  Problem p = grid_problem("minimal-surface", grid_detail(nx, ny), q);
  for (int j = 1; j <= ny; ++j) {
    for (int i = 1; i <= nx; ++i) {
      const double s = static_cast<double>(i) / (nx + 1);
      const double t = static_cast<double>(j) / (ny + 1);
      const double across_row = (1.0 - s) * q->pv[q->at(0, j)] + s * q->pv[q->at(nx + 1, j)];
      const double across_col = (1.0 - t) * q->pv[q->at(i, 0)] + t * q->pv[q->at(i, ny + 1)];
      p.x0[(i - 1) + (j - 1) * nx] = 0.5 * (across_row + across_col);
    }
  }
  return p;
}

// Bounded quadratic:
//   f(x) = sum over i of (1/2 d(i) x(i)^2 - b(i) x(i))
//          + 1/2 sum over i < n of (x(i+1) - x(i))^2,
// d(i) = 1 + 99 frac(0.618034 i) in [1, 100], b(i) = 2 d(i) sin(0.7 i),
// boxed in [-1, 1], from x = 0. The uncoupled minimizers b(i)/d(i) spread
// over [-2, 2], so many bounds are active at the solution.
Problem bounded_quadratic(int n) {
  auto d = std::make_shared<std::vector<double>>(n);
  auto b = std::make_shared<std::vector<double>>(n);
  for (int i = 0; i < n; ++i) {
    const double t = 0.618034 * (i + 1);
    (*d)[i] = 1.0 + 99.0 * (t - std::floor(t));
    (*b)[i] = 2.0 * (*d)[i] * std::sin(0.7 * (i + 1));
  }
  Problem p;
  p.name = "bounded-quadratic";
  p.detail = "boxed in [-1, 1]";
  p.n = n;
  p.x0.assign(n, 0.0);
  p.lower.assign(n, -1.0);
  p.upper.assign(n, 1.0);
  p.nbd.assign(n, kBoth);
  p.extra_bytes = 16.0 * n;
  p.evaluate = [n, d, b](const double* x, double* g) {
    double f = 0.0;
    for (int i = 0; i < n; ++i) {
      f += 0.5 * (*d)[i] * x[i] * x[i] - (*b)[i] * x[i];
      g[i] = (*d)[i] * x[i] - (*b)[i];
    }
    for (int i = 0; i + 1 < n; ++i) {
      const double t = x[i + 1] - x[i];
      f += 0.5 * t * t;
      g[i] -= t;
      g[i + 1] += t;
    }
    return f;
  };
  return p;
}

}  // namespace kestrin::bench
