// At the core's 32-bit layout limit the refusal says how large a run may be:
// the largest n for the memory asked for, or the largest memory for the n.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "kestrin/kestrin.hpp"

namespace {

// A start point of n zeros that costs address space only: the refusal comes
// before x0 is read.
class UntouchedStart {
 public:
  explicit UntouchedStart(std::size_t n) : n_(n) {
    void* p = mmap(nullptr, bytes(), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    data_ = p == MAP_FAILED ? nullptr : static_cast<const double*>(p);
  }
  ~UntouchedStart() {
    if (data_) munmap(const_cast<double*>(data_), bytes());
  }
  UntouchedStart(const UntouchedStart&) = delete;
  UntouchedStart& operator=(const UntouchedStart&) = delete;
  bool ok() const { return data_ != nullptr; }
  std::span<const double> get() const { return {data_, n_}; }

 private:
  std::size_t bytes() const { return n_ * sizeof(double); }
  std::size_t n_;
  const double* data_ = nullptr;
};

TEST(ApiLayoutLimit, TheRefusalNamesTheLargestNThatFits) {
  // (2^31 - 1 - 11m^2 - 8m) / (2m + 5) for each memory.
  const struct {
    int memory;
    std::size_t largest;
  } cases[] = {{1, 306783375}, {5, 143165555}, {17, 55063598}, {13972, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.memory);
    if (c.largest > 0) {
      EXPECT_TRUE(kestrin::workspace_length(c.largest, c.memory).has_value());
      EXPECT_FALSE(kestrin::workspace_length(c.largest + 1, c.memory).has_value());
    }
    const UntouchedStart x0(c.largest + 1);
    ASSERT_TRUE(x0.ok());
    kestrin::Options options;
    options.memory = c.memory;
    const kestrin::Solver run(x0.get(), options);
    ASSERT_EQ(run.status(), kestrin::Status::kTooLarge);
    const std::string message = run.result().message;
    if (c.largest > 0) {
      EXPECT_NE(message.find("the largest n that fits with memory " + std::to_string(c.memory) +
                             " is " + std::to_string(c.largest)),
                std::string::npos)
          << message;
    } else {
      // 11m^2 + 8m alone is beyond the limit from m = 13972 on; with one
      // variable m = 13971 is the most that fits.
      EXPECT_NE(message.find("the largest memory that fits with n = 1 is 13971"), std::string::npos)
          << message;
    }
  }
}

}  // namespace
