// A rank that dies or hangs in the middle of a run, for the launcher to deal
// with: `mpi_dead_rank die` kills the last rank with SIGKILL at its third
// evaluation, `mpi_dead_rank hang` puts it to sleep there for good. The other
// ranks are then inside the run's sums. Exits 0 only if the run came to an
// end, which it must not.
#include <mpi.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "kestrin/mpi.hpp"
#include "mpi/mpi_problem.hpp"

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, p = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &p);
  const bool hang = argc > 1 && std::strcmp(argv[1], "hang") == 0;
  int evaluations = 0;
  auto f = [&](std::span<const double> x, std::span<double> g) {
    if (++evaluations == 3 && rank == p - 1) {
      if (hang) {
        for (;;) pause();
      }
      std::raise(SIGKILL);
    }
    return kestrin::mpi::test::part(rank, p, x, g);
  };
  namespace t = kestrin::mpi::test;
  try {
    const kestrin::Result r =
        kestrin::mpi::minimize(MPI_COMM_WORLD, f, t::start(), t::nonnegative());
    std::printf("rank %d: the run ended: %s\n", rank, r.message.c_str());
  } catch (const kestrin::mpi::Error& e) {
    std::printf("rank %d: %s\n", rank, e.what());
    MPI_Abort(MPI_COMM_WORLD, 3);
  }
  MPI_Finalize();
  return 0;
}
