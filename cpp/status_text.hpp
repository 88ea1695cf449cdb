// The words for a run's ending.
#pragma once

#include <string>

#include "kestrin/result.hpp"

namespace kestrin::detail {

// Why a run ended, from its status and the core's last task and information
// codes (the information code qualifies a failed line search and a
// convergence by reduction).
std::string status_message(Status status, int task, int info);

}  // namespace kestrin::detail
