// libFuzzer entry: each input is a control byte and a snapshot, resealed and
// resumed (see snapshot_case.hpp).
#include <cstddef>
#include <cstdint>

#include "fuzz/snapshot_case.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestrin::fuzz::run_snapshot_case(data, size);
  return 0;
}
