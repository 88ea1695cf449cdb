// Each rank holds one term (x_i - r - 1)^2 / p of a separable sum; the
// minimizer is the mean over the ranks, boxed in [0, 4].
#include <cstdio>
#include <kestrin/mpi.hpp>

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, p = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &p);
  auto f = [&](std::span<const double> x, std::span<double> g) {
    double sum = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double d = x[i] - (rank + 1.0) * static_cast<double>(i + 1);
      sum += d * d / p;
      g[i] = 2.0 * d / p;
    }
    return sum;
  };
  const kestrin::Result r = kestrin::mpi::minimize(MPI_COMM_WORLD, f, std::vector<double>(3, 0.0),
                                                   kestrin::Bounds::uniform(3, 0.0, 4.0));
  if (rank == 0)
    std::printf("%s: x = %.17g %.17g %.17g\n", r.converged() ? "converged" : "not converged",
                r.x[0], r.x[1], r.x[2]);
  MPI_Finalize();
  return r.converged() ? 0 : 1;
}
