/*
 * Builds one rank's message of header, f and g, and adds such messages pairwise until rank 0 holds
 * the total. A fault travels in the header in place of a usable sum, so the pattern of sends and
 * receives depends only on rank and size.
 */
#include "mpi/parts.hpp"

#include <algorithm>
#include <cmath>

namespace kestrin::mpi::detail {
namespace {

constexpr int kPartTag = 1;

}  // namespace

void Part::set_header(PartStatus status, int rank, std::ptrdiff_t component, double value) {
  data_[kStatus] = static_cast<double>(static_cast<int>(status));
  data_[kRank] = rank;
  data_[kComponent] = static_cast<double>(component);
  data_[kValue] = value;
}

// The header is written as kOk first and replaced if a check fails: g = {1, inf} with a finite f
// gives kNonFinite, component 1, value inf. Without check_finite, a NaN or infinity goes into the
// sum as it is.
void Part::set_values(int rank, double f, std::span<const double> g, bool check_finite) {
  data_[kF] = f;
  std::copy(g.begin(), g.end(), data_.begin() + kHeader);
  set_header(PartStatus::kOk, rank, -1, 0.0);
  if (!check_finite) return;
  if (!std::isfinite(f)) return set_header(PartStatus::kNonFinite, rank, -1, f);
  const auto bad = std::find_if(g.begin(), g.end(), [](double v) { return !std::isfinite(v); });
  if (bad != g.end()) set_header(PartStatus::kNonFinite, rank, bad - g.begin(), *bad);
}

// f and g keep their old contents, which add_child never adds once the status is not kOk.
void Part::set_failed(int rank) {
  set_header(PartStatus::kFailed, rank, -1, 0.0);
}

void Part::add_child(const Part& child) {
  if (status() != PartStatus::kOk) return;
  if (child.status() != PartStatus::kOk) {
    std::copy(child.data_.begin(), child.data_.begin() + kHeader, data_.begin());
    return;
  }
  data_[kF] = data_[kF] + child.data_[kF];
  for (std::size_t i = kHeader; i < data_.size(); ++i) data_[i] = data_[i] + child.data_[i];
}

void sum_over_tree(const Comm& comm, Part& own, Part& scratch) {
  const int rank = comm.rank();
  const int p = comm.size();
  const int count = static_cast<int>(own.message().size());
  // At level s a rank that is a multiple of 2s adds the part of rank + s; a
  // rank that is an odd multiple of s hands its subtree's sum to rank - s
  // and is done.
  for (int s = 1; s < p; s *= 2) {
    // With 5 ranks, level 1 sends 1 to 0 and 3 to 2, level 2 sends 2 to 0, and level 4 sends 4 to
    // 0, giving ((v0 + v1) + (v2 + v3)) + v4. Rank 4 has no partner at levels 1 and 2 and simply
    // moves on.
    if (rank % (2 * s) == 0) {
      if (rank + s >= p) continue;
      check(MPI_Recv(scratch.message().data(), count, MPI_DOUBLE, rank + s, kPartTag, comm.get(),
                     MPI_STATUS_IGNORE),
            "MPI_Recv");
      own.add_child(scratch);
    } else {
      check(MPI_Send(own.message().data(), count, MPI_DOUBLE, rank - s, kPartTag, comm.get()),
            "MPI_Send");
      return;
    }
  }
}

}  // namespace kestrin::mpi::detail
