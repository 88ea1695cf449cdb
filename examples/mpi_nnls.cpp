// Nonnegative least squares over data split by rows between MPI ranks:
//
//   minimize 1/2 |A x - b|^2  subject to  x >= 0
//
// Each rank generates (in a real program: reads) only its own block of rows
// and evaluates its part of f and g; kestrin::mpi::minimize sums the parts
// and every rank gets the same result. Run with
//
//   mpirun -np 4 ./build/examples/mpi/mpi_nnls [rows] [features]
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <kestrin/mpi.hpp>
#include <vector>

namespace {

// A fixed pseudo-random value in [-1, 1) for (row, column), so that every
// rank can generate its rows without the others.
double noise(std::uint64_t row, std::uint64_t col) {
  std::uint64_t h = (row + 1) * 0x9E3779B97F4A7C15ull ^ (col + 1) * 0xD1B54A32D192ED03ull;
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 29;
  return static_cast<double>(h >> 11) * 0x1.0p-52 - 1.0;
}

// The coefficients the data were generated with: every third one negative,
// so that its nonnegative fit is 0.
double coefficient(std::size_t j) {
  return j % 3 == 2 ? -0.5 : 1.0 + 0.1 * static_cast<double>(j);
}

// One rank's block of rows of A (row-major) and b.
struct Block {
  std::size_t features = 0;
  std::vector<double> a;
  std::vector<double> b;

  Block(std::uint64_t first, std::uint64_t last, std::size_t n) : features(n) {
    for (std::uint64_t i = first; i < last; ++i) {
      double bi = 0.0;
      for (std::size_t j = 0; j < n; ++j) {
        const double aij = noise(i, j);
        a.push_back(aij);
        bi += aij * coefficient(j);
      }
      b.push_back(bi + 0.01 * noise(i, n));
    }
  }

  // This rank's part: 1/2 sum of squared residuals over its rows.
  double operator()(std::span<const double> x, std::span<double> g) const {
    std::fill(g.begin(), g.end(), 0.0);
    double f = 0.0;
    for (std::size_t i = 0; i < b.size(); ++i) {
      const double* row = &a[i * features];
      double r = -b[i];
      for (std::size_t j = 0; j < features; ++j) r += row[j] * x[j];
      f += 0.5 * r * r;
      for (std::size_t j = 0; j < features; ++j) g[j] += r * row[j];
    }
    return f;
  }
};

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, p = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &p);
  const std::uint64_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000;
  const std::size_t n = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20;
  if (rows < 1 || n < 1) {
    if (rank == 0) std::fprintf(stderr, "usage: mpi_nnls [rows >= 1] [features >= 1]\n");
    MPI_Finalize();
    return 2;
  }

  const Block mine(rows * rank / p, rows * (rank + 1) / p, n);
  const std::vector<double> x0(n, 1.0);
  const kestrin::Bounds nonnegative{std::vector<double>(n, 0.0), {}};
  kestrin::Options options;
  options.gradtol = 1e-8;

  const auto t0 = std::chrono::steady_clock::now();
  const kestrin::Result r = kestrin::mpi::minimize(MPI_COMM_WORLD, mine, x0, nonnegative, options);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  if (rank == 0) {
    std::printf("%llu rows of %zu features on %d ranks, %.3f s\n",
                static_cast<unsigned long long>(rows), n, p, seconds);
    std::printf("%s", r.summary().c_str());
    std::printf("   j   fitted x_j   generated with\n");
    for (std::size_t j = 0; j < r.x.size(); ++j) {
      std::printf("%4zu %12.6f %12.6f\n", j, r.x[j], coefficient(j));
    }
  }
  MPI_Finalize();
  return r.converged() ? 0 : 1;
}
