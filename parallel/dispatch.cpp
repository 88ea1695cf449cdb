#include "parallel/dispatch.hpp"

#include <cstdlib>
#include <cstring>

namespace kestrin::parallel {

namespace {

Level widest_supported() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return Level::kAvx512;
  if (__builtin_cpu_supports("avx2")) return Level::kAvx2;
#endif
  return Level::kBaseline;
}

}  // namespace

Level dispatch_level_from_environment() {
  const Level widest = widest_supported();
  const char* forced = std::getenv("KESTRIN_DISPATCH");
  if (forced == nullptr || *forced == '\0') return widest;
  Level asked = widest;
  if (std::strcmp(forced, "baseline") == 0) {
    asked = Level::kBaseline;
  } else if (std::strcmp(forced, "avx2") == 0) {
    asked = Level::kAvx2;
  } else if (std::strcmp(forced, "avx512") == 0) {
    asked = Level::kAvx512;
  }
  return static_cast<int>(asked) < static_cast<int>(widest) ? asked : widest;
}

}  // namespace kestrin::parallel
