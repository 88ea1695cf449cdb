// Dense reference quantities for the subspace tests: correction pairs with
// their small matrices, the compact matrix B formed explicitly, and the
// factor of K built from its definition. Plain textbook linear algebra,
// independent of the library's kernels.
#pragma once

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace subspace_test {

// Row-major dense matrix indexed from 0.
using Matrix = std::vector<std::vector<double>>;
using Vector = std::vector<double>;

inline Matrix zeros(int rows, int cols) {
  return Matrix(rows, Vector(cols, 0.0));
}

inline Matrix multiply(const Matrix& a, const Matrix& b) {
  Matrix c = zeros(static_cast<int>(a.size()), static_cast<int>(b[0].size()));
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < b[0].size(); ++j)
      for (size_t p = 0; p < b.size(); ++p) c[i][j] += a[i][p] * b[p][j];
  return c;
}

inline Matrix transpose(const Matrix& a) {
  Matrix t = zeros(static_cast<int>(a[0].size()), static_cast<int>(a.size()));
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < a[0].size(); ++j) t[j][i] = a[i][j];
  return t;
}

inline Vector multiply(const Matrix& a, const Vector& x) {
  Vector y(a.size(), 0.0);
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < x.size(); ++j) y[i] += a[i][j] * x[j];
  return y;
}

// Solves A X = B by Gaussian elimination with partial pivoting.
inline Matrix solve(Matrix a, Matrix b) {
  const size_t n = a.size();
  for (size_t c = 0; c < n; ++c) {
    size_t p = c;
    for (size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    std::swap(a[c], a[p]);
    std::swap(b[c], b[p]);
    for (size_t r = c + 1; r < n; ++r) {
      const double f = a[r][c] / a[c][c];
      for (size_t j = c; j < n; ++j) a[r][j] -= f * a[c][j];
      for (size_t j = 0; j < b[0].size(); ++j) b[r][j] -= f * b[c][j];
    }
  }
  for (size_t c = n; c-- > 0;) {
    for (size_t j = 0; j < b[0].size(); ++j) {
      double s = b[c][j];
      for (size_t k = c + 1; k < n; ++k) s -= a[c][k] * b[k][j];
      b[c][j] = s / a[c][c];
    }
  }
  return b;
}

inline Vector solve(const Matrix& a, const Vector& v) {
  Matrix b = zeros(static_cast<int>(v.size()), 1);
  for (size_t i = 0; i < v.size(); ++i) b[i][0] = v[i];
  const Matrix x = solve(a, b);
  Vector out(v.size());
  for (size_t i = 0; i < v.size(); ++i) out[i] = x[i][0];
  return out;
}

// Upper R with R'R = A (A symmetric positive definite).
inline Matrix cholesky(const Matrix& a) {
  const size_t n = a.size();
  Matrix r = zeros(static_cast<int>(n), static_cast<int>(n));
  for (size_t j = 0; j < n; ++j) {
    for (size_t i = 0; i <= j; ++i) {
      double s = a[i][j];
      for (size_t k = 0; k < i; ++k) s -= r[k][i] * r[k][j];
      r[i][j] = (i == j) ? std::sqrt(s) : s / r[i][i];
    }
  }
  return r;
}

// k correction pairs in n x m circular storage, oldest in column ioldest,
// with S'Y (lower triangle) and the upper factor of T = theta*S'S + L*D^-1*L'
// as the library keeps them. The unmaintained triangles hold NaN.
struct Pairs {
  int n = 0, m = 0, k = 0, ioldest = 1;
  double theta = 1.0;
  Vector smat, ymat;  // n x m, column-major
  Vector sty, tfac;   // m x m, column-major
  Matrix s, y;        // dense n x k by age (column a-1 is pair a)

  int column(int age) const { return (ioldest + age - 2) % m + 1; }
  double sy(int i, int j) const {  // s_i'y_j by age, 1-based
    double t = 0.0;
    for (int r = 0; r < n; ++r) t += s[r][i - 1] * y[r][j - 1];
    return t;
  }
  double ss(int i, int j) const {
    double t = 0.0;
    for (int r = 0; r < n; ++r) t += s[r][i - 1] * s[r][j - 1];
    return t;
  }

  // The 2k x 2k matrix whose inverse is the middle matrix M.
  Matrix middle_inverse() const {
    Matrix a = zeros(2 * k, 2 * k);
    for (int i = 1; i <= k; ++i) {
      for (int j = 1; j <= k; ++j) {
        if (i == j) a[i - 1][j - 1] = -sy(i, i);
        if (i > j) a[k + i - 1][j - 1] = sy(i, j);  // L
        if (i < j) a[i - 1][k + j - 1] = sy(j, i);  // L'
        a[k + i - 1][k + j - 1] = theta * ss(i, j);
      }
    }
    return a;
  }

  // W = [Y, theta*S], n x 2k.
  Matrix w() const {
    Matrix out = zeros(n, 2 * k);
    for (int r = 0; r < n; ++r)
      for (int a = 0; a < k; ++a) {
        out[r][a] = y[r][a];
        out[r][k + a] = theta * s[r][a];
      }
    return out;
  }

  // B = theta*I - W*M*W'.
  Matrix b() const {
    const Matrix wm = w();
    const Matrix mwt = solve(middle_inverse(), transpose(wm));
    Matrix out = multiply(wm, mwt);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) out[i][j] = (i == j ? theta : 0.0) - out[i][j];
    return out;
  }
};

// Pairs with s'y > 0: y = A s for a fixed symmetric positive definite A.
// Pair a goes to column column(a); the other columns hold garbage.
inline Pairs make_pairs(int n, int m, int k, int ioldest, double theta) {
  Pairs p;
  p.n = n;
  p.m = m;
  p.k = k;
  p.ioldest = ioldest;
  p.theta = theta;
  p.s = zeros(n, k);
  p.y = zeros(n, k);
  for (int a = 0; a < k; ++a)
    for (int r = 0; r < n; ++r) p.s[r][a] = std::sin(1.3 * (r + 1) + 0.7 * (a + 1) + 0.2);
  for (int a = 0; a < k; ++a)
    for (int r = 0; r < n; ++r) {
      double t = (2.0 + r) * p.s[r][a];
      for (int c = 0; c < n; ++c) t += 0.1 * p.s[c][a];
      p.y[r][a] = t;
    }

  p.smat.assign(n * m, 1.0e6);
  p.ymat.assign(n * m, -1.0e6);
  for (int a = 1; a <= k; ++a) {
    const int col = p.column(a);
    for (int r = 0; r < n; ++r) {
      p.smat[r + (col - 1) * n] = p.s[r][a - 1];
      p.ymat[r + (col - 1) * n] = p.y[r][a - 1];
    }
  }

  const double nan = std::numeric_limits<double>::quiet_NaN();
  p.sty.assign(m * m, nan);
  p.tfac.assign(m * m, nan);
  for (int i = 1; i <= k; ++i)
    for (int j = 1; j <= i; ++j) p.sty[(i - 1) + (j - 1) * m] = p.sy(i, j);

  Matrix t = zeros(k, k);
  for (int i = 1; i <= k; ++i)
    for (int j = 1; j <= k; ++j) {
      double lsum = 0.0;
      for (int q = 1; q < std::min(i, j); ++q) lsum += p.sy(i, q) * p.sy(j, q) / p.sy(q, q);
      t[i - 1][j - 1] = theta * p.ss(i, j) + lsum;
    }
  const Matrix r = cholesky(t);
  for (int i = 1; i <= k; ++i)
    for (int j = i; j <= k; ++j) p.tfac[(i - 1) + (j - 1) * m] = r[i - 1][j - 1];
  return p;
}

// The factor U of K = U' diag(-I, I) U for the split given by freelist
// (free variables in positions 1..nfreev), built from the definition of K:
// R1'R1 = D + Y'ZZ'Y/theta, E = R1'^-1 (R_z' - L_a'), R2'R2 = theta S'AA'S + E'E.
// Returned as the 2m x 2m column-major array the library reads; entries
// outside the upper triangle of order 2k are NaN.
inline Vector k_factor(const Pairs& p, const std::vector<int>& freelist, int nfreev) {
  const int k = p.k;
  std::vector<bool> is_free(p.n, false);
  for (int i = 0; i < nfreev; ++i) is_free[freelist[i] - 1] = true;
  auto restricted = [&](const Matrix& a, const Matrix& b, bool free_rows, int i, int j) {
    double t = 0.0;
    for (int r = 0; r < p.n; ++r)
      if (is_free[r] == free_rows) t += a[r][i - 1] * b[r][j - 1];
    return t;
  };

  Matrix top = zeros(k, k), e_rhs = zeros(k, k), bottom = zeros(k, k);
  for (int i = 1; i <= k; ++i)
    for (int j = 1; j <= k; ++j) {
      top[i - 1][j - 1] = (i == j ? p.sy(i, i) : 0.0) + restricted(p.y, p.y, true, i, j) / p.theta;
      // Row i, column j of R_z' - L_a': R_z(j, i) for j <= i, -L_a(j, i) for j > i.
      e_rhs[i - 1][j - 1] =
          (j <= i) ? restricted(p.s, p.y, true, j, i) : -restricted(p.s, p.y, false, j, i);
      bottom[i - 1][j - 1] = p.theta * restricted(p.s, p.s, false, i, j);
    }
  const Matrix r1 = cholesky(top);
  const Matrix e = solve(transpose(r1), e_rhs);
  const Matrix ete = multiply(transpose(e), e);
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j) bottom[i][j] += ete[i][j];
  const Matrix r2 = cholesky(bottom);

  const int ld = 2 * p.m;
  Vector kmat(ld * ld, std::numeric_limits<double>::quiet_NaN());
  auto at = [&](int i, int j) -> double& { return kmat[(i - 1) + (j - 1) * ld]; };
  for (int i = 1; i <= k; ++i)
    for (int j = i; j <= k; ++j) {
      at(i, j) = r1[i - 1][j - 1];
      at(k + i, k + j) = r2[i - 1][j - 1];
    }
  for (int i = 1; i <= k; ++i)
    for (int j = 1; j <= k; ++j) at(i, k + j) = e[i - 1][j - 1];
  return kmat;
}

}  // namespace subspace_test
