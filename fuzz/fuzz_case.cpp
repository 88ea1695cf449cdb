/*
 * Turns a byte string into one test case for kestrin_, plays the caller's side of its
 * reverse-communication protocol, and aborts at the first answer that breaks a checked rule.
 * decode takes the case from the front of the bytes, and the rest can serve as f and g values.
 * run_case plays the case twice, with different contents in the workspace and saved state, and
 * each run hashes the codes, x, f, g and printed items; without misuse both hashes must agree. The
 * print routines defined here feed a global hash that go resets, so runs must follow one another
 * and not overlap.
 */
#include "fuzz/fuzz_case.hpp"

#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "driver/slots.hpp"
#include "kestrin.h"
#include "support/objectives.hpp"
#include "support/task_codes.hpp"

namespace kestrin::fuzz {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Calls per run: at most kMaxCalls, fewer where one iteration is expensive
// (its cost grows like m^2 (n + m)), so that every input runs in milliseconds.
constexpr int kMaxCalls = 600;
// Divided by m^2 (n + m) and added to 20 to give the number of calls. With n = 40 and m = 24 the
// cost is 576 * 64 = 36864, which allows 20 + 271 = 291 calls; with n = m = 1 the cap of 600
// applies.
constexpr double kCallBudget = 1e7;
constexpr int kMaxN = 40;
constexpr int kMaxM = 24;
constexpr std::int64_t kMaxWork = std::numeric_limits<std::int32_t>::max();

// ---- reading the input ------------------------------------------------------

class Reader {
 public:
  Reader(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  // Past the end every read gives 0, so a short input still decodes to a full case. pos_ cannot
  // exceed n_, which Run relies on when it subtracts the stream's offset from the size.
  std::uint8_t u8() { return pos_ < n_ ? d_[pos_++] : 0; }
  std::int32_t i32() {
    // The first byte is the lowest: 01 02 00 00 gives 513. The value is assembled unsigned so that
    // no shift runs into a sign bit, and memcpy then carries the bits over unchanged.
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(u8()) << (8 * i);
    std::int32_t r;
    std::memcpy(&r, &v, sizeof r);
    return r;
  }
  // Eight bytes taken as the bits of a double, so infinities, subnormals and NaNs with any payload
  // can come out.
  double raw_double() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(u8()) << (8 * i);
    double r;
    std::memcpy(&r, &v, sizeof r);
    return r;
  }
  // Mostly special and small values, sometimes any bit pattern.
  double value() {
    static constexpr double table[] = {0.0,
                                       1.0,
                                       -1.0,
                                       0.5,
                                       -0.5,
                                       2.0,
                                       -2.0,
                                       10.0,
                                       -10.0,
                                       1e-300,
                                       1e300,
                                       -1e300,
                                       kInf,
                                       -kInf,
                                       kNaN,
                                       -0.0,
                                       std::numeric_limits<double>::max(),
                                       std::numeric_limits<double>::denorm_min(),
                                       1e-8,
                                       1e8};
    constexpr int ntable = sizeof table / sizeof table[0];
    // 0 to 19 pick from the table, 20 to 27 read a signed byte as sixteenths (-8 to 7.9375), and
    // 28 to 31 take eight raw bytes. Exhausted input gives s = 0 and so the value 0.0.
    const int s = u8() % 32;
    if (s < ntable) return table[s];
    if (s < 28) return static_cast<std::int8_t>(u8()) / 16.0;
    return raw_double();
  }
  bool exhausted() const { return pos_ >= n_; }
  std::size_t pos() const { return pos_; }

 private:
  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t pos_ = 0;
};

// ---- the decoded case -------------------------------------------------------

enum class Family : int {
  kQuadratic,
  kRosenbrock,
  kLinear,
  kConstant,
  kAdversarial,  // f and g read from the input at every evaluation
  kWavy,
  kIllConditioned,
  kExponential,
  kAbsolute,
  kCount
};

// The order matters. Kinds up to kLastObjectiveEvent alter f or g after an evaluation, the later
// ones replace the code passed to a call. kLastObjectiveEvent shares its value with kFAndGNaN, so
// it takes no number of its own and kCount stays the number of distinct kinds.
enum class EventKind : int {
  kFNaN,
  kFPosInf,
  kFNegInf,
  kFHuge,
  kGAllNaN,
  kGOneNaN,
  kGAllInf,
  kGHuge,
  kGNegated,
  kGZero,
  kGTiny,
  kFShifted,
  kGOneValue,
  kFAndGNaN,
  kLastObjectiveEvent = kFAndGNaN,
  kOutOfRange,
  kUnhandled,
  kRestart,
  kPass1,
  kPass20,
  kPass21,
  kCount
};

struct Event {
  EventKind kind;
  int at;           // evaluation (objective events) or call (task events), from 1
  bool persistent;  // objective events: at every evaluation from `at` on
  int param;
};

// nbd, l, u and x0 have n entries each, or none when n < 1 or huge is set. n and m themselves keep
// the values that are passed to kestrin_, so the size of x0 and not n is the loop limit to use.
struct Case {
  int n = 1, m = 1;
  bool huge = false;  // a workspace beyond 32 bits: the arrays are empty
  int verbosity = -1;
  double factr = 1e7, gradtol = 1e-5;
  Family family = Family::kQuadratic;
  std::vector<int> nbd;
  std::vector<double> l, u, x0;
  std::vector<Event> events;
  std::vector<int> after_end;
  std::size_t objective_stream = 0;  // offset of the adversarial values
  bool bounds_are_numbers = true;    // no existing bound is NaN
  bool clean_protocol = true;        // no 1 or 20 passed out of turn
};

bool is_objective_event(EventKind k) {
  return static_cast<int>(k) <= static_cast<int>(EventKind::kLastObjectiveEvent);
}

// Selectors are reduced to the length of their table, so every byte string decodes. The order of
// the reads and the table lengths are the input format: changing either gives stored inputs
// another meaning.
Case decode(Reader& r) {
  Case c;
  // Both selectors are read before either is used, so the byte for m is consumed even when dims
  // supplies m and the bytes that follow keep their places.
  const int nsel = r.u8();
  const int msel = r.u8();
  if (nsel >= 248) {
    // Sizes whose documented workspace exceeds 2^31 - 1 doubles. For n = 1 and m = 13973 the term
    // 11 m^2 alone is 2147692019, just above 2147483647.
    static constexpr int dims[][2] = {{50000, 20000},     {INT_MAX, 1},      {1, INT_MAX},
                                      {INT_MAX, INT_MAX}, {16, 14000},       {46341, 46341},
                                      {1, 13973},         {INT_MAX, INT_MIN}};
    c.huge = true;
    c.n = dims[nsel - 248][0];
    c.m = dims[nsel - 248][1];
  } else if (nsel >= 240) {
    // With n below 1 there are no variables, so no per-variable bytes are read further down.
    static constexpr int small[] = {0, -1, -7, INT_MIN, 0, -2, -100, INT_MIN + 1};
    c.n = small[nsel - 240];
  } else {
    c.n = 1 + nsel % kMaxN;
  }
  if (!c.huge) {
    if (msel >= 240) {
      // Some of these also need more than 2^31 - 1 doubles although huge stays false: m = 13978
      // gives 11 m^2 = 2149229324. Run then passes an empty workspace.
      static constexpr int odd[] = {0,
                                    -1,
                                    -3,
                                    INT_MIN,
                                    INT_MAX,
                                    100,
                                    64,
                                    1 << 20,
                                    -(1 << 28) - 1,
                                    -(1 << 30) - 1,
                                    1 << 30,
                                    13978,
                                    46341,
                                    2,
                                    -2,
                                    INT_MIN + 1};
      c.m = odd[msel - 240];
    } else {
      c.m = 1 + msel % kMaxM;
    }
  }
  static constexpr int levels[] = {-1,  0,   1,  2,       50,      98,   99, 100,
                                   101, 102, -2, INT_MIN, INT_MAX, 1000, -1, 0};
  c.verbosity = levels[r.u8() % 16];
  // The override comes after the byte has been consumed, so setting it changes nothing else in the
  // decoded case.
  if (const char* v = std::getenv("KESTRIN_FUZZ_VERBOSITY")) c.verbosity = std::atoi(v);
  {
    static constexpr double factrs[] = {1e7,   0.0,  1e12, 1.0,   1e-3, -1.0, kNaN, kInf,
                                        1e300, 1e15, 10.0, -kInf, 1e7,  1e1,  0.0};
    // The table covers 0 to 14; 15 reads eight more bytes as an arbitrary factr. gradtol below is
    // chosen in the same way.
    const int s = r.u8() % 16;
    c.factr = s < 15 ? factrs[s] : r.raw_double();
  }
  {
    static constexpr double tols[] = {1e-5, 0.0,  1e-10, 1.0, kNaN, kInf,  -1.0, 1e-300,
                                      1e3,  1e-5, 1e-8,  0.0, 1e-5, -kInf, 1e-2};
    const int s = r.u8() % 16;
    c.gradtol = s < 15 ? tols[s] : r.raw_double();
  }
  c.family = static_cast<Family>(r.u8() % static_cast<int>(Family::kCount));

  // Zero for a huge or non-positive n, which keeps the vectors empty instead of sizing them by a
  // number that cannot be allocated or is negative.
  const int nvars = c.n > 0 && !c.huge ? c.n : 0;
  c.nbd.assign(nvars, 0);
  c.l.assign(nvars, kNaN);  // never read where nbd says there is no bound
  c.u.assign(nvars, kNaN);
  c.x0.assign(nvars, 0.0);
  for (int i = 0; i < nvars; ++i) {
    const int kind = r.u8() % 8;
    switch (kind) {
      case 0:
        c.nbd[i] = KESTRIN_NBD_NONE;
        break;
      case 1:
        c.nbd[i] = KESTRIN_NBD_LOWER;
        c.l[i] = r.value();
        break;
      case 2:
        c.nbd[i] = KESTRIN_NBD_BOTH;
        // Two independent draws, so l may lie above u and the start call may be refused as
        // infeasible.
        c.l[i] = r.value();
        c.u[i] = r.value();
        break;
      case 3:
        c.nbd[i] = KESTRIN_NBD_UPPER;
        c.u[i] = r.value();
        break;
      case 4:
        c.nbd[i] = KESTRIN_NBD_BOTH;
        // Equal bounds leave the variable a single value, unless the draw is NaN.
        c.l[i] = c.u[i] = r.value();
        break;
      case 5:
        c.nbd[i] = KESTRIN_NBD_BOTH;
        c.l[i] = r.value();
        // Adding a nonnegative amount keeps u at or above l. A NaN draw, or l = -inf plus inf,
        // still makes u NaN, which the test after the switch notices.
        c.u[i] = c.l[i] + std::fabs(r.value());
        break;
      case 6: {
        // Values outside 0 to 3. The low bytes of 259 and -256 are 3 and 0, so these two would
        // look valid if only the low byte were examined.
        static constexpr int bad[] = {-1, 4, 5, INT_MIN, INT_MAX, 259, -256, 7};
        c.nbd[i] = bad[r.u8() % 8];
        c.l[i] = r.value();
        c.u[i] = r.value();
        break;
      }
      default:
        // Four raw bytes may also hit a valid bound type, so the tests below go by the resulting
        // nbd and not by kind.
        c.nbd[i] = r.i32();
        c.l[i] = r.value();
        c.u[i] = r.value();
        break;
    }
    c.x0[i] = r.value();
    const bool lo = c.nbd[i] == KESTRIN_NBD_LOWER || c.nbd[i] == KESTRIN_NBD_BOTH;
    const bool hi = c.nbd[i] == KESTRIN_NBD_BOTH || c.nbd[i] == KESTRIN_NBD_UPPER;
    // Only bounds that nbd declares count, since the others hold NaN on purpose. A NaN in x0 is
    // not recorded here; check_trial_point looks for it itself.
    if ((lo && std::isnan(c.l[i])) || (hi && std::isnan(c.u[i]))) c.bounds_are_numbers = false;
  }

  const int nevents = r.u8() % 9;
  for (int e = 0; e < nevents; ++e) {
    Event ev;
    ev.kind = static_cast<EventKind>(r.u8() % static_cast<int>(EventKind::kCount));
    // at ranges from 1 to 256. It is compared with the evaluation count for objective events and
    // with the call count for the others.
    ev.at = 1 + r.u8();
    const int p = r.u8();
    // The top bit is the flag and the low seven bits the parameter: 0x85 gives a persistent event
    // with param 5.
    ev.persistent = (p & 0x80) != 0;
    ev.param = p & 0x7f;
    // Set even if the event never comes due. That can only switch checks off for this case, never
    // report a failure wrongly.
    if (ev.kind == EventKind::kPass1 || ev.kind == EventKind::kPass20) c.clean_protocol = false;
    c.events.push_back(ev);
  }
  const int nafter = r.u8() % 4;
  for (int a = 0; a < nafter; ++a) {
    // Codes of every kind, 0 and 27 outside the range.
    static constexpr int codes[] = {KESTRIN_TASK_NEW_ITERATE,
                                    KESTRIN_TASK_EVAL_SEARCH,
                                    KESTRIN_TASK_EVAL_START,
                                    KESTRIN_TASK_START,
                                    3,
                                    KESTRIN_TASK_CONV_PROJGRAD,
                                    0,
                                    27,
                                    KESTRIN_TASK_SEARCH_FAILED,
                                    KESTRIN_TASK_CONV_REDUCTION,
                                    KESTRIN_TASK_SEARCH_RESTART,
                                    KESTRIN_TASK_WARN_INTERVAL};
    const int code = codes[r.u8() % 12];
    // Codes 1 and 20 claim a state that an ended run is not in, so they count as misuse. The other
    // codes of the table leave clean_protocol as it is and the strict checks on.
    if (code == KESTRIN_TASK_NEW_ITERATE || code == KESTRIN_TASK_EVAL_SEARCH)
      c.clean_protocol = false;
    c.after_end.push_back(code);
  }
  // The bytes not consumed so far belong to the adversarial family, and each run starts reading
  // them at this offset.
  c.objective_stream = r.pos();
  return c;
}

// ---- objectives ---------------------------------------------------------------

double evaluate(Family fam, Reader& stream, const double* x, double* g, int n) {
  double f = 0.0;
  switch (fam) {
    case Family::kQuadratic:
      for (int i = 0; i < n; ++i) {
        // Curvatures run from 1 to 5 and minimizers are -1, 0 or 1. For i = 7, d is 3 and c is 0.
        const double d = 1.0 + i % 5;
        const double c = (i % 3) - 1.0;
        f += 0.5 * d * (x[i] - c) * (x[i] - c);
        g[i] = d * (x[i] - c);
      }
      break;
    case Family::kRosenbrock:
      f = testing::chained_rosenbrock_sum(n > 0 ? static_cast<std::size_t>(n) : 0, x, g);
      // A chain of one variable has no terms, so (x - 1)^4 takes its place; its second derivative
      // vanishes at the minimum.
      if (n == 1) {
        f = (x[0] - 1.0) * (x[0] - 1.0) * (x[0] - 1.0) * (x[0] - 1.0);
        g[0] = 4.0 * (x[0] - 1.0) * (x[0] - 1.0) * (x[0] - 1.0);
      }
      break;
    case Family::kLinear:
      for (int i = 0; i < n; ++i) {
        // Without bounds this falls without limit, so only the box can give it a minimum.
        const double c = i % 2 == 0 ? 1.0 : -0.5;
        f += c * x[i];
        g[i] = c;
      }
      break;
    case Family::kConstant:
      f = 3.0;
      for (int i = 0; i < n; ++i) g[i] = 0.0;
      break;
    case Family::kAdversarial:
      // Once the stream has run out, later evaluations are quadratic. If it runs out in the middle
      // of a gradient, the remaining entries read as 0.0. f and g need not fit together in this
      // family.
      if (stream.exhausted()) return evaluate(Family::kQuadratic, stream, x, g, n);
      f = stream.value();
      for (int i = 0; i < n; ++i) g[i] = stream.value();
      break;
    case Family::kWavy:
      for (int i = 0; i < n; ++i) {
        f += std::sin(3.0 * x[i]) + 0.05 * x[i] * x[i];
        g[i] = 3.0 * std::cos(3.0 * x[i]) + 0.1 * x[i];
      }
      break;
    case Family::kIllConditioned:
      for (int i = 0; i < n; ++i) {
        // Curvatures span 16 orders of magnitude: 1e-8 at i = 0, 1 at i = 4 and 1e8 at i = 8,
        // repeating every nine variables.
        const double d = std::pow(10.0, (i % 9) * 2.0 - 8.0);
        f += 0.5 * d * (x[i] - 1.0) * (x[i] - 1.0);
        g[i] = d * (x[i] - 1.0);
      }
      break;
    case Family::kExponential:
      for (int i = 0; i < n; ++i) {
        // Each term is smallest at x = ln 2. A large x overflows the exponential, so f and g can
        // become infinite without any injected event.
        const double e = std::exp(x[i]);
        f += e - 2.0 * x[i];
        g[i] = e - 2.0;
      }
      break;
    case Family::kAbsolute:
      for (int i = 0; i < n; ++i) {
        const double d = x[i] - 0.25 * (i % 4);
        f += std::fabs(d);
        // The gradient jumps between -1 and 1 at the kink, where 0 is returned.
        g[i] = d > 0 ? 1.0 : (d < 0 ? -1.0 : 0.0);
      }
      break;
    case Family::kCount:
      break;
  }
  return f;
}

// Changes the values evaluate has just produced. Events that hit the same evaluation act one after
// the other on the same f and g, so their order in the list counts.
void inject(const Event& ev, double& f, double* g, int n) {
  // Reduced to a valid index. With n = 0 it is 0 but no element exists, which is why the cases
  // that use it test n again.
  const int i = n > 0 ? ev.param % n : 0;
  switch (ev.kind) {
    case EventKind::kFNaN:
      f = kNaN;
      break;
    case EventKind::kFPosInf:
      f = kInf;
      break;
    case EventKind::kFNegInf:
      f = -kInf;
      break;
    case EventKind::kFHuge:
      f = ev.param % 2 ? 1e300 : -1e300;
      break;
    case EventKind::kGAllNaN:
      for (int k = 0; k < n; ++k) g[k] = kNaN;
      break;
    case EventKind::kGOneNaN:
      if (n > 0) g[i] = kNaN;
      break;
    case EventKind::kGAllInf:
      // Signs alternate along the gradient, and the parity of param decides which sign the first
      // entry gets.
      for (int k = 0; k < n; ++k) g[k] = (k + ev.param) % 2 ? kInf : -kInf;
      break;
    case EventKind::kGHuge:
      for (int k = 0; k < n; ++k) g[k] *= 1e300;
      break;
    case EventKind::kGNegated:
      for (int k = 0; k < n; ++k) g[k] = -g[k];
      break;
    case EventKind::kGZero:
      for (int k = 0; k < n; ++k) g[k] = 0.0;
      break;
    case EventKind::kGTiny:
      for (int k = 0; k < n; ++k) g[k] *= 1e-300;
      break;
    case EventKind::kFShifted:
      // Moves f by -64000 (param 0) to 63000 (param 127) and leaves g alone, so differences of f
      // between points no longer match the gradient.
      f += (ev.param - 64) * 1e3;
      break;
    case EventKind::kGOneValue: {
      static constexpr double vals[] = {1e300, -1e300, 1e-320, -1e20, 1e20, 0.0, kInf, -kInf};
      // param picks both the position and the value: with param = 9 and n = 4, g[1] becomes
      // -1e300.
      if (n > 0) g[i] = vals[ev.param % 8];
      break;
    }
    case EventKind::kFAndGNaN:
      f = kNaN;
      for (int k = 0; k < n; ++k) g[k] = kNaN;
      break;
    default:
      break;
  }
}

// ---- print routines ---------------------------------------------------------

std::uint64_t mix(std::uint64_t h, const void* p, std::size_t len) {
  // Hashes bytes and not values, so 0.0 and -0.0 differ, as do NaNs with different payloads. Each
  // step builds on the previous h, which makes the order count. With len = 0, h comes back
  // unchanged and p is not read.
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < len; ++i) h = (h ^ b[i]) * 0x100000001b3ULL;
  return h;
}

// The trace of the run in progress; this code runs in one thread.
std::uint64_t g_print_hash = 0;

// Does not return, so the code after a check can rely on what was checked.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "kestrin fuzz check failed: %s\n", what);
  std::abort();
}

// KESTRIN_FUZZ_PRINT set: every printed item is also listed on stderr.
const bool g_echo = std::getenv("KESTRIN_FUZZ_PRINT") != nullptr;

// Must run before the item is used, because the print routines take *ndata as loop limit and as
// byte count.
void check_item(const int* nchar, const int* ndata, const void* data, std::size_t label_len) {
  if (*nchar != -1) fail("print item with nchar other than -1");
  if (*ndata < 0) fail("print item with a negative count");
  if (*ndata > 0 && data == nullptr) fail("print item without data");
  if (label_len > 4096) fail("print item with an absurd label length");
}

}  // namespace
}  // namespace kestrin::fuzz

extern "C" {

// The label is taken with the length from the last argument and is not assumed to end in a null
// byte, hence the %.*s. The count is hashed between label and data, so the number of values an
// item has also enters the trace.
void intpr_(const char* label, const int* nchar, const int* data, const int* ndata,
            size_t label_len) {
  using namespace kestrin::fuzz;
  check_item(nchar, ndata, data, label_len);
  if (g_echo) {
    std::fprintf(stderr, "  [%.*s]", static_cast<int>(label_len), label);
    for (int i = 0; i < *ndata; ++i) std::fprintf(stderr, " %d", data[i]);
    std::fprintf(stderr, "\n");
  }
  std::uint64_t h = mix(g_print_hash, label, label_len);
  h = mix(h, ndata, sizeof(int));
  h = mix(h, data, sizeof(int) * static_cast<std::size_t>(*ndata));
  g_print_hash = h;
}

void dblepr_(const char* label, const int* nchar, const double* data, const int* ndata,
             size_t label_len) {
  using namespace kestrin::fuzz;
  check_item(nchar, ndata, data, label_len);
  if (g_echo) {
    std::fprintf(stderr, "  [%.*s]", static_cast<int>(label_len), label);
    for (int i = 0; i < *ndata; ++i) std::fprintf(stderr, " %.17g", data[i]);
    std::fprintf(stderr, "\n");
  }
  std::uint64_t h = mix(g_print_hash, label, label_len);
  h = mix(h, ndata, sizeof(int));
  h = mix(h, data, sizeof(double) * static_cast<std::size_t>(*ndata));
  // The complement tells this routine from intpr_: items with the same label and no data would
  // otherwise leave the same hash whichever routine printed them.
  g_print_hash = ~h;
}

}  // extern "C"

namespace kestrin::fuzz {
namespace {

// ---- the run -----------------------------------------------------------------

// 2mn + 11m^2 + 5n + 8m, saturated at the int64 limits.
std::int64_t documented_work(std::int64_t n, std::int64_t m) {
  // 128 bits are needed because n = m = 2^31 - 1 gives about 6e19, while an int64 ends near
  // 9.2e18. An ordinary case is n = 25, m = 5: 250 + 275 + 125 + 40 = 690.
  const __int128 v = static_cast<__int128>(2) * m * n + static_cast<__int128>(11) * m * m +
                     static_cast<__int128>(5) * n + static_cast<__int128>(8) * m;
  if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// These are 3 to 26 without 20 and 21, 22 codes in all. It is constexpr because task_event_code
// builds its table from it at compile time.
constexpr bool unhandled_code(int c) {
  return c > KESTRIN_TASK_START && c <= KESTRIN_TASK_WARN_INTERVAL &&
         c != KESTRIN_TASK_EVAL_SEARCH && c != KESTRIN_TASK_EVAL_START;
}
bool out_of_range(int c) {
  return c < KESTRIN_TASK_NEW_ITERATE || c > KESTRIN_TASK_WARN_INTERVAL;
}

// An array of exactly `size` elements on the heap, never a null pointer (an
// empty one is a zero-length allocation, which AddressSanitizer guards too).
template <class T>
class Buf {
 public:
  Buf() { assign(0, T{}); }
  Buf(const Buf& o) { *this = o; }
  // Copies the elements and not the pointer. The self-assignment test is needed because assign
  // replaces the storage before memcpy would read it.
  Buf& operator=(const Buf& o) {
    if (this != &o) {
      assign(o.n_, T{});
      if (o.n_ > 0) std::memcpy(p_.get(), o.p_.get(), o.n_ * sizeof(T));
    }
    return *this;
  }
  Buf& operator=(const std::vector<T>& v) {
    assign(v.size(), T{});
    if (!v.empty()) std::memcpy(p_.get(), v.data(), v.size() * sizeof(T));
    return *this;
  }
  void assign(std::size_t n, T value) {
    p_.reset(new T[n]);
    n_ = n;
    for (std::size_t i = 0; i < n; ++i) p_[i] = value;
  }
  // Contents left as the allocator gives them, for memcheck to follow.
  void assign_uninitialized(std::size_t n) {
    p_.reset(new T[n]);
    n_ = n;
  }
  // Returns a writable pointer even from a const Buf, so const does not protect the elements.
  T* data() const { return p_.get(); }
  std::size_t size() const { return n_; }
  T& operator[](std::size_t i) const { return p_[i]; }

 private:
  std::unique_ptr<T[]> p_;
  std::size_t n_ = 0;
};

// Compares bits, so a NaN equals itself and -0.0 differs from 0.0. The size test keeps memcmp away
// from arrays of different or zero length.
template <class T>
bool same_bits(const Buf<T>& a, const Buf<T>& b) {
  return a.size() == b.size() &&
         (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every argument of kestrin_, each array at exactly its documented length.
struct Arrays {
  int n = 0, m = 0;
  Buf<double> x, l, u, g, work;
  Buf<int> nbd, iwork;
  double f = 0.0, factr = 0.0, gradtol = 0.0;
  int task = 0, verbosity = 0, searchtask = 0;
  Buf<int> lstate, istate;
  Buf<double> dstate;

  // task carries the request in and the answer out, so it has to be set before every call and read
  // before the next one.
  void call() {
    kestrin_(&n, &m, x.data(), l.data(), u.data(), nbd.data(), &f, g.data(), &factr, &gradtol,
             work.data(), iwork.data(), &task, &verbosity, &searchtask, lstate.data(),
             istate.data(), dstate.data());
  }
};

// Holds deep copies and so costs as much as the workspace is large. go takes a full one only for
// codes whose checks compare against it.
struct Snapshot {
  Buf<double> x, g, work, dstate;
  Buf<int> iwork, lstate, istate;
  double f;
  int searchtask;
  explicit Snapshot(const Arrays& a)
      : x(a.x),
        g(a.g),
        work(a.work),
        dstate(a.dstate),
        iwork(a.iwork),
        lstate(a.lstate),
        istate(a.istate),
        f(a.f),
        searchtask(a.searchtask) {}
};

bool same_saved_state(const Snapshot& s, const Arrays& a) {
  return same_bits(s.lstate, a.lstate) && same_bits(s.istate, a.istate) &&
         same_bits(s.dstate, a.dstate) && s.searchtask == a.searchtask;
}

bool has_lower(int nbd) {
  return nbd == KESTRIN_NBD_LOWER || nbd == KESTRIN_NBD_BOTH;
}
bool has_upper(int nbd) {
  return nbd == KESTRIN_NBD_BOTH || nbd == KESTRIN_NBD_UPPER;
}

class Run {
 public:
  // Keeps a reference to the case and a pointer into data, so both must outlive the run. garbage =
  // 0 selects the plain fill, any other value the patterned one.
  Run(const Case& c, const std::uint8_t* data, std::size_t size, int garbage)
      : c_(c), stream_(data + c.objective_stream, size - c.objective_stream) {
    a_.n = c.n;
    a_.m = c.m;
    const std::size_t nv = c.x0.size();
    a_.x = c.x0;
    a_.l = c.l;
    a_.u = c.u;
    a_.nbd = c.nbd;
    a_.g.assign(nv, 0.0);
    const std::int64_t wl = c.n >= 1 && c.m >= 1 ? documented_work(c.n, c.m) : 0;
    // A workspace beyond 32 bits is refused before anything is touched, so
    // it is passed empty; below, exactly the documented length.
    std::int64_t wlen = 0;
    if (c.huge) {
      wlen = 0;
    } else if (c.n >= 1 && c.m >= 1) {
      wlen = wl <= kMaxWork ? wl : 0;
    } else {
      // With n or m below 1 the formula may still be positive, and then that length is passed: n =
      // -1, m = 5 gives -10 + 275 - 5 + 40 = 300. A result of zero or less, or of 2^20 and more,
      // becomes an empty array.
      const std::int64_t formula = documented_work(c.n, c.m);
      wlen = formula > 0 && formula < (1 << 20) ? formula : 0;
    }
    fill(garbage, static_cast<std::size_t>(wlen), c.huge ? 0 : 3 * nv);
    a_.factr = c.factr;
    a_.gradtol = c.gradtol;
    a_.verbosity = c.verbosity;
  }

  // Workspace and saved state as garbage the library must not depend on. The
  // step search's own slots stay zero in both patterns: a caller that passes
  // 20 before the first line search hands those over as they are.
  void fill(int garbage, std::size_t wlen, std::size_t iwlen) {
    a_.work.assign(wlen, 0.0);
    a_.iwork.assign(iwlen, 0);
    if (garbage == 0 && c_.clean_protocol && std::getenv("KESTRIN_FUZZ_UNINITIALIZED") != nullptr) {
      // For valgrind: the first run hands over workspaces that were never
      // written, so memcheck names the first read of one. Not with 1 or 20
      // passed out of turn: those hand over values no call has written.
      a_.work.assign_uninitialized(wlen);
      a_.iwork.assign_uninitialized(iwlen);
      uninitialized_ = true;
    }
    // Everything is zeroed first, so the slots that the loops below leave out hold 0 in both runs.
    a_.lstate.assign(KESTRIN_LSTATE_LENGTH, 0);
    a_.istate.assign(KESTRIN_ISTATE_LENGTH, 0);
    a_.dstate.assign(KESTRIN_DSTATE_LENGTH, 0.0);
    a_.searchtask = 0;
    if (garbage == 0) return;
    // Quiet NaNs whose payload is the element's index (from 1), so that a
    // NaN that leaks out of an unwritten element names it; distinct integers
    // likewise.
    for (std::size_t i = 0; i < wlen; ++i) a_.work[i] = indexed_nan(i + 1);
    for (std::size_t i = 0; i < iwlen; ++i) a_.iwork[i] = 0x5a000000 + static_cast<int>(i);
    for (int s = 1; s <= kLstateCount; ++s) a_.lstate[s - 1] = 0x4c000000 + s;
    for (int s = 1; s < kSearchIntFirstSlot; ++s) a_.istate[s - 1] = 0x49000000 + s;
    // Slot 3 gets payload 0x100003, so a payload seen in the trace can be told from that of a
    // low-numbered workspace element.
    for (int s = 1; s < kSearchRealFirstSlot; ++s) a_.dstate[s - 1] = indexed_nan(0x100000 + s);
  }

  // The workspaces are as they were; not compared when they were handed
  // over unwritten (memcheck would report the comparison itself).
  bool same_workspaces(const Snapshot& before) const {
    return uninitialized_ || (same_bits(before.work, a_.work) && same_bits(before.iwork, a_.iwork));
  }

  // The high bits make a quiet NaN and the low 51 bits carry the index. go prints these same 51
  // bits when it finds a NaN in x.
  static double indexed_nan(std::uint64_t index) {
    const std::uint64_t bits = 0x7ff8000000000000ULL | (index & 0x0007ffffffffffffULL);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

  // The trace: every code passed and returned, x, f, g after each call, and
  // every printed item.
  std::uint64_t go() {
    // Both runs must start from the same value, or their final hashes would differ for no reason
    // of the library's.
    g_print_hash = 0xcbf29ce484222325ULL;
    std::uint64_t h = 0xcbf29ce484222325ULL;
    int next = KESTRIN_TASK_START;
    std::size_t after = 0;
    int evaluations = 0;
    bool finished = false;
    bool begun = false;  // a start call has returned 21
    // A non-positive m, and any m of a huge case, counts as 1 here, so the cost is at least 1 and
    // the division below is defined.
    const double mm = c_.m > 0 && !c_.huge ? c_.m : 1;
    const double cost = mm * mm * (static_cast<double>(a_.x.size()) + mm);
    const int max_calls = static_cast<int>(std::fmin(kMaxCalls, 20.0 + kCallBudget / cost));
    for (int call = 1; call <= max_calls; ++call) {
      // due is the code the protocol calls for and code the one that is passed. They are kept
      // apart so that a refused code can be followed by the due one.
      const int due = next;
      int code = due;
      // A code out of turn only once a run has begun: before the first
      // start call the saved state is not the library's.
      for (const Event& ev : c_.events) {
        // The first call always passes the start code because begun is still false, so a task
        // event with at = 1 has no effect. If several match one call, the last in the list wins.
        if (!begun || is_objective_event(ev.kind) || ev.at != call) continue;
        code = task_event_code(ev);
      }
      // Exactly the codes whose checks below read before. The others get a snapshot of empty
      // arrays, which spares copying the workspace on each ordinary call.
      const bool misuse_checked =
          out_of_range(code) || unhandled_code(code) || code == KESTRIN_TASK_START;
      Snapshot before = misuse_checked ? Snapshot(a_) : Snapshot(Arrays{});
      if (code == KESTRIN_TASK_EVAL_START) {
        // The caller hands over f and g at x: the run goes on from there.
        iterate_x_ = a_.x;
        iterate_f_ = a_.f;
        iterate_g_ = a_.g;
        have_iterate_ = true;
      }
      a_.task = code;
      a_.call();
      const int t = a_.task;
      // Hashed before the checks and before the next evaluation overwrites f and g, so the trace
      // holds what the library returned. The passed code is included too.
      h = mix(h, &code, sizeof code);
      h = mix(h, &t, sizeof t);
      h = mix(h, a_.x.data(), a_.x.size() * sizeof(double));
      h = mix(h, &a_.f, sizeof a_.f);
      h = mix(h, a_.g.data(), a_.g.size() * sizeof(double));
      if (trace_) {
        std::fprintf(stderr, "call %d: passed %d, returned %d, f %.17g, trace %016llx %016llx",
                     call, code, t, a_.f, static_cast<unsigned long long>(h),
                     static_cast<unsigned long long>(g_print_hash));
        for (std::size_t i = 0; i < a_.x.size() && i < 4; ++i) {
          std::fprintf(stderr, ", x(%zu) %.17g g(%zu) %.17g", i + 1, a_.x[i], i + 1, a_.g[i]);
        }
        for (std::size_t i = 0; i < a_.x.size(); ++i) {
          if (!std::isnan(a_.x[i])) continue;
          std::uint64_t bits;
          std::memcpy(&bits, a_.x.data() + i, sizeof bits);
          std::fprintf(stderr, ", x(%zu) NaN payload %llu", i + 1,
                       static_cast<unsigned long long>(bits & 0x0007ffffffffffffULL));
          break;
        }
        std::fprintf(stderr, "\n");
      }

      if (!testing::documented_return(t)) fail("undocumented task code returned");
      if (t == KESTRIN_TASK_OUT_OF_RANGE && !out_of_range(code) && c_.clean_protocol) {
        fail("the saved state of a run keeping to the protocol was refused");
      }
      if (out_of_range(code)) {
        if (t != KESTRIN_TASK_OUT_OF_RANGE) fail("a code outside 1..26 was not refused with -999");
        if (!same_saved_state(before, a_) || !same_bits(before.x, a_.x) ||
            !same_bits(before.g, a_.g) || !same_workspaces(before) || !same_bits(before.f, a_.f)) {
          fail("a refused code changed the caller's arrays");
        }
        // After an end there is no pending call to repeat, so the next code of after_end is taken,
        // or the run stops when none is left.
        if (finished) {
          if (after >= c_.after_end.size()) break;
          next = c_.after_end[after++];
        } else {
          next = due;  // nothing changed: go on with the code that was due
        }
        continue;
      }
      if (unhandled_code(code)) {
        // The run goes on from such a code as from a request for f and g at x: the branch for 21
        // below evaluates them and passes 21 next.
        if (t != KESTRIN_TASK_EVAL_START) fail("a code without its own handling did not return 21");
        if (!same_saved_state(before, a_))
          fail("a code without its own handling changed saved state");
      }
      // Has to precede the read of the information code: a refused start leaves that slot
      // unwritten, and in the second run it may still hold the pattern from fill.
      if (code == KESTRIN_TASK_START &&
          (t == KESTRIN_TASK_ERR_BOUND_TYPE || t == KESTRIN_TASK_ERR_N ||
           t == KESTRIN_TASK_ERR_INFEASIBLE)) {
        check_refused_start(before);
        break;  // nothing to continue: the run never began
      }
      if (code == KESTRIN_TASK_START && t != KESTRIN_TASK_EVAL_START)
        fail("a start call returned neither 21 nor a refusal");
      if (code == KESTRIN_TASK_START) begun = true;
      if (t == KESTRIN_TASK_ERR_N || t == KESTRIN_TASK_ERR_BOUND_TYPE ||
          t == KESTRIN_TASK_ERR_INFEASIBLE)
        fail("an input refusal outside a start call");
      const int info = a_.istate[KESTRIN_ISTATE_INFO - 1];
      if (info != KESTRIN_INFO_OK && info != KESTRIN_INFO_ASCENT &&
          info != KESTRIN_INFO_LONG_SEARCH && info != KESTRIN_INFO_SEARCH_LIMIT) {
        fail("information code other than 0, -4, -5, -9 seen by the caller");
      }
      // A later end sets it again. after is not reset with it, so each code in after_end is used
      // at most once even if the run resumes and ends again.
      finished = false;
      if (t == KESTRIN_TASK_EVAL_START) {
        if (code == KESTRIN_TASK_START) check_projected_start();
        // The count covers start and search evaluations together and goes on across restarts;
        // objective events are timed by it.
        evaluate_into(++evaluations);
        next = KESTRIN_TASK_EVAL_START;
      } else if (t == KESTRIN_TASK_EVAL_SEARCH) {
        check_trial_point();
        evaluate_into(++evaluations);
        // Saved after the events have altered f and g, so the comparison at the next iterate is
        // with what the library was really given.
        trial_x_ = a_.x;
        trial_f_ = a_.f;
        trial_g_ = a_.g;
        have_trial_ = true;
        next = KESTRIN_TASK_EVAL_SEARCH;
      } else if (t == KESTRIN_TASK_NEW_ITERATE) {
        // Bits are compared, so an injected NaN matches itself. After a code passed out of turn
        // the last trial point need not be the one the library works from, so the check is left
        // out.
        if (c_.clean_protocol && have_trial_ &&
            (!same_bits(trial_x_, a_.x) || !same_bits(trial_f_, a_.f) ||
             !same_bits(trial_g_, a_.g))) {
          fail("a new iterate is not the last trial point with its f and g");
        }
        check_trial_point();
        iterate_x_ = a_.x;
        iterate_f_ = a_.f;
        iterate_g_ = a_.g;
        have_iterate_ = true;
        next = KESTRIN_TASK_NEW_ITERATE;
      } else {
        // The iterate meant here is the last x, f and g passed with code 21 or returned as a new
        // iterate, whichever came later.
        if (t == KESTRIN_TASK_SEARCH_FAILED && c_.clean_protocol && have_iterate_ &&
            (!same_bits(iterate_x_, a_.x) || !same_bits(iterate_f_, a_.f) ||
             !same_bits(iterate_g_, a_.g))) {
          fail("a failed line search did not restore the last iterate");
        }
        // 5, 7 or 8: the run has ended; go on with the codes after the end.
        if (after >= c_.after_end.size()) break;
        finished = true;
        next = c_.after_end[after++];
        // Code 21 hands over f and g at x, so they are computed first. Other codes are passed with
        // the arrays as they stand.
        if (next == KESTRIN_TASK_EVAL_START) evaluate_into(++evaluations);
      }
    }
    // The print hash lives outside h and joins it once at the end, so a difference in printed
    // items alone also changes the result.
    return mix(h, &g_print_hash, sizeof g_print_hash);
  }

 private:
  static int task_event_code(const Event& ev) {
    switch (ev.kind) {
      case EventKind::kOutOfRange: {
        static constexpr int codes[] = {0,    27, KESTRIN_TASK_OUT_OF_RANGE, -1, INT_MIN, INT_MAX,
                                        1000, 28};
        return codes[ev.param % 8];
      }
      case EventKind::kUnhandled: {
        // Every code without its own handling, in ascending order.
        static constexpr auto codes = [] {
          // The size must equal the number of codes unhandled_code accepts. With more of them the
          // compile-time build would write past the end and be rejected; with fewer, trailing
          // zeros would stay in the table.
          std::array<int, 22> c{};
          std::size_t k = 0;
          for (int t = KESTRIN_TASK_NEW_ITERATE; t <= KESTRIN_TASK_WARN_INTERVAL; ++t) {
            if (unhandled_code(t)) c[k++] = t;
          }
          return c;
        }();
        return codes[ev.param % codes.size()];
      }
      case EventKind::kRestart:
        return KESTRIN_TASK_START;
      case EventKind::kPass1:
        return KESTRIN_TASK_NEW_ITERATE;
      case EventKind::kPass20:
        return KESTRIN_TASK_EVAL_SEARCH;
      // Reached by kPass21 alone, since go has already skipped the objective kinds.
      default:
        return KESTRIN_TASK_EVAL_START;
    }
  }

  void evaluate_into(int evaluation) {
    const int n = static_cast<int>(a_.x.size());
    a_.f = evaluate(c_.family, stream_, a_.x.data(), a_.g.data(), n);
    for (const Event& ev : c_.events) {
      if (!is_objective_event(ev.kind)) continue;
      // An event with at = 3 acts on evaluation 3, and if persistent on 4, 5 and so on as well.
      // Kinds that replace codes are skipped above.
      if (evaluation == ev.at || (ev.persistent && evaluation > ev.at))
        inject(ev, a_.f, a_.g.data(), n);
    }
  }

  // A refused start writes no saved state beyond the layout; a workspace
  // beyond 32 bits (and n, m >= 1) not even that.
  void check_refused_start(const Snapshot& before) {
    if (!same_bits(before.lstate, a_.lstate) || !same_bits(before.dstate, a_.dstate)) {
      fail("a refused start wrote lstate or dstate");
    }
    // First istate slot, counted from 1, that must be unchanged. It is 1 when the layout may not
    // be written either, otherwise the slot after the layout.
    const int first = c_.huge && c_.n >= 1 && c_.m >= 1 ? 1 : kLayoutSlots + 1;
    for (int s = first; s <= kIstateCount; ++s) {
      if (before.istate[s - 1] != a_.istate[s - 1]) fail("a refused start wrote istate");
    }
    if (!same_workspaces(before) || !same_bits(before.x, a_.x) || !same_bits(before.g, a_.g)) {
      fail("a refused start wrote x, g or a workspace");
    }
  }

  // The projection moves x onto a bound it crosses; a NaN bound or a NaN x
  // takes part in no comparison.
  void check_projected_start() {
    for (std::size_t i = 0; i < a_.x.size(); ++i) {
      const int b = a_.nbd[i];
      if (has_lower(b) && a_.x[i] < a_.l[i]) fail("start point below l");
      if (has_upper(b) && a_.x[i] > a_.u[i]) fail("start point above u");
    }
  }

  // Every point handed out lies inside the box bit for bit: where the
  // rounding of a step would put a bounded variable past its bound, it takes
  // the bound. From a start point that is a number, in a run that keeps to
  // the protocol, no point handed out has a NaN entry and no new iterate a
  // NaN f.
  void check_trial_point() {
    // A single NaN bound turns off every check in this method for the whole case, not just for its
    // own variable.
    if (!c_.bounds_are_numbers) return;
    bool numeric_start = c_.clean_protocol;
    for (double v : c_.x0) numeric_start = numeric_start && !std::isnan(v);
    if (numeric_start && a_.task == KESTRIN_TASK_NEW_ITERATE && std::isnan(a_.f))
      fail("a new iterate with f NaN");
    for (std::size_t i = 0; i < a_.x.size(); ++i) {
      const double x = a_.x[i];
      if (numeric_start && std::isnan(x)) fail("a NaN point handed out");
      // Both comparisons are false for a NaN x, so in runs without a numeric start such a point
      // passes the box test.
      if ((has_lower(a_.nbd[i]) && x < a_.l[i]) || (has_upper(a_.nbd[i]) && x > a_.u[i])) {
        std::fprintf(stderr, "variable %zu: nbd=%d x=%.17g l=%.17g u=%.17g\n", i + 1, a_.nbd[i], x,
                     a_.l[i], a_.u[i]);
        fail("trial point outside the box");
      }
    }
  }

  // Only a reference: the Case has to stay alive and unchanged while go runs.
  const Case& c_;
  // KESTRIN_FUZZ_TRACE set: every call is listed on stderr, for triage.
  const bool trace_ = std::getenv("KESTRIN_FUZZ_TRACE") != nullptr;
  bool uninitialized_ = false;
  Reader stream_;
  Arrays a_;
  Buf<double> iterate_x_, iterate_g_, trial_x_, trial_g_;
  double iterate_f_ = 0.0, trial_f_ = 0.0;
  bool have_iterate_ = false, have_trial_ = false;
};

}  // namespace

// Returns only if every check held. The second run is built after the first has finished, and each
// has its own stream starting at the same offset, so both can get the same answers.
void run_case(const std::uint8_t* data, std::size_t size) {
  Reader r(data, size);
  const Case c = decode(r);
  Run first(c, data, size, 0);
  const std::uint64_t h0 = first.go();
  Run second(c, data, size, 1);
  const std::uint64_t h1 = second.go();
  // A code 1 or 20 out of turn may make the library use values it has not written, and these
  // differ between the runs, so then the hashes are not compared.
  if (c.clean_protocol && h0 != h1) {
    fail("the run depends on the workspace or saved state it was handed before the start call");
  }
}

// Decodes but runs nothing. snprintf cuts the text to out_len, so a small buffer gives a shortened
// line.
void describe_case(const std::uint8_t* data, std::size_t size, char* out, std::size_t out_len) {
  Reader r(data, size);
  const Case c = decode(r);
  int nbd_counts[5] = {0, 0, 0, 0, 0};
  // Bound types outside 0 to 3 share the last counter, which keeps raw values from indexing
  // outside the array.
  for (int b : c.nbd) ++nbd_counts[b >= 0 && b <= 3 ? b : 4];
  std::snprintf(out, out_len,
                "n=%d m=%d%s verbosity=%d factr=%g gradtol=%g family=%d nbd(0/1/2/3/bad)="
                "%d/%d/%d/%d/%d events=%zu after_end=%zu%s%s",
                c.n, c.m, c.huge ? " (workspace beyond 32 bits)" : "", c.verbosity, c.factr,
                c.gradtol, static_cast<int>(c.family), nbd_counts[0], nbd_counts[1], nbd_counts[2],
                nbd_counts[3], nbd_counts[4], c.events.size(), c.after_end.size(),
                c.bounds_are_numbers ? "" : " NaN-bounds", c.clean_protocol ? "" : " misuse");
}

// The case is decoded here and again in describe_case. Doubles are printed with 17 digits, enough
// to recover each finite value exactly; the payload of a NaN is not shown.
void print_case(const std::uint8_t* data, std::size_t size, std::FILE* out) {
  Reader r(data, size);
  const Case c = decode(r);
  char line[512];
  describe_case(data, size, line, sizeof line);
  std::fprintf(out, "%s\n", line);
  std::fprintf(out, "  factr=%.17g gradtol=%.17g\n", c.factr, c.gradtol);
  for (std::size_t i = 0; i < c.x0.size(); ++i) {
    std::fprintf(out, "  var %zu: nbd=%d l=%.17g u=%.17g x0=%.17g\n", i + 1, c.nbd[i], c.l[i],
                 c.u[i], c.x0[i]);
  }
  for (const Event& ev : c.events) {
    std::fprintf(out, "  event kind=%d at=%d persistent=%d param=%d\n", static_cast<int>(ev.kind),
                 ev.at, ev.persistent ? 1 : 0, ev.param);
  }
  for (int code : c.after_end) std::fprintf(out, "  after end: %d\n", code);
}

}  // namespace kestrin::fuzz
