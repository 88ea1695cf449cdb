// The words for a run's ending.
#pragma once

#include <string>

#include "kestrin/result.hpp"

namespace kestrin::detail {

// Why a run ended, from its status and the core's last task and information
// codes (the information code qualifies a failed line search and a
// convergence by reduction).
std::string status_message(Status status, int task, int info);

// Which value was not finite, where: e.g. "g[3] = nan at evaluation 7 (a
// trial point)".
std::string describe(const NonFiniteEvent& event);

// The message of a kNonFiniteValue ending: stopped at the value, or (task a
// convergence code) a convergence of the core not taken as one.
std::string non_finite_message(const NonFiniteEvent& event, int task);

}  // namespace kestrin::detail
