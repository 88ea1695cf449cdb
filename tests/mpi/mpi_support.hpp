// Helpers of the MPI tests: the result as bytes, compared across ranks.
#pragma once

#include <mpi.h>

#include <cstring>
#include <string>
#include <vector>

#include "kestrin/result.hpp"

namespace kestrin::mpi::test {

inline int world_rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}

inline int world_size() {
  int p = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &p);
  return p;
}

// Everything a caller sees of a result but the timings, as bytes (doubles by
// their bits).
inline std::string fingerprint(const Result& r) {
  std::string b;
  auto put = [&b](const void* p, std::size_t n) { b.append(static_cast<const char*>(p), n); };
  const int scalars[] = {static_cast<int>(r.status), r.iterations, r.evaluations, r.skipped_updates,
                         r.cauchy_segments,          r.task,       r.info};
  put(scalars, sizeof scalars);
  put(&r.f, sizeof r.f);
  put(&r.projected_gradient_norm, sizeof r.projected_gradient_norm);
  put(r.x.data(), r.x.size() * sizeof(double));
  put(r.g.data(), r.g.size() * sizeof(double));
  b += r.message;
  if (r.non_finite) {
    put(&r.non_finite->evaluation, sizeof r.non_finite->evaluation);
    put(&r.non_finite->component, sizeof r.non_finite->component);
    put(&r.non_finite->value, sizeof r.non_finite->value);
  }
  return b;
}

// Whether every rank of MPI_COMM_WORLD holds the same bytes (collective).
inline bool same_on_every_rank(const std::string& bytes) {
  unsigned long long size = bytes.size();
  unsigned long long root_size = size;
  MPI_Bcast(&root_size, 1, MPI_UNSIGNED_LONG_LONG, 0, MPI_COMM_WORLD);
  std::string root = bytes;
  root.resize(root_size);
  MPI_Bcast(root.data(), static_cast<int>(root_size), MPI_CHAR, 0, MPI_COMM_WORLD);
  int same = (size == root_size && root == bytes) ? 1 : 0, all = 0;
  MPI_Allreduce(&same, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  return all == 1;
}

}  // namespace kestrin::mpi::test
