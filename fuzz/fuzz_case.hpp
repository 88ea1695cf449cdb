// One fuzz case: the input bytes decoded into a whole run of kestrin_ through
// the reverse-communication protocol, with every promise of the library
// checked on the way. A broken promise prints what broke and aborts, which
// libFuzzer (or the replay program) reports as a finding.
//
// Input layout, read from the front; missing bytes read as zero:
//   n selector, m selector, print level, factr, gradtol, objective family,
//   per variable: bound kind, bounds, start value;
//   events (count, then kind/at/param each): values injected into f or g at a
//     chosen evaluation, or a task code passed in place of the due one at a
//     chosen call (out of range, without its own handling, restart, 1/20/21
//     out of turn);
//   codes passed after the run has ended;
//   the remaining bytes feed the adversarial objective family.
//
// Checks: every call returns (libFuzzer's timeout); every returned task code
// is one the library documents; a refused code changes nothing, a code
// without its own handling returns 21 and changes no saved slot; a refused
// start writes no saved state (and nothing at all for a workspace beyond 32
// bits); the start point is projected into the box and every trial point lies
// in it up to the rounding of the step when the bounds are numbers; an
// iterate is the last trial point; a failed line search restores the last
// iterate; the caller-visible information codes are 0, -4, -5, -9; every
// printed item is well formed. The whole run is made twice, with the
// workspaces and the saved state first filled with two different garbage
// patterns, and must return the same bits both times (nothing is read before
// it is written). Under AddressSanitizer every array has exactly its
// documented length, so any access outside one is reported.
//
// For triage (replay program or fuzz target), environment variables:
//   KESTRIN_FUZZ_TRACE          list every call (codes, f, trace digests, a NaN's
//                               payload in x: the index of the work element it
//                               came from) on stderr
//   KESTRIN_FUZZ_PRINT          list every printed item on stderr
//   KESTRIN_FUZZ_VERBOSITY=N    override the decoded print level
//   KESTRIN_FUZZ_UNINITIALIZED  hand the first run never-written workspaces, so
//                               that valgrind memcheck names any read of them
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kestrin::fuzz {

// Runs the case; returns normally when every check passed.
void run_case(const std::uint8_t* data, std::size_t size);

// A one-line description of the decoded case, for the replay program.
void describe_case(const std::uint8_t* data, std::size_t size, char* out, std::size_t out_len);

// Every decoded field of the case, for writing a regression test from it.
void print_case(const std::uint8_t* data, std::size_t size, std::FILE* out);

}  // namespace kestrin::fuzz
