// The vector width of the hot passes, chosen once where a pool is created:
// the widest the CPU offers, or the level KESTRIN_DISPATCH names (baseline,
// avx2, avx512; a level the CPU lacks falls back to the widest it has), so
// that tests run every level on one machine. Every level gives the same
// bits: lanes hold independent entries, each through the scalar loop's
// operations in its order.
#pragma once

namespace kestrin::parallel {

enum class Level { kBaseline = 0, kAvx2 = 1, kAvx512 = 2 };

// The level for a pool created now (reads the CPU's features and the
// environment; nothing is kept).
Level dispatch_level_from_environment();

}  // namespace kestrin::parallel
