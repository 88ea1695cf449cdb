// One fuzz case for the exported routines called directly, one target per
// subsystem: the first input byte chooses the routine of the subsystem, the
// rest its arguments.
//
// Every array argument has exactly the length its routine documents and lies
// against an inaccessible guard page (which side is chosen by the input), with
// a canary on the other side; every argument the routine only reads, scalars
// included, is write-protected; an argument a routine does not read (the
// reports' unused positions) points into the guard page itself. Integer
// arguments are drawn inside the domain the routine documents (sizes, counts,
// indices, state as the main iteration leaves it), including the edge values
// the routine defines (n <= 0 where it is refused, an empty heap, a zero
// order); doubles are any value, NaN, infinities, signed zeros and subnormals
// included. A case fails (prints what broke and aborts) on a fault, a
// sanitizer report, a changed canary, or a broken promise of the routine:
// what it must leave untouched, the codes it may return, the lists it must
// produce.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrin::fuzz {

enum class Subsystem : int {
  kDriver,      // kestrin_, mainlb_, timer_, errclb_, active_, projgr_
  kLmatrix,     // matupd_, formt_, bmv_, formk_
  kCauchy,      // hpsolb_, cauchy_
  kSubspace,    // freev_, cmprlb_, subsm_
  kLinesearch,  // lnsrlb_, dcsrch_, dcstep_
  kReport,      // prn1lb_, prn2lb_, prn3lb_
  kKernels,     // dpofa_, dtrsl_, dnrm2_
  kCount
};

// The subsystem's name as in the targets and corpus folders ("lmatrix"), or
// kCount for an unknown name.
Subsystem subsystem_named(std::string_view name);
const char* subsystem_name(Subsystem s);

// Runs the case; returns normally when every check passed.
void run_routine_case(Subsystem s, const std::uint8_t* data, std::size_t size);

// The routine the case calls, for the replay program's listing.
const char* routine_of_case(Subsystem s, const std::uint8_t* data, std::size_t size);

}  // namespace kestrin::fuzz
