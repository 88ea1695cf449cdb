// libFuzzer entry for one subsystem's exported routines called directly (see
// routine_case.hpp); the subsystem is fixed when the target is built.
#include <cstddef>
#include <cstdint>

#include "fuzz/routine_case.hpp"

#ifndef KESTRIN_FUZZ_SUBSYSTEM
#error "build with -DKESTRIN_FUZZ_SUBSYSTEM=\"name\""
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kestrin::fuzz::Subsystem subsystem =
      kestrin::fuzz::subsystem_named(KESTRIN_FUZZ_SUBSYSTEM);
  kestrin::fuzz::run_routine_case(subsystem, data, size);
  return 0;
}
