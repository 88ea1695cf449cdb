// The MPI calls of a run, each checked: the run's communicator returns
// errors (MPI_ERRORS_RETURN) and a failed call throws kestrin::mpi::Error.
#pragma once

#include <mpi.h>

#include <cstddef>
#include <span>
#include <string>

namespace kestrin::mpi::detail {

// Throws Error with MPI's text for code unless it is MPI_SUCCESS.
void check(int code, const char* call);

// A duplicate of the caller's communicator for the run's own messages, with
// errors returned rather than fatal. Freed with the run.
class Comm {
 public:
  explicit Comm(MPI_Comm parent);
  Comm(const Comm&) = delete;
  Comm& operator=(const Comm&) = delete;
  ~Comm();

  MPI_Comm get() const { return comm_; }
  int rank() const { return rank_; }
  int size() const { return size_; }

  // Broadcasts from root, in pieces that fit MPI's int counts.
  void broadcast(std::span<double> data, int root) const;
  void broadcast(std::span<std::byte> data, int root) const;
  void broadcast(std::string& text, int root) const;  // any length
  // The smallest value over all ranks (exact whatever the order).
  int min(int value) const;

 private:
  MPI_Comm comm_ = MPI_COMM_NULL;
  int rank_ = 0;
  int size_ = 1;
};

}  // namespace kestrin::mpi::detail
