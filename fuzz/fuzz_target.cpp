// libFuzzer entry: each input is one whole run of kestrin_ (see fuzz_case.hpp).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_case.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestrin::fuzz::run_case(data, size);
  return 0;
}
