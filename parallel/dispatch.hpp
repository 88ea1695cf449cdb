// The vector width of the hot passes, chosen once where a pool is created:
// the widest the CPU offers, or the level KESTRIN_DISPATCH names (baseline,
// avx2, avx512; a level the CPU lacks falls back to the widest it has), so
// that tests run every level on one machine. Every level gives the same
// bits: lanes hold independent entries, each through the scalar loop's
// operations in its order.
#pragma once

// The wide forms of a pass carry the instruction set they are built for.
// Elsewhere than x86-64 they are plain functions that no pool selects (its
// level is always the baseline there), so every machine builds the same
// sources.
#if defined(__x86_64__) && defined(__GNUC__)
#define KESTRIN_TARGET_AVX2 [[gnu::target("avx2")]]
#define KESTRIN_TARGET_AVX512 [[gnu::target("avx512f")]]
#else
#define KESTRIN_TARGET_AVX2
#define KESTRIN_TARGET_AVX512
#endif

namespace kestrin::parallel {

enum class Level { kBaseline = 0, kAvx2 = 1, kAvx512 = 2 };

// The level for a pool created now (reads the CPU's features and the
// environment; nothing is kept).
Level dispatch_level_from_environment();

}  // namespace kestrin::parallel
