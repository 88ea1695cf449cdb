// One rank's contribution to an evaluation as it travels up the tree of
// sums: a status word, the rank it concerns, and f and g. Keeping the status
// in the same message as the values means every rank takes part in the same
// exchanges whether or not its evaluation succeeded.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "mpi/comm.hpp"

namespace kestrin::mpi::detail {

enum class PartStatus {
  kOk = 0,
  kNonFinite = 1,  // component() and value() say where
  kFailed = 2,     // the rank could not evaluate its part
};

class Part {
 public:
  explicit Part(std::size_t n) : data_(kHeader + n, 0.0) {}

  PartStatus status() const { return static_cast<PartStatus>(static_cast<int>(data_[kStatus])); }
  int rank() const { return static_cast<int>(data_[kRank]); }
  // -1 for f itself, otherwise the index into g.
  std::ptrdiff_t component() const { return static_cast<std::ptrdiff_t>(data_[kComponent]); }
  double value() const { return data_[kValue]; }
  double f() const { return data_[kF]; }
  std::span<double> g() { return std::span<double>(data_).subspan(kHeader); }
  std::span<const double> g() const { return std::span<const double>(data_).subspan(kHeader); }
  std::span<double> message() { return data_; }

  // This rank's values; with check_finite, the first non-finite one (f
  // first, then g in index order) marks the part kNonFinite.
  void set_values(int rank, double f, std::span<const double> g, bool check_finite);
  void set_failed(int rank);

  // The parent's side of one edge of the tree: adds the child's values, or
  // takes over its fault. A fault already here is kept, so the rank named is
  // the lowest failing one of the subtree.
  void add_child(const Part& child);

 private:
  static constexpr std::size_t kStatus = 0;
  static constexpr std::size_t kRank = 1;
  static constexpr std::size_t kComponent = 2;
  static constexpr std::size_t kValue = 3;
  static constexpr std::size_t kF = 4;
  static constexpr std::size_t kHeader = 5;

  void set_header(PartStatus status, int rank, std::ptrdiff_t component, double value);

  std::vector<double> data_;
};

// Sums the parts of all ranks into rank 0's `own` over the binary tree of
// rank numbers documented in kestrin/mpi.hpp; `scratch` receives a child's
// part. On other ranks `own` is sent to the parent and is then unspecified.
void sum_over_tree(const Comm& comm, Part& own, Part& scratch);

}  // namespace kestrin::mpi::detail
