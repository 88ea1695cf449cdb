// Arrays of exactly the requested length placed against an inaccessible page,
// for tests that must fail on any read or write outside a caller's array.
//
// kGuardAfter: the array ends where a PROT_NONE page begins, and the bytes in
// front of it (to the start of its first page) hold a canary. kGuardBefore:
// the array starts where a PROT_NONE page ends, and the canary follows it.
// Any access across the guard faults at once; a write across the canary side
// is found by intact().
//
// A SIGSEGV handler names the array whose guard was hit before the process
// dies, so a failing run says where it went outside.
#pragma once

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace kestrin::guard {

enum class Side { kGuardAfter, kGuardBefore };

inline constexpr unsigned char kCanary = 0xCB;

// The guarded blocks alive now, for the fault handler. Tests run one at a
// time in one thread, so a fixed table suffices.
struct Registry {
  static constexpr int kMax = 64;
  const char* name[kMax] = {};
  std::uintptr_t data[kMax] = {};
  std::size_t bytes[kMax] = {};
  std::uintptr_t guard[kMax] = {};
  std::size_t page = 0;

  static Registry& get() {
    static Registry r;
    return r;
  }
  int add(const char* nm, const void* d, std::size_t b, const void* g) {
    for (int i = 0; i < kMax; ++i) {
      if (name[i] == nullptr) {
        name[i] = nm;
        data[i] = reinterpret_cast<std::uintptr_t>(d);
        bytes[i] = b;
        guard[i] = reinterpret_cast<std::uintptr_t>(g);
        return i;
      }
    }
    return -1;
  }
  void remove(int i) {
    if (i >= 0) name[i] = nullptr;
  }
};

inline void on_fault(int sig, siginfo_t* info, void*) {
  const Registry& r = Registry::get();
  const auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
  char msg[256];
  int len = std::snprintf(msg, sizeof msg, "\nSIGSEGV at %#lx: ", static_cast<unsigned long>(addr));
  bool named = false;
  for (int i = 0; i < Registry::kMax && !named; ++i) {
    if (r.name[i] == nullptr || addr < r.guard[i] || addr >= r.guard[i] + r.page) continue;
    const long offset = static_cast<long>(addr - r.data[i]);
    len += std::snprintf(msg + len, sizeof msg - len,
                         "guard page of `%s` (byte offset %ld from its start, length %zu bytes)\n",
                         r.name[i], offset, r.bytes[i]);
    named = true;
  }
  if (!named) len += std::snprintf(msg + len, sizeof msg - len, "not in a guard page\n");
  if (write(STDERR_FILENO, msg, static_cast<std::size_t>(len)) < 0) {
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

inline void install_fault_handler() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_fault;
  sa.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &sa, nullptr);
  sigaction(SIGBUS, &sa, nullptr);
}

template <class T>
class Guarded {
 public:
  Guarded(const char* name, std::size_t length, Side side)
      : name_(name), length_(length), side_(side) {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    Registry::get().page = page_;
    const std::size_t bytes = length * sizeof(T);
    // At least one byte of canary on the open side of the array.
    body_ = (bytes + 1 + page_ - 1) / page_ * page_;
    total_ = body_ + page_;
    void* p = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<unsigned char*>(p);
    std::memset(base_, kCanary, total_);
    unsigned char* guard = nullptr;
    if (side == Side::kGuardAfter) {
      guard = base_ + body_;
      data_ = reinterpret_cast<T*>(guard - bytes);
    } else {
      guard = base_;
      data_ = reinterpret_cast<T*>(base_ + page_);
    }
    mprotect(guard, page_, PROT_NONE);
    slot_ = Registry::get().add(name_, data_, bytes, guard);
  }
  ~Guarded() {
    Registry::get().remove(slot_);
    if (base_ != nullptr) munmap(base_, total_);
  }
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  bool ok() const { return base_ != nullptr; }
  T* data() const { return data_; }
  std::size_t size() const { return length_; }
  T& operator[](std::size_t i) const { return data_[i]; }
  const char* name() const { return name_; }

  // Inputs the library must only read: any write faults.
  void make_read_only() const { mprotect(open_pages(), body_, PROT_READ); }
  void make_writable() const { mprotect(open_pages(), body_, PROT_READ | PROT_WRITE); }

  // The canary bytes on the open side are untouched. A failure names the
  // first changed byte's offset from the array (negative: in front of it).
  bool intact(std::string* where = nullptr) const {
    const unsigned char* begin = open_pages();
    const unsigned char* end = begin + body_;
    const auto* arr = reinterpret_cast<const unsigned char*>(data_);
    const unsigned char* arr_end = arr + length_ * sizeof(T);
    for (const unsigned char* p = begin; p < end; ++p) {
      if (p >= arr && p < arr_end) continue;
      if (*p != kCanary) {
        if (where != nullptr) {
          *where = std::string(name_) + ": canary changed at byte offset " +
                   std::to_string(p < arr ? -(arr - p) : (p - arr));
        }
        return false;
      }
    }
    return true;
  }

 private:
  unsigned char* open_pages() const { return side_ == Side::kGuardAfter ? base_ : base_ + page_; }

  const char* name_;
  std::size_t length_;
  Side side_;
  std::size_t page_ = 0;
  std::size_t body_ = 0;
  std::size_t total_ = 0;
  unsigned char* base_ = nullptr;
  T* data_ = nullptr;
  int slot_ = -1;
};

}  // namespace kestrin::guard
