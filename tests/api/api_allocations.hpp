// What the test program has taken from operator new: live blocks, live
// bytes and the peak of live bytes (api_allocations.cpp replaces the global
// operator new and delete of the whole program).
#pragma once

#include <cstddef>

namespace kestrin_api_test::allocations {

long live_blocks();
long live_bytes();
long peak_bytes();
// Starts a new peak from the bytes live now.
void reset_peak();
// From now on every request of at least `size` bytes fails with
// std::bad_alloc (SIZE_MAX: none does).
void refuse_blocks_from(std::size_t size);

}  // namespace kestrin_api_test::allocations
