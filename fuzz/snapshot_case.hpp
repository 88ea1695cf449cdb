// Resumed runs from snapshots that anyone may have edited: one input is a
// control byte followed by a snapshot, whose checksum is recomputed before
// Solver::resume sees it, so that only the checks behind the checksum can
// object. The property: the snapshot is refused with StateError, or the run
// it resumes stays inside its arrays (the sanitizers) and inside the box at
// every point it hands out, and ends converged only at finite values inside
// the box.
//
// The control byte: bits 0-1 how the run is driven (0 run(); 1 next() and
// tell() with save and resume after every event, each snapshot accepted
// but for a point or value that is not finite; 2 next() and tell() with stop() at an event; 3 run()
// with stop() from inside the objective), bits 2-3 a non-finite value the objective returns (none,
// a NaN f, an infinite g component, a NaN g component), bits 4-7 at which evaluation after the
// resumption (or, for the stops, at which event).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrin::fuzz {

// Whether the snapshot was resumed (false: refused).
bool run_snapshot_case(const std::uint8_t* data, std::size_t size);

// Genuine cases: small runs of every bound pattern, memory and policy saved
// after each of their events, with the control bytes of each driving mode.
std::vector<std::vector<std::uint8_t>> genuine_snapshot_cases();

}  // namespace kestrin::fuzz
