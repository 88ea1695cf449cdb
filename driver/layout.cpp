#include "driver/layout.hpp"

#include <limits>

#include "base/views.hpp"
#include "driver/slots.hpp"

namespace kestrin {

namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();

bool fits_int32(std::int64_t v) {
  return v >= kInt32Min && v <= kInt32Max;
}

// a * b + c, false on 64-bit overflow.
bool mul_add(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t& out) {
  std::int64_t product = 0;
  return !__builtin_mul_overflow(a, b, &product) && !__builtin_add_overflow(product, c, &out);
}

// Every first index and the three sizes, in 64-bit arithmetic.
struct Extents {
  std::int64_t mn = 0, mm = 0, mm4 = 0;
  std::int64_t first[kLayoutSlots + 1] = {};  // first[SLOT_SMAT..SLOT_WBUF]
  std::int64_t end = 0;                       // one past the last element
};

bool compute(int n, int m, Extents& e) {
  if (!mul_add(m, n, 0, e.mn) || !mul_add(m, m, 0, e.mm) || !mul_add(4, e.mm, 0, e.mm4)) {
    return false;
  }
  // Each piece starts where the previous one ends: smat .. gcpsave, then wbuf.
  const std::int64_t lengths[] = {e.mn, e.mn, e.mm, e.mm, e.mm, e.mm4, e.mm4, n, n, n, n, n};
  // Indices count from 1. With n = 3 and m = 2 the pieces start at 1, 7, 13, 17, 21, 25, 41, 57,
  // 60, 63, 66, 69 and 72, and end is 88. The order of lengths must follow the slot numbering,
  // since slot only counts up.
  std::int64_t next = 1;
  int slot = SLOT_SMAT;
  for (std::int64_t len : lengths) {
    e.first[slot++] = next;
    if (__builtin_add_overflow(next, len, &next)) return false;
  }
  e.first[SLOT_WBUF] = next;
  std::int64_t wbuf_len = 0;
  return mul_add(8, m, 0, wbuf_len) && !__builtin_add_overflow(next, wbuf_len, &e.end);
}

}  // namespace

// Elements needed, 87 in that example; length stays unwritten on overflow.
bool work_length(int n, int m, std::int64_t& length) {
  Extents e;
  if (!compute(n, m, e)) return false;
  length = e.end - 1;
  return true;
}

LayoutPlan plan_layout(int n, int m, int* istate, WorkLayout& layout) {
  Extents e;
  const bool computed = compute(n, m, e);
  // Only a valid n and m can be too large. Other values give kStored or kNotStored, and the latter
  // leaves istate and layout untouched.
  if (n >= 1 && m >= 1 && (!computed || e.end - 1 > kInt32Max)) return LayoutPlan::kTooLarge;
  if (!computed) return LayoutPlan::kNotStored;
  bool fits = fits_int32(e.mn) && fits_int32(e.mm) && fits_int32(e.mm4);
  for (int slot = SLOT_SMAT; slot <= SLOT_WBUF; ++slot) fits = fits && fits_int32(e.first[slot]);
  if (!fits) return LayoutPlan::kNotStored;

  const IVec slots(istate, kLayoutSlots);
  slots(SLOT_MN) = static_cast<int>(e.mn);
  slots(SLOT_MM) = static_cast<int>(e.mm);
  slots(SLOT_4MM) = static_cast<int>(e.mm4);
  for (int slot = SLOT_SMAT; slot <= SLOT_WBUF; ++slot) {
    slots(slot) = static_cast<int>(e.first[slot]);
  }
  layout = load_layout(istate);
  return LayoutPlan::kStored;
}

bool layout_matches(int n, int m, const int* istate) {
  if (n < 1 || m < 1) return false;
  // A workspace within 32-bit indexing has 11m^2 and 5n below 2^31, so past
  // those bounds no start call stored a layout; within them every value
  // below is exact in 64 bits, and the slots are compared one by one in the
  // order compute() lays the pieces out, at the cost of the slots alone.
  const std::int64_t m64 = m;
  if (m64 * m64 > kInt32Max / 11 || n > kInt32Max / 5) return false;
  const CIVec slots(istate, kLayoutSlots);
  const std::int64_t mn = m64 * n;
  const std::int64_t mm = m64 * m64;
  if (slots(SLOT_MN) != mn || slots(SLOT_MM) != mm || slots(SLOT_4MM) != 4 * mm) return false;
  const std::int64_t lengths[] = {mn, mn, mm, mm, mm, 4 * mm, 4 * mm, n, n, n, n, n};
  std::int64_t next = 1;
  int slot = SLOT_SMAT;
  for (const std::int64_t len : lengths) {
    if (slots(slot++) != next) return false;
    next += len;
  }
  return slots(SLOT_WBUF) == next && next + 8 * m64 - 1 <= kInt32Max;
}

// Zeroed slots can never match again, because the first piece always starts at 1.
void clear_layout(int* istate) {
  const IVec slots(istate, kLayoutSlots);
  for (int slot = 1; slot <= kLayoutSlots; ++slot) slots(slot) = 0;
}

WorkLayout load_layout(const int* istate) {
  const CIVec slots(istate, kLayoutSlots);
  WorkLayout w;
  w.smat = slots(SLOT_SMAT);
  w.ymat = slots(SLOT_YMAT);
  w.sty = slots(SLOT_STY);
  w.sts = slots(SLOT_STS);
  w.tfac = slots(SLOT_TFAC);
  w.kmat = slots(SLOT_KMAT);
  w.kparts = slots(SLOT_KPARTS);
  w.gcp = slots(SLOT_GCP);
  w.rbuf = slots(SLOT_RBUF);
  w.dir = slots(SLOT_DIR);
  w.xprev = slots(SLOT_XPREV);
  w.gcpsave = slots(SLOT_GCPSAVE);
  w.wbuf = slots(SLOT_WBUF);
  return w;
}

}  // namespace kestrin
