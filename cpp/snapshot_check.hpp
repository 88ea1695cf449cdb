// The consistency check of a resumed run: everything the core and the API
// will rely on once the run goes on, compared with what a run can write.
#pragma once

#include <optional>
#include <string>

#include "cpp/run_state.hpp"

namespace kestrin::detail {

// For a run read from a snapshot whose sizes, ranges and layout have been
// checked, with its bounds and bound types in place: what does not fit, in a
// few words, or nothing. O(n) plus the history.
std::optional<std::string> resumed_run_fault(const RunState& s);

}  // namespace kestrin::detail
