// Before the first evaluation: every rank must hand the run the same start
// point, bounds and options as rank 0, since only rank 0's are used and a
// rank that disagrees has most likely read other data.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "kestrin/problem.hpp"
#include "mpi/comm.hpp"

namespace kestrin::mpi::detail {

// Collective. The refusal, the same on every rank, naming the lowest rank
// that disagrees with rank 0 and on what; std::nullopt when all agree.
// Values are compared by their bits.
std::optional<std::string> check_agreement(const Comm& comm, std::span<const double> x0,
                                           const Bounds& bounds, const Options& options);

}  // namespace kestrin::mpi::detail
