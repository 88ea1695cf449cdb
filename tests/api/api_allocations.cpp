// Counting replacements of the global operator new and delete, plain and
// aligned. Each block carries its size in a header, so that the unsized
// delete can count it too.
#include "api_allocations.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> blocks{0};
std::atomic<long> bytes{0};
std::atomic<long> peak{0};
std::atomic<std::size_t> refused_from{static_cast<std::size_t>(-1)};

// Keeps the blocks aligned as operator new promises.
constexpr std::size_t kHeader = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

void raise_peak(long now) {
  long seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

// A block of `size` bytes after a header of `header` bytes, a multiple of
// the block's alignment.
void* take(std::size_t size, std::size_t header) {
  if (size >= refused_from.load()) throw std::bad_alloc();
  void* p = header == kHeader
                ? std::malloc(header + size)
                : std::aligned_alloc(header, (header + size + header - 1) / header * header);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = size;
  ++blocks;
  raise_peak(bytes += static_cast<long>(size));
  return static_cast<char*>(p) + header;
}

void give_back(void* p, std::size_t header) noexcept {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - header;
  --blocks;
  bytes -= static_cast<long>(*static_cast<std::size_t*>(block));
  std::free(block);
}

std::size_t aligned_header(std::align_val_t align) {
  return std::max(static_cast<std::size_t>(align), kHeader);
}

}  // namespace

void* operator new(std::size_t size) {
  return take(size, kHeader);
}
void operator delete(void* p) noexcept {
  give_back(p, kHeader);
}
void operator delete(void* p, std::size_t) noexcept {
  give_back(p, kHeader);
}
void* operator new(std::size_t size, std::align_val_t align) {
  return take(size, aligned_header(align));
}
void operator delete(void* p, std::align_val_t align) noexcept {
  give_back(p, aligned_header(align));
}
void operator delete(void* p, std::size_t, std::align_val_t align) noexcept {
  give_back(p, aligned_header(align));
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
void refuse_blocks_from(std::size_t size) {
  refused_from.store(size);
}

}  // namespace kestrin_api_test::allocations
