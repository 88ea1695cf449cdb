// What the test program has taken from operator new: live blocks, live
// bytes and the peak of live bytes (api_allocations.cpp replaces the global
// operator new and delete of the whole program).
#pragma once

namespace kestrin_api_test::allocations {

long live_blocks();
long live_bytes();
long peak_bytes();
// Starts a new peak from the bytes live now.
void reset_peak();

}  // namespace kestrin_api_test::allocations
