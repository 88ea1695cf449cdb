// An allocator for the workspace of a run: a large block is aligned to 2 MiB
// and, on Linux, marked for transparent huge pages.
//
// The core reads the correction storage one row at a time in several places
// (the Cauchy search's breakpoints, the free-set changes, gathers over the
// free variables): with 4 KiB pages nearly every such row costs a page walk
// per pair. On 2 MiB pages the optimizer's own time per iteration at a million
// variables drops by some 4 to 9 percent. Where the system keeps huge pages
// for programs that ask (the "madvise" setting) this asks; elsewhere the
// advice is simply not taken. Values and results do not depend on it.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kestrin::detail {

inline constexpr std::size_t kLargePage = std::size_t{2} << 20;
// Blocks below this size come from operator new as usual.
inline constexpr std::size_t kLargeBlock = 2 * kLargePage;

template <class T>
struct LargePageAllocator {
  using value_type = T;

  LargePageAllocator() = default;
  template <class U>
  LargePageAllocator(const LargePageAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T) - kLargePage) throw std::bad_alloc();
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kLargeBlock) return static_cast<T*>(::operator new(bytes));
    const std::size_t whole = rounded(bytes);
    void* p = ::operator new (whole, std::align_val_t{kLargePage});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only advice: a refusal leaves ordinary pages.
    (void)madvise(p, whole, MADV_HUGEPAGE);
#endif
    return static_cast<T*>(p);
  }

  void deallocate(T* p, std::size_t count) noexcept {
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kLargeBlock) {
      ::operator delete(p);
    } else {
      ::operator delete (p, std::align_val_t{kLargePage});
    }
  }

  template <class U>
  bool operator==(const LargePageAllocator<U>&) const noexcept {
    return true;
  }

 private:
  static std::size_t rounded(std::size_t bytes) {
    return (bytes + kLargePage - 1) / kLargePage * kLargePage;
  }
};

template <class T>
using LargeVector = std::vector<T, LargePageAllocator<T>>;

}  // namespace kestrin::detail
