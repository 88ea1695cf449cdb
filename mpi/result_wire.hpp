// A Result as bytes, so that rank 0 can hand its result to every rank: every
// field, doubles by their bits.
#pragma once

#include <cstddef>
#include <vector>

#include "kestrin/result.hpp"
#include "mpi/comm.hpp"

namespace kestrin::mpi::detail {

std::vector<std::byte> encode(const Result& r);
Result decode(const std::vector<std::byte>& bytes);

// Rank 0's result into r on every rank (r is read on rank 0 only).
void broadcast_result(const Comm& comm, Result& r);

}  // namespace kestrin::mpi::detail
