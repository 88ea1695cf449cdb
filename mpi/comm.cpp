/*
 * Wraps the MPI calls so that a bad return code becomes an exception, and splits long broadcasts
 * into pieces. The broadcasts and min are collective, so the ranks must reach them in the same
 * order and with matching roots.
 */
#include "mpi/comm.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "kestrin/mpi.hpp"

namespace kestrin::mpi::detail {
namespace {

// Elements per MPI call: counts are ints.
constexpr std::size_t kPiece = std::size_t{1} << 28;

template <class T>
void broadcast_pieces(MPI_Comm comm, T* data, std::size_t count, MPI_Datatype type, int root) {
  // 600,000,000 elements go out as 268,435,456 twice and then 63,129,088. The ranks must pass the
  // same count, or they would make different numbers of calls; a count of 0 makes none.
  for (std::size_t done = 0; done < count;) {
    const std::size_t piece = std::min(kPiece, count - done);
    check(MPI_Bcast(data + done, static_cast<int>(piece), type, root, comm), "MPI_Bcast");
    done += piece;
  }
}

}  // namespace

void check(int code, const char* call) {
  if (code == MPI_SUCCESS) return;
  char text[MPI_MAX_ERROR_STRING] = {};
  int length = 0;
  // If MPI has no text for the code, the message ends after "failed: " and the Error still carries
  // the code.
  if (MPI_Error_string(code, text, &length) != MPI_SUCCESS) length = 0;
  throw Error(code, std::string("kestrin::mpi: ") + call + " failed: " + std::string(text, length));
}

Comm::Comm(MPI_Comm parent) {
  check(MPI_Comm_dup(parent, &comm_), "MPI_Comm_dup");
  check(MPI_Comm_set_errhandler(comm_, MPI_ERRORS_RETURN), "MPI_Comm_set_errhandler");
  check(MPI_Comm_rank(comm_, &rank_), "MPI_Comm_rank");
  check(MPI_Comm_size(comm_, &size_), "MPI_Comm_size");
}

Comm::~Comm() {
  // The return code is dropped because check() throws, and an exception leaving a destructor ends
  // the program.
  if (comm_ != MPI_COMM_NULL) MPI_Comm_free(&comm_);
}

void Comm::broadcast(std::span<double> data, int root) const {
  broadcast_pieces(comm_, data.data(), data.size(), MPI_DOUBLE, root);
}

void Comm::broadcast(std::span<std::byte> data, int root) const {
  broadcast_pieces(comm_, data.data(), data.size(), MPI_BYTE, root);
}

// The length travels first so that receivers can size `text` before the characters arrive; what
// they held before is overwritten.
void Comm::broadcast(std::string& text, int root) const {
  std::uint64_t length = text.size();
  check(MPI_Bcast(&length, 1, MPI_UINT64_T, root, comm_), "MPI_Bcast");
  text.resize(static_cast<std::size_t>(length));
  broadcast_pieces(comm_, text.data(), text.size(), MPI_CHAR, root);
}

int Comm::min(int value) const {
  int result = value;
  check(MPI_Allreduce(&value, &result, 1, MPI_INT, MPI_MIN, comm_), "MPI_Allreduce");
  return result;
}

}  // namespace kestrin::mpi::detail
