// Counting replacements of the global operator new and delete. Each block
// carries its size in a header, so that the unsized delete can count it too.
#include "api_allocations.hpp"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> blocks{0};
std::atomic<long> bytes{0};
std::atomic<long> peak{0};

// Keeps the blocks aligned as operator new promises.
constexpr std::size_t kHeader = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

void raise_peak(long now) {
  long seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(kHeader + size);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = size;
  ++blocks;
  raise_peak(bytes += static_cast<long>(size));
  return static_cast<char*>(p) + kHeader;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - kHeader;
  --blocks;
  bytes -= static_cast<long>(*static_cast<std::size_t*>(block));
  std::free(block);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}

namespace kestrin_api_test::allocations {

long live_blocks() {
  return blocks.load();
}
long live_bytes() {
  return bytes.load();
}
long peak_bytes() {
  return peak.load();
}
void reset_peak() {
  peak.store(bytes.load());
}

}  // namespace kestrin_api_test::allocations
