#include "fuzz/routine_case.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "driver/slots.hpp"
#include "guard/guarded_memory.hpp"
#include "kestrin_module.h"
#include "support/objectives.hpp"

namespace kestrin::fuzz {
namespace {

using guard::Guarded;
using guard::Side;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMachEps = 2.220446049250313e-16;

// Does not return, and the callers count on that: fuzz_errclb, for example, checks that k lies in
// 1..n and then indexes nbd with it, with no else between the two.
[[noreturn]] void fail(const char* routine, const char* what) {
  std::fprintf(stderr, "kestrin routine fuzz check failed: %s: %s\n", routine, what);
  std::abort();
}

// ---- reading the input ------------------------------------------------------

class Input {
 public:
  // Keeps the pointer and not a copy, so the bytes must outlive the object. Copying an Input
  // copies its position too, so both copies then deliver the same values; fuzz_mainlb depends on
  // this to make one run twice.
  Input(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  // Past the end it yields zeros and never fails, so an input of any length decodes into a
  // complete case and no caller has to test for the end.
  std::uint8_t byte() { return pos_ < n_ ? d_[pos_++] : 0; }
  bool coin() { return (byte() & 1) != 0; }
  // 0 .. k-1 (k >= 1).
  int below(int k) {
    // Takes two bytes even when k is 1 and the answer is known, so the bytes consumed do not
    // depend on k. A 16-bit value of 261 gives 1 for k = 4. Results stay below 65536 however large
    // k is.
    const unsigned v = byte() | (static_cast<unsigned>(byte()) << 8);
    return k <= 1 ? 0 : static_cast<int>(v % static_cast<unsigned>(k));
  }
  // Both ends are included and lo must not exceed hi: range(1, 6) is 1 + below(6). With the input
  // used up it gives lo.
  int range(int lo, int hi) { return lo + below(hi - lo + 1); }
  // Builds the number from four bytes, lowest first, and copies the bits, so negative values and
  // INT_MIN can come out as well.
  std::int32_t any_int() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
    std::int32_t r;
    std::memcpy(&r, &v, sizeof r);
    return r;
  }
  // Usually a small or special value, sometimes any bit pattern.
  double value() {
    static constexpr double table[] = {0.0,
                                       -0.0,
                                       1.0,
                                       -1.0,
                                       0.5,
                                       -0.5,
                                       2.0,
                                       -2.0,
                                       3.0,
                                       10.0,
                                       -10.0,
                                       1e-8,
                                       1e8,
                                       1e-300,
                                       -1e-300,
                                       1e300,
                                       -1e300,
                                       std::numeric_limits<double>::max(),
                                       -std::numeric_limits<double>::max(),
                                       std::numeric_limits<double>::min(),
                                       std::numeric_limits<double>::denorm_min(),
                                       -std::numeric_limits<double>::denorm_min(),
                                       4.9e-310,
                                       kMachEps,
                                       kInf,
                                       -kInf,
                                       kNaN,
                                       -kNaN};
    constexpr int ntable = sizeof table / sizeof table[0];
    // One byte selects among three kinds: of its 64 residues 0..27 take a table entry, 28..57 a
    // multiple of one eighth from -16 to 15.875, and 58..63 eight raw bytes as a bit pattern. A
    // value thus costs 1, 2 or 9 bytes, and an exhausted input gives 0.0. Adding table entries
    // takes residues away from the eighths and changes what saved inputs decode to.
    const int s = byte() % 64;
    if (s < ntable) return table[s];
    if (s < 58) return static_cast<std::int8_t>(byte()) / 8.0;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(byte()) << (8 * i);
    double r;
    std::memcpy(&r, &v, sizeof r);
    return r;
  }
  // A print level that reaches every threshold.
  int verbosity() {
    static constexpr int levels[] = {-1, 0, 1, 98, 99, 100, 101, -1, INT_MIN, INT_MAX};
    // The bound 10 is the length of the list and has to follow it. The silent level -1 stands
    // there twice, so it comes up twice as often as the others.
    return levels[below(10)];
  }

 private:
  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t pos_ = 0;
};

// A size: usually 1..usual, now and then up to large, past the sizes at
// which the routines change their way of working (rows gathered for a number
// of pairs, passes fused, moving variables flushed in blocks).
int size(Input& in, int usual, int large) {
  // One draw in sixteen takes the large range, which starts at usual + 1, so the two ranges do not
  // overlap: size(in, 16, 700) gives 1..16 or 17..700. The result is never 0; callers that want an
  // empty case subtract one or choose it separately.
  return in.below(16) == 0 ? in.range(usual + 1, large) : in.range(1, usual);
}

bool same_bits(const void* a, const void* b, std::size_t bytes) {
  // Compares representations, not values: a NaN equals itself when its payload is the same, and
  // 0.0 differs from -0.0. The length test comes first because an empty array may have a null
  // pointer, which memcmp must not be given.
  return bytes == 0 || std::memcmp(a, b, bytes) == 0;
}

// ---- guarded arguments --------------------------------------------------------

// The read-only scalars of a call: one page of shared memory mapped twice,
// read-only (followed by an inaccessible page) where the routines get their
// addresses and writable elsewhere, so that storing one needs no system call.
class ScalarPage {
 public:
  // Built on first use and kept for the life of the process, so the mapping calls are made once
  // and not for every case.
  static ScalarPage& get() {
    static ScalarPage page;
    return page;
  }
  // Only the fill mark goes back to the start; old values stay until they are overwritten.
  // Pointers handed out before a reset will show the new values, so the calls that use them must
  // be finished.
  void reset() { used_ = 0; }
  const void* store(const char* name, const void* v, std::size_t bytes) {
    // Every scalar takes eight bytes, an int too, which keeps a following double aligned and
    // limits v to eight bytes. A page of 4096 bytes holds 512 scalars; a loop that stores more
    // than that has to call reuse_scalars.
    if (used_ + 8 > page_) fail(name, "too many read-only scalars");
    std::memcpy(rw_ + used_, v, bytes);
    // The value was written through the writable view, but the address returned lies in the
    // read-only one. Both show the same memory, so the routine sees the value at once and faults
    // if it writes to it.
    const unsigned char* at = ro_ + used_;
    used_ += 8;
    return at;
  }

 private:
  ScalarPage() : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    const int fd = memfd_create("kestrin-fuzz-scalars", 0);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(page_)) != 0) fail("harness", "memfd");
    // Reserves two adjacent pages without access. Only the first is then replaced by the read-only
    // view, so the second stays inaccessible and a read running past the end of the scalars
    // faults.
    void* both = mmap(nullptr, 2 * page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // MAP_FIXED puts the view over the reserved page, which is what keeps the inaccessible page
    // directly behind it. Without that flag the kernel could choose another place.
    void* ro = both == MAP_FAILED ? MAP_FAILED
                                  : mmap(both, page_, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0);
    void* rw = mmap(nullptr, page_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mappings keep the memory alive after the descriptor is closed, so nothing needs it any
    // longer.
    close(fd);
    if (ro == MAP_FAILED || rw == MAP_FAILED) fail("harness", "cannot map the scalar page");
    ro_ = static_cast<const unsigned char*>(ro);
    rw_ = static_cast<unsigned char*>(rw);
  }
  std::size_t page_;
  const unsigned char* ro_ = nullptr;
  unsigned char* rw_ = nullptr;
  std::size_t used_ = 0;
};

// One argument: an array of exactly its documented length against a guard
// page, with a copy taken before the call for the checks of what must stay.
template <class T>
class Arg {
 public:
  // Stops the process when the mapping fails, so the rest of the code can use any Arg without
  // testing it. The side decides on which end of the array the guard page lies.
  Arg(const char* name, std::size_t len, Side side) : mem_(name, len, side) {
    if (!mem_.ok()) fail(name, "cannot map a guarded array");
  }
  T* p() const { return mem_.data(); }
  T& operator[](std::size_t i) const { return mem_[i]; }
  std::size_t size() const { return mem_.size(); }
  const char* name() const { return mem_.name(); }
  // Works on the array in place, so it must come after the array is filled; a later write by the
  // routine or by the harness faults until writable is called.
  void read_only() const { mem_.make_read_only(); }
  void writable() const { mem_.make_writable(); }
  // Copies the present contents as the reference for before, same and same_all. Those three are
  // meaningful only after a keep, and in a loop of calls it has to be repeated before each call,
  // or changes from earlier calls would be blamed on the latest one.
  void keep() { kept_.assign(p(), p() + size()); }
  const T& before(std::size_t i) const { return kept_[i]; }
  // Goes by bits, so an element holding NaN counts as unchanged, which a comparison with == would
  // deny.
  bool same(std::size_t i) const { return same_bits(&kept_[i], p() + i, sizeof(T)); }
  bool same_all() const { return size() == 0 || same_bits(kept_.data(), p(), size() * sizeof(T)); }
  // Asks the guarded memory whether the surroundings of the array are still as they were set up;
  // the text it fills in becomes the message.
  void check_canary() const {
    std::string where;
    if (!mem_.intact(&where)) fail("canary", where.c_str());
  }

 private:
  Guarded<T> mem_;
  std::vector<T> kept_;
};

using DArg = Arg<double>;
using IArg = Arg<int>;

// Every argument of one call, and the guard page for positions not read.
class Args {
 public:
  // Starts the scalar page over, which overwrites the scalars of an earlier Args. Functions that
  // make two runs therefore create their Args inside the loop body, where the first is gone before
  // the second begins.
  explicit Args(Side side) : side_(side), nowhere_("not read", 0, Side::kGuardAfter) {
    if (!nowhere_.ok()) fail("harness", "cannot map the guard page");
    ScalarPage::get().reset();
  }
  // Doing the canary check on destruction covers every way out of a fuzz function, including the
  // early returns after a refusal or a failed solve.
  ~Args() {
    for (const auto& a : d_) a->check_canary();
    for (const auto& a : i_) a->check_canary();
    for (const auto& a : c_) a->check_canary();
  }
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;

  DArg& dbl(const char* name, std::size_t len) {
    // The vector holds pointers, so references given out earlier stay valid when it grows; the
    // fuzz functions keep many such references while they go on adding arguments.
    d_.push_back(std::make_unique<DArg>(name, len, side_));
    return *d_.back();
  }
  IArg& ints(const char* name, std::size_t len) {
    i_.push_back(std::make_unique<IArg>(name, len, side_));
    return *i_.back();
  }
  Arg<char>& chars(const char* name, std::size_t len) {
    c_.push_back(std::make_unique<Arg<char>>(name, len, side_));
    return *c_.back();
  }
  // Doubles filled from the input.
  DArg& values(const char* name, int len, Input& in) {
    // len must not be negative, since it is converted to an unsigned length. Callers with odd
    // sizes clamp them to 0 first.
    DArg& a = dbl(name, static_cast<std::size_t>(len));
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = in.value();
    return a;
  }
  // A scalar the routine only reads, write-protected.
  const int* ro(const char* name, int v) {
    return static_cast<const int*>(ScalarPage::get().store(name, &v, sizeof v));
  }
  const double* ro(const char* name, double v) {
    return static_cast<const double*>(ScalarPage::get().store(name, &v, sizeof v));
  }
  // A scalar the routine may write becomes an array of length one with its own guard page. Callers
  // often start it with an odd value such as 0x777, so that same_all or a range check reveals
  // whether the routine wrote it.
  IArg& rw(const char* name, int v) {
    IArg& a = ints(name, 1);
    a[0] = v;
    return a;
  }
  DArg& rw(const char* name, double v) {
    DArg& a = dbl(name, 1);
    a[0] = v;
    return a;
  }
  // The read-only scalars stored so far are no longer in use: their places
  // are taken again.
  void reuse_scalars() const { ScalarPage::get().reset(); }
  // Inaccessible: any read or write faults.
  const void* nowhere() const { return nowhere_.data(); }

  // Covers the arrays that exist at this moment; one added later has no copy until the next call.
  // It belongs directly before the routine is called, after all filling.
  void keep_all() {
    for (const auto& a : d_) a->keep();
    for (const auto& a : i_) a->keep();
    for (const auto& a : c_) a->keep();
  }

 private:
  Side side_;
  Guarded<unsigned char> nowhere_;
  std::vector<std::unique_ptr<DArg>> d_;
  std::vector<std::unique_ptr<IArg>> i_;
  std::vector<std::unique_ptr<Arg<char>>> c_;
};

// ---- inputs shared by several routines --------------------------------------

bool has_lower(int b) {
  // KESTRIN_NBD_BOTH counts here and in has_upper, so such a variable is tested and projected
  // against both of its bounds.
  return b == KESTRIN_NBD_LOWER || b == KESTRIN_NBD_BOTH;
}
bool has_upper(int b) {
  return b == KESTRIN_NBD_BOTH || b == KESTRIN_NBD_UPPER;
}

// Bound types 0..3 and bounds as the input checks let them through: l <= u
// where both exist (a NaN bound passes the check); the others any value.
struct Box {
  std::vector<int> nbd;
  std::vector<double> l, u;
};

Box make_box(Input& in, int n) {
  Box b;
  b.nbd.resize(n);
  b.l.resize(n);
  b.u.resize(n);
  for (int i = 0; i < n; ++i) {
    b.nbd[i] = in.below(4);
    b.l[i] = in.value();
    // Half of the time the upper bound equals the lower one, which makes variables that cannot
    // move common enough to be exercised.
    b.u[i] = in.coin() ? b.l[i] : in.value();
    // Swaps only where both bounds count, because only there does the order matter. With a NaN on
    // either side the comparison is false and the pair stays as drawn.
    if (b.nbd[i] == KESTRIN_NBD_BOTH && b.l[i] > b.u[i]) std::swap(b.l[i], b.u[i]);
  }
  return b;
}

// x inside the box where the bounds are numbers.
void make_feasible(const Box& b, DArg& x) {
  // The lower bound is applied first and the upper one second; since l <= u where both exist, the
  // second step cannot undo the first. A NaN in x or in a bound makes the comparison false, so x
  // is left alone there.
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (has_lower(b.nbd[i]) && x[i] < b.l[i]) x[i] = b.l[i];
    if (has_upper(b.nbd[i]) && x[i] > b.u[i]) x[i] = b.u[i];
  }
}

// Hands the routine write-protected copies in guarded memory. The caller keeps its Box and
// compares results with that.
void put_box(Args& a, const Box& b, const double*& l, const double*& u, const int*& nbd) {
  const std::size_t n = b.nbd.size();
  DArg& la = a.dbl("l", n);
  DArg& ua = a.dbl("u", n);
  IArg& na = a.ints("nbd", n);
  for (std::size_t i = 0; i < n; ++i) {
    la[i] = b.l[i];
    ua[i] = b.u[i];
    na[i] = b.nbd[i];
  }
  la.read_only();
  ua.read_only();
  na.read_only();
  l = la.p();
  u = ua.p();
  nbd = na.p();
}

// A free list as the free-set bookkeeping leaves it: the variables of status
// <= 0 in increasing order, then the others from the back.
int make_freelist(const std::vector<int>& varstat, IArg& freelist) {
  // Returns the number of free variables, which fill the front; the others are filled in from the
  // end and so stand in decreasing order. Statuses -1, 2, 0, 3 give the list 1, 3, 4, 2 and the
  // result 2. All of 1..n appears exactly once, so the list is always valid to index with.
  const int n = static_cast<int>(varstat.size());
  int nfree = 0;
  int back = n;
  for (int i = 1; i <= n; ++i) {
    if (varstat[i - 1] <= 0) {
      freelist[nfree++] = i;
    } else {
      freelist[--back] = i;
    }
  }
  return nfree;
}

std::vector<int> random_status(Input& in, int n) {
  // The list contains codes on both sides of the split at zero, so make_freelist gets free and
  // active variables in any mixture, including all of one kind.
  static constexpr int codes[] = {-3, -1, 0, 1, 2, 3};
  std::vector<int> s(n);
  for (int& v : s) v = codes[in.below(6)];
  return s;
}

// A value no routine may use as an index: a read of it as one faults.
constexpr int kWildIndex = -0x3fffffff;

// The correction storage's counters as the main iteration keeps them.
struct Pairs {
  int m = 1, ncorr = 0, ioldest = 1;
};

Pairs make_pairs(Input& in, int m, bool allow_empty) {
  // A caller that passes allow_empty as false gets at least one stored pair, for routines whose
  // usual path needs one.
  Pairs p;
  p.m = m;
  p.ncorr = allow_empty ? in.range(0, m) : in.range(1, m);
  // A full storage may have its oldest pair in any column, because it is overwritten in a circle.
  // A partly filled one starts at column 1 half of the time and anywhere in 1..m otherwise, so
  // that wrapping around is met with few pairs as well.
  p.ioldest = p.ncorr < m && in.coin() ? 1 : in.range(1, m);
  return p;
}

// ---- subsystem 1: driver -----------------------------------------------------

void fuzz_errclb(Input& in) {
  static constexpr int odd[] = {0, -1, INT_MIN};
  // One case in eight has n at 0, -1 or INT_MIN to reach the refusal of a bad size. The arrays
  // then get length 0, so the routine must refuse before it touches an element.
  const int n = in.below(8) == 0 ? odd[in.below(3)] : size(in, 16, 700);
  const int m = in.below(8) == 0 ? odd[in.below(3)] : size(in, 8, 70);
  const int len = n > 0 ? n : 0;
  Args a(in.coin() ? Side::kGuardAfter : Side::kGuardBefore);
  DArg& l = a.values("l", len, in);
  DArg& u = a.values("u", len, in);
  IArg& nbd = a.ints("nbd", len);
  // Works out independently whether the input must be accepted. Only sizes, bound types and
  // reversed bounds count against it: factr takes any value, NaN and negatives included, and must
  // not lead to a refusal. Reversed bounds matter only for variables with both, and a NaN bound
  // does not count as reversed.
  bool sound = n >= 1 && m >= 1;
  for (int i = 0; i < len; ++i) {
    nbd[i] = in.below(8) == 0 ? in.any_int() : in.below(4);
    if (nbd[i] < KESTRIN_NBD_NONE || nbd[i] > KESTRIN_NBD_UPPER ||
        (nbd[i] == KESTRIN_NBD_BOTH && l[i] > u[i]))
      sound = false;
  }
  l.read_only();
  u.read_only();
  nbd.read_only();
  IArg& task = a.rw("task", KESTRIN_TASK_START);
  // Start values that are not information codes or indices used here. They must survive when the
  // input is accepted or refused for its sizes, and must be replaced when a bound is at fault.
  IArg& info = a.rw("infocode", 0x1234);
  IArg& k = a.rw("k", 0x4321);
  a.keep_all();
  errclb_(a.ro("n", n), a.ro("m", m), a.ro("factr", in.value()), l.p(), u.p(), nbd.p(), task.p(),
          info.p(), k.p());
  const int t = task[0];
  if (t != KESTRIN_TASK_START && t != KESTRIN_TASK_ERR_BOUND_TYPE && t != KESTRIN_TASK_ERR_N &&
      t != KESTRIN_TASK_ERR_INFEASIBLE)
    fail("errclb_", "task set to a code not its own");
  if (sound && t != KESTRIN_TASK_START) fail("errclb_", "sound input refused");
  if (t == KESTRIN_TASK_START || t == KESTRIN_TASK_ERR_N) {
    if (!info.same_all() || !k.same_all())
      fail("errclb_", "infocode or k set without a bound error");
    return;
  }
  const int kk = k[0];
  // Checked before k is used as an index below; it counts from 1, hence the kk - 1.
  if (kk < 1 || kk > n) fail("errclb_", "k outside 1..n");
  const int b = nbd[kk - 1];
  if (t == KESTRIN_TASK_ERR_BOUND_TYPE &&
      (info[0] != KESTRIN_INFO_BOUND_TYPE || (b >= KESTRIN_NBD_NONE && b <= KESTRIN_NBD_UPPER)))
    fail("errclb_", "task 12 without its cause");
  if (t == KESTRIN_TASK_ERR_INFEASIBLE &&
      (info[0] != KESTRIN_INFO_INFEASIBLE || b != KESTRIN_NBD_BOTH || !(l[kk - 1] > u[kk - 1])))
    fail("errclb_", "task 14 without its cause");
}

void fuzz_active(Input& in) {
  const int n = size(in, 16, 700);
  Args a(in.coin() ? Side::kGuardAfter : Side::kGuardBefore);
  const Box box = make_box(in, n);
  const double *l, *u;
  const int* nbd;
  put_box(a, box, l, u, nbd);
  DArg& x = a.values("x", n, in);
  IArg& varstat = a.ints("varstat", n);
  // Fills the statuses, and below the three flags with 7, with values active_ must not leave
  // behind, so an element it forgets to set fails the checks.
  for (int i = 0; i < n; ++i) varstat[i] = kWildIndex;
  IArg& projected = a.rw("projected", 7);
  IArg& hasbounds = a.rw("hasbounds", 7);
  IArg& allboxed = a.rw("allboxed", 7);
  a.keep_all();
  active_(a.ro("n", n), l, u, nbd, x.p(), varstat.p(), a.ro("verbosity", in.verbosity()),
          projected.p(), hasbounds.p(), allboxed.p());
  bool any_bound = false, all_both = true, moved = false;
  for (int i = 0; i < n; ++i) {
    const int b = box.nbd[i];
    any_bound = any_bound || b != KESTRIN_NBD_NONE;
    all_both = all_both && b == KESTRIN_NBD_BOTH;
    // The comparison is by bits, and a moved x must have exactly the bits of a bound that counts
    // for its type. A result that is merely close to the bound, or that landed on an unused bound,
    // fails.
    if (!x.same(i)) {
      moved = true;
      const bool to_l = has_lower(b) && same_bits(&x[i], &box.l[i], sizeof(double));
      const bool to_u = has_upper(b) && same_bits(&x[i], &box.u[i], sizeof(double));
      if (!to_l && !to_u) fail("active_", "x moved, but not onto one of its bounds");
    }
    const int s = varstat[i];
    // Read as three rules: status -1 exactly for variables without bounds, no status besides -1, 0
    // and 3, and 3 only where both bounds exist.
    if ((b == KESTRIN_NBD_NONE) != (s == -1) || (s != -1 && s != 0 && s != 3) ||
        (s == 3 && b != KESTRIN_NBD_BOTH))
      fail("active_", "a status active_ does not assign");
  }
  if (hasbounds[0] != (any_bound ? 1 : 0) || allboxed[0] != (all_both ? 1 : 0) ||
      projected[0] != (moved ? 1 : 0)) {
    fail("active_", "flags not as the bounds and the projection say");
  }
}

void fuzz_projgr(Input& in) {
  const int n = size(in, 16, 700);
  Args a(in.coin() ? Side::kGuardAfter : Side::kGuardBefore);
  const Box box = make_box(in, n);
  const double *l, *u;
  const int* nbd;
  put_box(a, box, l, u, nbd);
  DArg& x = a.values("x", n, in);
  // Half of the cases leave x outside the box, so the norm must stay sensible for such points too.
  if (in.coin()) make_feasible(box, x);
  DArg& g = a.values("g", n, in);
  x.read_only();
  g.read_only();
  // Starts as NaN, so the check after the call also catches a result that was never written. The
  // norm must be a number even when x, g or the bounds hold NaN.
  DArg& norm = a.rw("subgnorm", kNaN);
  projgr_(a.ro("n", n), l, u, nbd, x.p(), g.p(), norm.p());
  if (std::isnan(norm[0]) || norm[0] < 0) fail("projgr_", "norm negative or not a number");
}

void fuzz_timer(Input& in) {
  Args a(in.coin() ? Side::kGuardAfter : Side::kGuardBefore);
  DArg& t = a.rw("ttime", kNaN);
  timer_(t.p());
  // Both comparisons are false for the NaN set above, so a routine that writes nothing fails here.
  if (!(t[0] == -1.0 || t[0] >= 0.0)) fail("timer_", "neither a time nor -1");
}

// A whole run through kestrin_ (one workspace) or mainlb_ (every piece its
// own guarded array), with the read-only inputs write-protected.
enum class Objective { kQuadratic, kRosenbrock, kWavy, kFromInput, kCount };

// f and g are computed from x, except with kFromInput, where they come from the input and need not
// fit together or be finite. That family consumes input at every evaluation, so two runs decode
// alike only while they ask for the same evaluations.
void evaluate(Objective o, Input& in, const DArg& x, DArg& f, DArg& g) {
  const std::size_t n = x.size();
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) g[i] = 0.0;
  switch (o) {
    case Objective::kQuadratic:
      for (std::size_t i = 0; i < n; ++i) {
        // Weights run through 1, 2, 3, 4 and centres through -1, 0, 1. For i = 5 the weight is 2
        // and the centre 1, so x = 3 adds 4 to the sum and gives the gradient 4.
        const double w = 1.0 + static_cast<double>(i % 4), c = static_cast<double>(i % 3) - 1.0;
        sum += 0.5 * w * (x[i] - c) * (x[i] - c);
        g[i] = w * (x[i] - c);
      }
      break;
    case Objective::kRosenbrock:
      sum = testing::chained_rosenbrock_sum(n, x.p(), g.p());
      break;
    case Objective::kWavy:
      for (std::size_t i = 0; i < n; ++i) {
        sum += std::sin(2.0 * x[i]) + 0.1 * x[i] * x[i];
        g[i] = 2.0 * std::cos(2.0 * x[i]) + 0.2 * x[i];
      }
      break;
    case Objective::kFromInput:
    case Objective::kCount:
      sum = in.value();
      for (std::size_t i = 0; i < n; ++i) g[i] = in.value();
      break;
  }
  f[0] = sum;
}

// The complete list of codes accepted from a run. fuzz_run fails on any other, so a code added to
// the library's protocol needs its place here as well.
bool returned_by_a_run(int t) {
  switch (t) {
    case 1:
    case 5:
    case 7:
    case 8:
    case 12:
    case 13:
    case 14:
    case 20:
    case 21:
      return true;
    default:
      return false;
  }
}

// Turns the formulas for array lengths into sizes when n or m is zero or negative. The products
// are formed in long long, and a result of zero or less means an empty array.
std::size_t extent(long long v) {
  return v > 0 ? static_cast<std::size_t>(v) : 0;
}

// Folds each byte into the running hash by exclusive or and a multiplication, so both the contents
// and their order count. Passing the result of one call on to the next chains codes and arrays
// into one number.
std::uint64_t mix(std::uint64_t h, const void* p, std::size_t len) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < len; ++i) h = (h ^ b[i]) * 0x100000001b3ULL;
  return h;
}

// Returns the trace of the run: every code returned, x, f and g after each
// call.
std::uint64_t fuzz_run(Input& in, bool whole) {
  const char* routine = whole ? "kestrin_" : "mainlb_";
  static constexpr int odd[] = {0, -1};
  // Large n or large m now and then, not both: a run costs m^2 (n + m) per
  // iteration, and the number of calls is cut to keep every case quick.
  const bool wide = in.below(16) == 0;
  // One case in sixteen takes n as 0 or -1, and likewise for m, so refusals at the start are
  // reached. In the wide case n stays within 12 while m goes up to 70; otherwise m is at most 6
  // and n may be large.
  const int n = in.below(16) == 0 ? odd[in.below(2)] : (wide ? in.range(1, 12) : size(in, 12, 700));
  const int m = in.below(16) == 0 ? odd[in.below(2)] : (wide ? in.range(7, 70) : in.range(1, 6));
  static constexpr double factrs[] = {1e7, 0.0, 1e12, 1.0, kNaN, -1.0};
  static constexpr double tols[] = {1e-5, 0.0, 1e-10, 1.0, kNaN, -1.0};
  // Three out of four cases take a listed tolerance, usual ones along with 0, NaN and a negative;
  // the rest take any value.
  const double factr = in.below(8) < 6 ? factrs[in.below(6)] : in.value();
  const double gradtol = in.below(8) < 6 ? tols[in.below(6)] : in.value();
  const int verbosity = in.below(4) == 0 ? in.verbosity() : -1;
  const auto objective = static_cast<Objective>(in.below(static_cast<int>(Objective::kCount)));
  const int nv = n > 0 ? n : 0;
  Args a(in.coin() ? Side::kGuardAfter : Side::kGuardBefore);
  const Box box = make_box(in, nv);
  const double *l, *u;
  const int* nbd;
  put_box(a, box, l, u, nbd);
  DArg& x = a.values("x", nv, in);
  DArg& f = a.rw("f", 0.0);
  DArg& g = a.dbl("g", nv);
  IArg& task = a.rw("task", KESTRIN_TASK_START);
  IArg& searchtask = a.rw("searchtask", 0);
  IArg& lstate = a.ints("lstate", KESTRIN_LSTATE_LENGTH);
  // Widened before multiplying, so that the length formulas below are computed without overflow in
  // int.
  const long long ln = n, lm = m;
  const std::size_t mn = extent(lm * ln), mm = extent(lm * lm), m2 = extent(4 * lm * lm);
  const std::size_t sn = extent(ln), s8m = extent(8 * lm);
  const int* n_ro = a.ro("n", n);
  const int* m_ro = a.ro("m", m);
  const double* factr_ro = a.ro("factr", factr);
  const double* gradtol_ro = a.ro("gradtol", gradtol);
  const int* verbosity_ro = a.ro("verbosity", verbosity);
  DArg* work = nullptr;
  IArg* iwork = nullptr;
  DArg* piece[13] = {};
  IArg* block[3] = {};
  // kestrin_ takes the whole of istate, while mainlb_ takes only the slots from
  // kMainIstateFirstSlot, counted from 1, to the end. Giving it exactly that length makes an
  // access outside its part reach the guard.
  IArg& istate = a.ints("istate", whole ? kIstateCount : kIstateCount - kMainIstateFirstSlot + 1);
  DArg& dstate = a.dbl("dstate", KESTRIN_DSTATE_LENGTH);
  if (whole) {
    // The total equals the sum of the pieces given to mainlb_ below. With n = 2 and m = 3 it is 12
    // + 99 + 10 + 24 = 145, and the pieces are 2 of 6, 3 of 9, 2 of 36, 5 of 2 and one of 24, also
    // 145. A changed piece length has to change both.
    work = &a.dbl("work", extent(2 * lm * ln + 11 * lm * lm + 5 * ln + 8 * lm));
    iwork = &a.ints("iwork", 3 * sn);
  } else {
    static constexpr const char* names[] = {"smat",  "ymat",    "sty", "sts",  "tfac",
                                            "kmat",  "kparts",  "gcp", "rbuf", "dir",
                                            "xprev", "gcpsave", "wbuf"};
    // Listed in the order of the names above and of the parameters of mainlb_; the three must stay
    // in step, since the call passes the pieces by position.
    const std::size_t lens[] = {mn, mn, mm, mm, mm, m2, m2, sn, sn, sn, sn, sn, s8m};
    for (int i = 0; i < 13; ++i) piece[i] = &a.dbl(names[i], lens[i]);
    block[0] = &a.ints("freelist", sn);
    block[1] = &a.ints("varstat", sn);
    block[2] = &a.ints("chglist", sn);
  }
  const double mcap = m > 0 ? m : 1;
  const double cost = mcap * mcap * (nv + mcap);
  // The input asks for 40 to 199 calls and the cost sets a cap that never falls below 20. With m =
  // 70 and n = 12 the cost is 4900 * 82 = 401800, so at most 24 calls are made; with m = 5 and n =
  // 10 the cap is far above what the input can ask for.
  const int max_calls = static_cast<int>(std::fmin(40 + in.below(160), 20 + 2e6 / cost));
  std::uint64_t trace = 0xcbf29ce484222325ULL;
  for (int call = 0; call < max_calls; ++call) {
    // Remembered because the call overwrites task. Refusals of the input are allowed only in
    // answer to the start code.
    const int passed = task[0];
    if (whole) {
      kestrin_(n_ro, m_ro, x.p(), l, u, nbd, f.p(), g.p(), factr_ro, gradtol_ro, work->p(),
               iwork->p(), task.p(), verbosity_ro, searchtask.p(), lstate.p(), istate.p(),
               dstate.p());
    } else {
      mainlb_(n_ro, m_ro, x.p(), l, u, nbd, f.p(), g.p(), factr_ro, gradtol_ro, piece[0]->p(),
              piece[1]->p(), piece[2]->p(), piece[3]->p(), piece[4]->p(), piece[5]->p(),
              piece[6]->p(), piece[7]->p(), piece[8]->p(), piece[9]->p(), piece[10]->p(),
              piece[11]->p(), piece[12]->p(), block[0]->p(), block[1]->p(), block[2]->p(), task.p(),
              verbosity_ro, searchtask.p(), lstate.p(), istate.p(), dstate.p());
    }
    const int t = task[0];
    // Recorded after each call and before evaluate changes f and g, so the trace holds what the
    // routine left behind. Two runs agree only if they return the same codes and the same bits at
    // every call.
    trace = mix(trace, &t, sizeof t);
    trace = mix(trace, x.p(), x.size() * sizeof(double));
    trace = mix(trace, f.p(), sizeof(double));
    trace = mix(trace, g.p(), g.size() * sizeof(double));
    if (!returned_by_a_run(t)) fail(routine, "a task code a run does not return");
    if ((t == KESTRIN_TASK_ERR_BOUND_TYPE || t == KESTRIN_TASK_ERR_N ||
         t == KESTRIN_TASK_ERR_INFEASIBLE) &&
        passed != KESTRIN_TASK_START)
      fail(routine, "an input refusal mid-run");
    // f and g are supplied only when the routine asks for them. After a new iterate the loop just
    // calls again with task unchanged, which tells the routine to go on.
    if (t == KESTRIN_TASK_EVAL_START || t == KESTRIN_TASK_EVAL_SEARCH) {
      evaluate(objective, in, x, f, g);
    } else if (t != KESTRIN_TASK_NEW_ITERATE) {
      break;  // an ending or a refusal
    }
  }
  return trace;
}

// ---- subsystem 2: limited-memory matrix --------------------------------------

void fuzz_matupd(Input& in) {
  const int n = size(in, 10, 300);
  const int m = size(in, 6, 70);
  Args a(in.coin() ? Side::kGuardAfter : Side::kGuardBefore);
  // Goes past 2m, so the storage is met while it fills, when it has just become full, and after it
  // has wrapped around.
  const int nupdt = in.range(1, 2 * m + 1);
  int ncorr = nupdt - 1, ioldest = in.coin() ? 1 : in.range(1, m), inewest = in.range(0, m);
  if (nupdt > m) {
    ncorr = m;
    // With a full storage the newest pair sits in the column before the oldest, in a circle. For m
    // = 5 an oldest column of 3 gives (3 + 5 - 2) % 5 + 1 = 2, and an oldest column of 1 gives 5.
    inewest = (ioldest + m - 2) % m + 1;
  }
  DArg& smat = a.values("smat", n * m, in);
  DArg& ymat = a.values("ymat", n * m, in);
  DArg& sty = a.values("sty", m * m, in);
  DArg& sts = a.values("sts", m * m, in);
  DArg& snew = a.values("snew", n, in);
  DArg& ynew = a.values("ynew", n, in);
  snew.read_only();
  ynew.read_only();
  IArg& inew = a.rw("inewest", inewest);
  IArg& nc = a.rw("ncorr", ncorr);
  IArg& iold = a.rw("ioldest", ioldest);
  DArg& theta = a.rw("theta", kNaN);
  a.keep_all();
  matupd_(a.ro("n", n), a.ro("m", m), smat.p(), ymat.p(), sty.p(), sts.p(), snew.p(), ynew.p(),
          inew.p(), a.ro("nupdt", nupdt), nc.p(), iold.p(), theta.p(), a.ro("yty", in.value()),
          a.ro("ys", in.value()), a.ro("steplen", in.value()), a.ro("dirsq", in.value()));
  const int c = nc[0];
  if (c != (nupdt < m ? nupdt : m)) fail("matupd_", "ncorr is not min(nupdt, m)");
  // The range check comes before inewest is turned into a column index, as the comparison below
  // relies on it.
  if (inew[0] < 1 || inew[0] > m || iold[0] < 1 || iold[0] > m)
    fail("matupd_", "a column pointer outside 1..m");
  const int col = inew[0] - 1;
  for (int j = 0; j < m; ++j) {
    for (int i = 0; i < n; ++i) {
      // Matrices are stored by columns, so element i of column j lies at j * n + i; the m by m
      // blocks further down use j * m + i in the same way.
      const std::size_t e = static_cast<std::size_t>(j) * n + i;
      if (j == col) {
        if (!same_bits(&smat[e], &snew[i], sizeof(double)) ||
            !same_bits(&ymat[e], &ynew[i], sizeof(double))) {
          fail("matupd_", "the newest column is not the new pair");
        }
      } else if (!smat.same(e) || !ymat.same(e)) {
        fail("matupd_", "a stored column other than the newest changed");
      }
    }
  }
  // Only the maintained triangles of the leading c x c blocks are written.
  for (int j = 0; j < m; ++j) {
    for (int i = 0; i < m; ++i) {
      const std::size_t e = static_cast<std::size_t>(j) * m + i;
      const bool inside = i < c && j < c;
      // sty may change on and below the diagonal, sts on and above it, and both only in rows and
      // columns under the new count c. Anything else must keep its bits.
      if ((!inside || i < j) && !sty.same(e)) fail("matupd_", "sty written outside its triangle");
      if ((!inside || i > j) && !sts.same(e)) fail("matupd_", "sts written outside its triangle");
    }
  }
}

// The values of one call, kept so that the call can be made twice, the
// second time with different values where the routine must not read.
struct TwoRuns {
  std::vector<double> first, second;
  void add(Input& in, bool read) {
    const double v = in.value();
    first.push_back(v);
    // Where the routine must not read, the second value always differs from the first: NaN
    // normally, and 1.5 if the first was NaN already. NaN is chosen because it tends to spread
    // through arithmetic, so a forbidden read shows in the result.
    second.push_back(read ? v : (std::isnan(v) ? 1.5 : kNaN));
  }
};

void fuzz_formt(Input& in) {
  const int m = size(in, 8, 70);
  const int c = in.range(0, m);
  const double theta = in.value();
  // All input is drawn before the loop, the guard side included. Drawing inside it would give the
  // second run other arguments, and the comparison at the end would fail for that reason alone.
  const bool side = in.coin();
  TwoRuns sty, sts;
  // sty's lower triangle and sts's upper triangle of the leading c x c block.
  for (int j = 0; j < m; ++j) {
    for (int i = 0; i < m; ++i) {
      sty.add(in, i < c && j < c && i >= j);
      sts.add(in, i < c && j < c && i <= j);
    }
  }
  std::vector<double> tfac_in(static_cast<std::size_t>(m) * m);
  for (double& v : tfac_in) v = in.value();
  std::vector<double> out[2];
  int ierr[2];
  for (int run = 0; run < 2; ++run) {
    Args a(side ? Side::kGuardAfter : Side::kGuardBefore);
    DArg& tfac = a.dbl("tfac", tfac_in.size());
    DArg& sy = a.dbl("sty", tfac_in.size());
    DArg& ss = a.dbl("sts", tfac_in.size());
    // The previous contents of tfac are the same in both runs; only sty and sts differ. A
    // difference in the results can therefore only come from their entries outside the triangles.
    for (std::size_t e = 0; e < tfac_in.size(); ++e) {
      tfac[e] = tfac_in[e];
      sy[e] = run == 0 ? sty.first[e] : sty.second[e];
      ss[e] = run == 0 ? sts.first[e] : sts.second[e];
    }
    sy.read_only();
    ss.read_only();
    IArg& e = a.rw("ierr", 0x777);
    a.keep_all();
    formt_(a.ro("m", m), tfac.p(), sy.p(), ss.p(), a.ro("ncorr", c), a.ro("theta", theta), e.p());
    if (e[0] != 0 && e[0] != -3) fail("formt_", "ierr neither 0 nor -3");
    for (int j = 0; j < m; ++j) {
      for (int i = 0; i < m; ++i) {
        const std::size_t k = static_cast<std::size_t>(j) * m + i;
        // Also rejects changes to rows and columns beyond ncorr, which may still hold old values
        // while fewer than m pairs are stored.
        if ((i > j || i >= c || j >= c) && !tfac.same(k))
          fail("formt_", "tfac written outside the upper triangle of order ncorr");
      }
    }
    out[run].assign(tfac.p(), tfac.p() + tfac.size());
    ierr[run] = e[0];
  }
  if (ierr[0] != ierr[1] ||
      !same_bits(out[0].data(), out[1].data(), out[0].size() * sizeof(double)))
    fail("formt_", "the result depends on entries outside the maintained triangles");
}

void fuzz_bmv(Input& in) {
  const int m = size(in, 8, 70);
  const int c = in.range(0, m);
  const bool side = in.coin();
  TwoRuns sty, tfac;
  for (int j = 0; j < m; ++j) {
    for (int i = 0; i < m; ++i) {
      // The product with M may read the lower triangle of sty and the upper triangle of tfac, in
      // the leading block of order c. With c = 0 nothing may be read and both vectors are empty.
      sty.add(in, i < c && j < c && i >= j);
      tfac.add(in, i < c && j < c && i <= j);
    }
  }
  std::vector<double> v(2 * static_cast<std::size_t>(c));
  for (double& e : v) e = in.value();
  std::vector<double> out[2];
  int ierr[2];
  for (int run = 0; run < 2; ++run) {
    Args a(side ? Side::kGuardAfter : Side::kGuardBefore);
    DArg& sy = a.dbl("sty", sty.first.size());
    DArg& tf = a.dbl("tfac", tfac.first.size());
    for (std::size_t e = 0; e < sty.first.size(); ++e) {
      sy[e] = run == 0 ? sty.first[e] : sty.second[e];
      tf[e] = run == 0 ? tfac.first[e] : tfac.second[e];
    }
    sy.read_only();
    tf.read_only();
    DArg& vin = a.dbl("vin", v.size());
    for (std::size_t e = 0; e < v.size(); ++e) vin[e] = v[e];
    vin.read_only();
    DArg& prod = a.dbl("prod", v.size());
    // Gives both runs the same known start, so an element that bmv_ leaves unwritten does not make
    // them differ by chance.
    for (std::size_t e = 0; e < v.size(); ++e) prod[e] = 0.25;
    IArg& e = a.rw("ierr", 0x777);
    bmv_(a.ro("m", m), sy.p(), tf.p(), a.ro("ncorr", c), vin.p(), prod.p(), e.p());
    // With no pair stored the routine has to leave ierr alone. Callers must therefore set it
    // themselves beforehand, which is why fuzz_cmprlb and fuzz_cauchy pass 0.
    if (c == 0 && e[0] != 0x777) fail("bmv_", "ierr written with no pair stored");
    if (c > 0 && (e[0] < 0 || e[0] > c)) fail("bmv_", "ierr neither 0 nor a diagonal index");
    out[run].assign(prod.p(), prod.p() + prod.size());
    ierr[run] = e[0];
  }
  if (ierr[0] != ierr[1] ||
      !same_bits(out[0].data(), out[1].data(), out[0].size() * sizeof(double)))
    fail("bmv_", "the product depends on entries outside the triangles it uses");
}

// The free set and its change list as the free-set bookkeeping leaves them:
// entering variables in 1..nentv, leaving ones in lvstart..n, wild values
// between (never read).
struct FreeSet {
  int nfreev = 0, nentv = 0, lvstart = 1;
};

FreeSet make_free_set(Input& in, Args& a, int n, IArg*& freelist, IArg*& chglist) {
  FreeSet fs;
  freelist = &a.ints("freelist", n);
  fs.nfreev = make_freelist(random_status(in, n), *freelist);
  chglist = &a.ints("chglist", n);
  fs.nentv = in.range(0, n);
  // lvstart is the first leaving position, so n + 1 means that none leaves, and it always lies
  // behind the entering part. With n = 6, nentv = 2 and lvstart = 5, positions 1, 2, 5 and 6 hold
  // variables, and 3 and 4 hold wild values.
  fs.lvstart = in.range(fs.nentv + 1, n + 1);
  for (int i = 0; i < n; ++i) {
    const bool listed = i < fs.nentv || i + 1 >= fs.lvstart;
    (*chglist)[i] = listed ? in.range(1, n) : kWildIndex;
  }
  freelist->read_only();
  chglist->read_only();
  return fs;
}

void fuzz_formk(Input& in) {
  const int n = size(in, 10, 300);
  const int m = size(in, 6, 70);
  Args a(in.coin() ? Side::kGuardAfter : Side::kGuardBefore);
  const Pairs p = make_pairs(in, m, in.below(8) == 0);
  // Keeps the number of updates in line with the number of pairs: equal while the storage fills,
  // and m to m + 2 once it is full, so both the first full update and later ones occur.
  const int nupdt = p.ncorr < m ? p.ncorr : m + in.below(3);
  IArg *freelist, *chglist;
  const FreeSet fs = make_free_set(in, a, n, freelist, chglist);
  DArg& kmat = a.values("kmat", 4 * m * m, in);
  DArg& kparts = a.values("kparts", 4 * m * m, in);
  DArg& smat = a.values("smat", n * m, in);
  DArg& ymat = a.values("ymat", n * m, in);
  DArg& sty = a.values("sty", m * m, in);
  smat.read_only();
  ymat.read_only();
  sty.read_only();
  IArg& ierr = a.rw("ierr", 0x777);
  a.keep_all();
  formk_(a.ro("n", n), a.ro("nfreev", fs.nfreev), freelist->p(), a.ro("nentv", fs.nentv),
         a.ro("lvstart", fs.lvstart), chglist->p(), a.ro("nupdt", nupdt),
         a.ro("updflag", in.coin() ? 1 : 0), kmat.p(), kparts.p(), a.ro("m", m), smat.p(), ymat.p(),
         sty.p(), a.ro("theta", in.value()), a.ro("ncorr", p.ncorr), a.ro("ioldest", p.ioldest),
         ierr.p());
  if (ierr[0] != 0 && ierr[0] != -1 && ierr[0] != -2) fail("formk_", "ierr not 0, -1 or -2");
  // Only the upper triangle of kmat, of order 2m and stored by columns, belongs to formk_; entries
  // with row i greater than column j must keep their bits. kparts is not compared, as it may be
  // updated.
  for (int j = 0; j < 2 * m; ++j) {
    for (int i = j + 1; i < 2 * m; ++i) {
      if (!kmat.same(static_cast<std::size_t>(j) * 2 * m + i))
        fail("formk_", "kmat's strict lower triangle written");
    }
  }
}

// ---- subsystem 3: Cauchy point -----------------------------------------------

void fuzz_hpsolb(Input& in) {
  // The usual sizes are 0 to 40 and the large ones 41 to 699. A negative size must behave like an
  // empty heap, and the loop below stops after that one call, so INT_MIN is never decremented.
  const int nheap = in.below(16) == 0 ? (in.coin() ? -1 : INT_MIN) : size(in, 41, 700) - 1;
  const int len = nheap > 0 ? nheap : 0;
  Args a(in.coin() ? Side::kGuardAfter : Side::kGuardBefore);
  DArg& key = a.values("brkpt", len, in);
  IArg& var = a.ints("brkvar", len);
  // The companions start as 1..len, so afterwards each one tells where its key came from, and
  // original can be looked up to see whether the two stayed together.
  for (int i = 0; i < len; ++i) var[i] = i + 1;  // each key's own position, from 1
  const std::vector<double> original(key.p(), key.p() + len);
  bool any_nan = false;
  for (double v : original) any_nan = any_nan || std::isnan(v);
  const int first_mode = in.below(4) == 0 ? in.any_int() : 0;
  // A removal sequence as the Cauchy search makes it: built once (mode 0),
  // then one removal per call on the remaining heap with a nonzero mode.
  for (int nh = nheap, call = 0;; ++call, --nh) {
    int mode = call == 0 ? first_mode : in.any_int();
    if (call > 0 && mode == 0) mode = 1;
    // A nonzero mode says the keys already form a heap, which random keys do not, so such a first
    // call is made only with at most one key, where the mode has no effect.
    if (call == 0 && first_mode != 0 && nh >= 2) break;  // keys in no order: not a heap
    a.keep_all();
    // Each pass stores two scalars, and a heap of 699 keys takes about as many passes. Without
    // starting over the page would fill up and the harness would stop the run itself.
    a.reuse_scalars();
    hpsolb_(a.ro("nheap", nh), key.p(), var.p(), a.ro("heapmode", mode));
    if (nh <= 1) {
      if (!key.same_all() || !var.same_all()) fail("hpsolb_", "changed a heap of at most one");
      break;
    }
    // Looks at the full length and not just the current heap, so keys removed by earlier calls
    // must also stay paired with their companions.
    std::vector<bool> seen(len, false);
    for (int i = 0; i < len; ++i) {
      const int c = var[i];
      if (c < 1 || c > len || seen[c - 1]) fail("hpsolb_", "companions no longer a permutation");
      seen[c - 1] = true;
      if (!same_bits(&key[i], &original[c - 1], sizeof(double)))
        fail("hpsolb_", "a key parted from its companion");
    }
    // NaN has no place in an order, so with one among the keys only the pairing can be judged.
    if (any_nan) continue;
    for (int i = 0; i + 1 < nh; ++i) {
      if (key[i] < key[nh - 1]) fail("hpsolb_", "the removed key is not the least");
      // i counts from 0 and heap positions from 1, so the parent of position i + 1 is (i + 1) / 2.
      // For i = 4, position 5, that is position 2, index 1. The removed key stands at index nh -
      // 1, behind the remaining heap.
      if (i > 0 && key[i] < key[(i + 1) / 2 - 1]) fail("hpsolb_", "the rest is not a heap");
    }
  }
}

void fuzz_cauchy(Input& in) {
  const int n = size(in, 12, 700);
  const int m = size(in, 5, 70);
  Args a(in.coin() ? Side::kGuardAfter : Side::kGuardBefore);
  const Box box = make_box(in, n);
  const double *l, *u;
  const int* nbd;
  put_box(a, box, l, u, nbd);
  DArg& x = a.values("x", n, in);
  make_feasible(box, x);
  x.read_only();
  DArg& g = a.values("g", n, in);
  g.read_only();
  IArg& brkvar = a.ints("brkvar", n);
  IArg& varstat = a.ints("varstat", n);
  for (int i = 0; i < n; ++i) {
    static constexpr int bounded[] = {0, 1, 2, -3};
    brkvar[i] = kWildIndex;
    // Equal infinite bounds give NaN in the subtraction and so do not count as fixed.
    const bool fixed = box.nbd[i] == KESTRIN_NBD_BOTH && box.u[i] - box.l[i] <= 0;
    // Follows the rule checked in fuzz_active: -1 exactly for variables without bounds, and 3 only
    // for fixed ones. The remaining codes are those an earlier search can have left.
    varstat[i] =
        box.nbd[i] == KESTRIN_NBD_NONE ? -1 : (fixed && in.coin() ? 3 : bounded[in.below(4)]);
  }
  DArg& brkpt = a.values("brkpt", n, in);
  DArg& cdir = a.values("cdir", n, in);
  DArg& gcp = a.values("gcp", n, in);
  const Pairs p = make_pairs(in, m, true);
  DArg& ymat = a.values("ymat", n * m, in);
  DArg& smat = a.values("smat", n * m, in);
  DArg& sty = a.values("sty", m * m, in);
  DArg& tfac = a.values("tfac", m * m, in);
  ymat.read_only();
  smat.read_only();
  sty.read_only();
  tfac.read_only();
  DArg& pvec = a.values("pvec", 2 * m, in);
  DArg& cvec = a.values("cvec", 2 * m, in);
  DArg& wrow = a.values("wrow", 2 * m, in);
  DArg& mvec = a.values("mvec", 2 * m, in);
  IArg& npiece = a.rw("npiece", 0x777);
  IArg& ierr = a.rw("ierr", 0);
  // A quarter of the cases force zero, so that the early exit for a vanished gradient is reached
  // often. Negative values take that exit as well; NaN does not.
  const double subgnorm = in.below(4) == 0 ? 0.0 : in.value();
  a.keep_all();
  cauchy_(a.ro("n", n), x.p(), l, u, nbd, g.p(), brkvar.p(), varstat.p(), brkpt.p(), cdir.p(),
          gcp.p(), a.ro("m", m), ymat.p(), smat.p(), sty.p(), tfac.p(),
          a.ro("theta", in.coin() ? 1.0 : in.value()), a.ro("ncorr", p.ncorr),
          a.ro("ioldest", p.ioldest), pvec.p(), cvec.p(), wrow.p(), mvec.p(), npiece.p(),
          a.ro("verbosity", in.verbosity()), a.ro("subgnorm", subgnorm), ierr.p(),
          a.ro("macheps", in.coin() ? kMachEps : in.value()));
  if (p.ncorr == 0 && ierr[0] != 0) fail("cauchy_", "ierr set with no pair stored");
  if (ierr[0] != 0) return;  // the outputs are documented as unusable
  for (int i = 0; i < n; ++i) {
    const int before = varstat.before(i), s = varstat[i];
    // Variables without bounds and fixed ones take no part in the search, so their status must
    // come back as it went in; every other status must be one the search assigns.
    if ((before == -1 || before == 3) && s != before) fail("cauchy_", "status -1 or 3 changed");
    if (before != -1 && before != 3 && s != -3 && s != 0 && s != 1 && s != 2)
      fail("cauchy_", "a status the search does not assign");
  }
  if (subgnorm <= 0) {
    if (!cdir.same_all() || !cvec.same_all() || !varstat.same_all() || !npiece.same_all() ||
        !same_bits(gcp.p(), x.p(), n * sizeof(double))) {
      fail("cauchy_", "the zero-gradient exit did more than copy x into gcp");
    }
  }
}

// ---- subsystem 4: subspace minimization --------------------------------------

void fuzz_freev(Input& in) {
  const int n = size(in, 16, 700);
  Args a(in.coin() ? Side::kGuardAfter : Side::kGuardBefore);
  IArg& freelist = a.ints("freelist", n);
  // The old free set and the new statuses are drawn independently, so variables enter, leave or
  // stay in any mixture.
  IArg& nfreev = a.rw("nfreev", make_freelist(random_status(in, n), freelist));
  const std::vector<int> now = random_status(in, n);
  IArg& varstat = a.ints("varstat", n);
  for (int i = 0; i < n; ++i) varstat[i] = now[i];
  varstat.read_only();
  IArg& nentv = a.rw("nentv", 0x777);
  IArg& lvstart = a.rw("lvstart", 0x777);
  IArg& chglist = a.ints("chglist", n);
  for (int i = 0; i < n; ++i) chglist[i] = kWildIndex;
  IArg& rebuildk = a.rw("rebuildk", 0x777);
  const int updflag = in.coin() ? 1 : 0;
  const int niter = in.below(4) == 0 ? 0 : in.range(1, 1000);
  const int hasbounds = in.below(4) == 0 ? 0 : 1;
  a.keep_all();
  freev_(a.ro("n", n), nfreev.p(), freelist.p(), nentv.p(), lvstart.p(), chglist.p(), varstat.p(),
         rebuildk.p(), a.ro("updflag", updflag), a.ro("hasbounds", hasbounds),
         a.ro("verbosity", in.verbosity()), a.ro("niter", niter));
  const int ne = nentv[0], lv = lvstart[0];
  if (ne < 0 || lv < ne + 1 || lv > n + 1) fail("freev_", "nentv or lvstart out of range");
  if ((niter == 0 || hasbounds == 0) && (ne != 0 || lv != n + 1))
    fail("freev_", "changes reported in the first iteration or without bounds");
  // Positions nentv + 1 to lvstart - 1 belong to neither list and must still hold the wild values
  // set before the call.
  for (int i = ne; i + 1 < lv; ++i) {
    if (!chglist.same(i)) fail("freev_", "chglist written between the two lists");
  }
  for (int i = 0; i < n; ++i) {
    if (i < ne || i + 1 >= lv) {
      const int v = chglist[i];
      if (v < 1 || v > n) fail("freev_", "a change list entry outside 1..n");
    }
  }
  // A changed free set always asks for K to be rebuilt; otherwise the answer just follows updflag,
  // which says whether the pairs were updated.
  const int want = (lv <= n || ne > 0) ? 1 : updflag;
  if (rebuildk[0] != want) fail("freev_", "rebuildk not as the changes and updflag say");
  IArg& expect = a.ints("expected free list", n);
  // make_freelist computes the expected list from the new statuses and compares the order as well
  // as the members, because other routines rely on the free variables standing in front.
  if (nfreev[0] != make_freelist(now, expect) ||
      !same_bits(expect.p(), freelist.p(), n * sizeof(int)))
    fail("freev_", "the new free list is not the split by status");
}

void fuzz_cmprlb(Input& in) {
  const int n = size(in, 12, 300);
  const int m = size(in, 5, 70);
  Args a(in.coin() ? Side::kGuardAfter : Side::kGuardBefore);
  const Pairs p = make_pairs(in, m, true);
  const int k = p.ncorr;
  DArg& x = a.values("x", n, in);
  DArg& g = a.values("g", n, in);
  DArg& smat = a.values("smat", n * m, in);
  DArg& ymat = a.values("ymat", n * m, in);
  DArg& sty = a.values("sty", m * m, in);
  DArg& tfac = a.values("tfac", m * m, in);
  DArg& gcp = a.values("gcp", n, in);
  for (DArg* r : {&x, &g, &smat, &ymat, &sty, &tfac, &gcp}) r->read_only();
  DArg& rgrad = a.values("rgrad", n, in);
  DArg& cwork = a.values("cwork", 8 * m, in);
  IArg& freelist = a.ints("freelist", n);
  const int nfreev = make_freelist(random_status(in, n), freelist);
  freelist.read_only();
  const int hasbounds = in.below(4) == 0 ? 0 : 1;
  // Passed as 0, as the main iteration does: with no pair stored the product
  // with M writes nothing, and a nonzero ierr would read as its failure.
  IArg& ierr = a.rw("ierr", 0);
  a.keep_all();
  cmprlb_(a.ro("n", n), a.ro("m", m), x.p(), g.p(), smat.p(), ymat.p(), sty.p(), tfac.p(), gcp.p(),
          rgrad.p(), cwork.p(), freelist.p(), a.ro("theta", in.value()), a.ro("ncorr", k),
          a.ro("ioldest", p.ioldest), a.ro("nfreev", nfreev), a.ro("hasbounds", hasbounds),
          ierr.p());
  // Without bounds and with pairs stored the reduced gradient is simply -g over all n variables,
  // whatever nfreev says. Nothing else may be written, and the comparison by bits covers the signs
  // of zeros too.
  if (hasbounds == 0 && k > 0) {
    for (int i = 0; i < n; ++i) {
      const double want = -g[i];
      if (!same_bits(&rgrad[i], &want, sizeof want)) fail("cmprlb_", "shortcut rgrad is not -g");
    }
    if (!cwork.same_all() || !ierr.same_all()) fail("cmprlb_", "the shortcut wrote cwork or ierr");
    return;
  }
  for (int i = 0; i < 8 * m; ++i) {
    // Only the first 2k of the 8m elements may change: with k = 2 and m = 5 that is elements 1 to
    // 4 of 40.
    if (i >= 2 * k && !cwork.same(i)) fail("cmprlb_", "cwork written outside 1..2k");
  }
  for (int i = nfreev; i < n; ++i) {
    if (!rgrad.same(i)) fail("cmprlb_", "rgrad written beyond nfreev");
  }
  if (k == 0 && ierr[0] != 0) fail("cmprlb_", "ierr set with no pair stored");
  if (k > 0 && ierr[0] != 0 && ierr[0] != -8) fail("cmprlb_", "ierr neither 0 nor -8");
}

void fuzz_subsm(Input& in) {
  const int n = size(in, 12, 300);
  const int m = size(in, 5, 70);
  Args a(in.coin() ? Side::kGuardAfter : Side::kGuardBefore);
  const Box box = make_box(in, n);
  const double *l, *u;
  const int* nbd;
  put_box(a, box, l, u, nbd);
  IArg& freelist = a.ints("freelist", n);
  const int nfreev = in.below(8) == 0 ? 0 : make_freelist(random_status(in, n), freelist);
  // The count can be 0 by choice, which leaves the list unfilled, or because no variable was free.
  // Either way the list is filled as for all variables active, so it holds valid numbers from 1 to
  // n.
  if (nfreev == 0) make_freelist(std::vector<int>(n, 1), freelist);
  freelist.read_only();
  const Pairs p = make_pairs(in, m, in.below(8) == 0);
  DArg& x = a.values("x", n, in);
  make_feasible(box, x);
  DArg& gcp = a.values("gcp", n, in);
  if (in.coin()) make_feasible(box, gcp);
  DArg& rgrad = a.values("rgrad", n, in);
  DArg& gcpsave = a.values("gcpsave", n, in);
  DArg& smat = a.values("smat", n * m, in);
  DArg& ymat = a.values("ymat", n * m, in);
  DArg& g = a.values("g", n, in);
  DArg& wvec = a.values("wvec", 2 * m, in);
  DArg& kmat = a.values("kmat", 4 * m * m, in);
  for (DArg* r : {&x, &smat, &ymat, &g, &kmat}) r->read_only();
  IArg& stepkind = a.rw("stepkind", 0x777);
  IArg& ierr = a.rw("ierr", 0x777);
  a.keep_all();
  subsm_(a.ro("n", n), a.ro("m", m), a.ro("nfreev", nfreev), freelist.p(), l, u, nbd, gcp.p(),
         rgrad.p(), gcpsave.p(), smat.p(), ymat.p(), a.ro("theta", in.value()), x.p(), g.p(),
         a.ro("ncorr", p.ncorr), a.ro("ioldest", p.ioldest), stepkind.p(), wvec.p(), kmat.p(),
         a.ro("verbosity", in.verbosity()), ierr.p());
  // wvec is left out on purpose: it is workspace for the solve and may have changed when the solve
  // fails, while these four must not.
  const bool untouched =
      gcp.same_all() && rgrad.same_all() && gcpsave.same_all() && stepkind.same_all();
  if (nfreev == 0) {
    if (!untouched || !wvec.same_all() || !ierr.same_all())
      fail("subsm_", "wrote something with no free variable");
    return;
  }
  if (ierr[0] != 0) {
    if (!untouched) fail("subsm_", "a failed solve changed gcp, rgrad, gcpsave or stepkind");
    return;
  }
  if (stepkind[0] != 0 && stepkind[0] != 1) fail("subsm_", "stepkind neither 0 nor 1");
  // gcp is changed in place by the step, so its copy from before the call is the reference for
  // what the routine had to save.
  if (!same_bits(gcpsave.p(), &gcp.before(0), n * sizeof(double)))
    fail("subsm_", "gcpsave is not the Cauchy point");
  std::vector<bool> is_free(n, false);
  // The list counts variables from 1. Those not marked here are active and must keep the value
  // they have at the Cauchy point.
  for (int i = 0; i < nfreev; ++i) is_free[freelist[i] - 1] = true;
  for (int i = 0; i < n; ++i) {
    if (!is_free[i] && !gcp.same(i)) fail("subsm_", "an active variable of gcp moved");
    if (i >= nfreev && !rgrad.same(i)) fail("subsm_", "rgrad written beyond nfreev");
  }
}

// ---- subsystem 5: line search ------------------------------------------------

void fuzz_lnsrlb(Input& in) {
  const int n = size(in, 12, 700);
  Args a(in.coin() ? Side::kGuardAfter : Side::kGuardBefore);
  const Box box = make_box(in, n);
  const double *l, *u;
  const int* nbd;
  put_box(a, box, l, u, nbd);
  DArg& x = a.values("x", n, in);
  make_feasible(box, x);
  DArg& f = a.rw("f", in.value());
  DArg& g = a.values("g", n, in);
  DArg& dir = a.values("dir", n, in);
  DArg& gcp = a.dbl("gcp", n);
  for (int i = 0; i < n; ++i) gcp[i] = in.coin() ? x[i] + dir[i] : in.value();
  f.read_only();
  g.read_only();
  dir.read_only();
  gcp.read_only();
  DArg& fprev = a.rw("fprev", in.value());
  DArg& gd = a.rw("gd", in.value());
  DArg& gdstart = a.rw("gdstart", in.value());
  DArg& rbuf = a.values("rbuf", n, in);
  DArg& xprev = a.values("xprev", n, in);
  DArg& steplen = a.rw("steplen", in.value());
  DArg& dirnorm = a.rw("dirnorm", in.value());
  DArg& dirsq = a.rw("dirsq", in.value());
  DArg& stepnorm = a.rw("stepnorm", in.value());
  DArg& steplimit = a.rw("steplimit", in.value());
  const int* niter = a.ro("niter", in.below(4) == 0 ? 0 : in.range(1, 100));
  IArg& nlsevals = a.rw("nlsevals", in.range(0, 30));
  IArg& iback = a.rw("iback", in.range(0, 30));
  IArg& nevals = a.rw("nevals", in.range(0, 1000));
  IArg& infocode = a.rw("infocode", 0);
  // A line search begins on any code but 20; 20 continues from the state
  // handed in, whatever it holds.
  static constexpr int begin[] = {1, 2, 21, 22, 7, 20};
  IArg& task = a.rw("task", begin[in.below(6)]);
  // A search continued with 20 has asked for at least one evaluation.
  if (task[0] == KESTRIN_TASK_EVAL_SEARCH && nlsevals[0] == 0) nlsevals[0] = 1;
  const int* allboxed = a.ro("allboxed", in.coin() ? 1 : 0);
  const int* hasbounds = a.ro("hasbounds", in.coin() ? 1 : 0);
  IArg& searchtask = a.rw(
      "searchtask", in.coin() ? KESTRIN_TASK_START
                              : in.range(KESTRIN_TASK_NEW_ITERATE, KESTRIN_TASK_WARN_INTERVAL));
  IArg& searchint = a.ints("searchint", 2);
  searchint[0] = in.coin() ? 0 : in.any_int();
  searchint[1] = in.range(1, 2);
  DArg& searchreal = a.values("searchreal", 13, in);
  const int* n_ro = a.ro("n", n);
  for (int call = 0; call < 30; ++call) {
    a.keep_all();
    const bool continuing = task[0] == KESTRIN_TASK_EVAL_SEARCH;
    lnsrlb_(n_ro, l, u, nbd, x.p(), f.p(), fprev.p(), gd.p(), gdstart.p(), g.p(), dir.p(), rbuf.p(),
            xprev.p(), gcp.p(), steplen.p(), dirnorm.p(), dirsq.p(), stepnorm.p(), steplimit.p(),
            niter, nlsevals.p(), iback.p(), nevals.p(), infocode.p(), task.p(), allboxed, hasbounds,
            searchtask.p(), searchint.p(), searchreal.p());
    // -4: ascent direction; -9: a trial point or f that is not a number ends
    // the search as a failure.
    if (infocode[0] != infocode.before(0) && infocode[0] != KESTRIN_INFO_ASCENT &&
        infocode[0] != KESTRIN_INFO_SEARCH_LIMIT)
      fail("lnsrlb_", "infocode set to a value other than -4 or -9");
    if (infocode[0] == KESTRIN_INFO_ASCENT) {
      if (!task.same_all() || !x.same_all()) fail("lnsrlb_", "the ascent exit changed task or x");
      return;
    }
    if (infocode[0] == KESTRIN_INFO_SEARCH_LIMIT &&
        infocode.before(0) != KESTRIN_INFO_SEARCH_LIMIT) {
      // The failed search leaves x to the caller, who restores the iterate.
      if (!task.same_all()) fail("lnsrlb_", "the failed search changed task");
      return;
    }
    if (task[0] != KESTRIN_TASK_EVAL_SEARCH) {
      if (task[0] != KESTRIN_TASK_NEW_ITERATE) fail("lnsrlb_", "task neither 20 nor 1");
      if (!x.same_all()) fail("lnsrlb_", "x changed at the end of the line search");
      return;
    }
    if (iback[0] + 1 != nlsevals[0]) fail("lnsrlb_", "iback does not trail nlsevals");
    if (continuing && (!xprev.same_all() || !rbuf.same_all() || !fprev.same_all() ||
                       !gdstart.same_all() || !dirnorm.same_all() || !dirsq.same_all())) {
      fail("lnsrlb_", "a continuing call changed the start of the line search");
    }
    f.writable();
    g.writable();
    f[0] = in.value();
    for (int i = 0; i < n; ++i) g[i] = in.value();
    f.read_only();
    g.read_only();
  }
}

// Uses ranges of task codes, so it holds only while the codes in each group are numbered without
// foreign ones between them.
bool step_search_code(int t) {
  return t == KESTRIN_TASK_STEP_EVALUATE || t == KESTRIN_TASK_STEP_CONVERGED ||
         (t >= KESTRIN_TASK_ERR_DECREASE_TOL && t <= KESTRIN_TASK_ERR_ASCENT) ||
         (t >= KESTRIN_TASK_ERR_STEP_ABOVE_MAX && t <= KESTRIN_TASK_ERR_WIDTH_TOL) ||
         (t >= KESTRIN_TASK_WARN_ROUNDING && t <= KESTRIN_TASK_WARN_INTERVAL);
}

void fuzz_dcsrch(Input& in) {
  Args a(in.coin() ? Side::kGuardAfter : Side::kGuardBefore);
  DArg& f = a.rw("f", in.value());
  DArg& gd = a.rw("gd", in.value());
  f.read_only();
  gd.read_only();
  DArg& steplen = a.rw("steplen", in.value());
  static constexpr double tols[][3] = {{1e-3, 0.9, 0.1}, {1e-4, 0.1, 1e-10}, {0.5, 0.5, 0.0}};
  const int t = in.below(4);
  const double* dtol = a.ro("decreasetol", t < 3 ? tols[t][0] : in.value());
  const double* ctol = a.ro("curvaturetol", t < 3 ? tols[t][1] : in.value());
  const double* wtol = a.ro("widthtol", t < 3 ? tols[t][2] : in.value());
  const double* minstep = a.ro("minstep", in.coin() ? 0.0 : in.value());
  const double* maxstep = a.ro("maxstep", in.coin() ? 1e10 : in.value());
  // 2 starts a search; any other code continues from the state handed in.
  const bool start = in.below(4) != 0;
  IArg& searchtask = a.rw("searchtask", start ? KESTRIN_TASK_START : in.range(1, 30));
  IArg& searchint = a.ints("searchint", 2);
  searchint[0] = in.coin() ? 0 : in.any_int();
  searchint[1] = in.range(1, 2);
  DArg& searchreal = a.values("searchreal", 13, in);
  for (int call = 0; call < 40; ++call) {
    a.keep_all();
    const int passed = searchtask[0];
    dcsrch_(f.p(), gd.p(), steplen.p(), dtol, ctol, wtol, minstep, maxstep, searchtask.p(),
            searchint.p(), searchreal.p());
    const int r = searchtask[0];
    if (passed == KESTRIN_TASK_START && r >= KESTRIN_TASK_ERR_DECREASE_TOL &&
        r <= KESTRIN_TASK_ERR_WIDTH_TOL &&
        (!searchint.same_all() || !searchreal.same_all() || !steplen.same_all())) {
      fail("dcsrch_", "an error at the start wrote the state or the step");
    }
    if (start && !step_search_code(r)) fail("dcsrch_", "a code the step search does not return");
    if (r != 4) return;
    f.writable();
    gd.writable();
    f[0] = in.value();
    gd[0] = in.value();
    f.read_only();
    gd.read_only();
  }
}

void fuzz_dcstep(Input& in) {
  Args a(in.coin() ? Side::kGuardAfter : Side::kGuardBefore);
  DArg& stepbest = a.rw("stepbest", in.value());
  DArg& fbest = a.rw("fbest", in.value());
  DArg& gdbest = a.rw("gdbest", in.value());
  DArg& stepother = a.rw("stepother", in.value());
  DArg& fother = a.rw("fother", in.value());
  DArg& gdother = a.rw("gdother", in.value());
  DArg& steptry = a.rw("steptry", in.value());
  // Half of the cases start at 0, a quarter at 1 and a quarter at any integer, since any nonzero
  // value counts as true.
  const int br = in.coin() ? 0 : (in.coin() ? 1 : in.any_int());
  IArg& bracketed = a.rw("bracketed", br);
  dcstep_(stepbest.p(), fbest.p(), gdbest.p(), stepother.p(), fother.p(), gdother.p(), steptry.p(),
          a.ro("ftry", in.value()), a.ro("gdtry", in.value()), bracketed.p(),
          a.ro("steplow", in.value()), a.ro("stephigh", in.value()));
  // Once the minimum is bracketed it stays so. A flag that was already nonzero need not become 1,
  // but one the routine sets itself must be exactly 1.
  if (br != 0 && bracketed[0] == 0) fail("dcstep_", "bracketed went from true to false");
  if (br == 0 && bracketed[0] != 0 && bracketed[0] != 1) fail("dcstep_", "bracketed set, not to 1");
}

// ---- subsystem 6: reports ----------------------------------------------------

void fuzz_prn1lb(Input& in) {
  const int n = size(in, 12, 700);
  Args a(in.coin() ? Side::kGuardAfter : Side::kGuardBefore);
  DArg& l = a.values("l", n, in);
  DArg& u = a.values("u", n, in);
  DArg& x = a.values("x", n, in);
  for (DArg* r : {&l, &u, &x}) r->read_only();
  // Nothing is compared afterwards. What is tested is that printing ends for any values and print
  // level, writes to none of its inputs and does not touch the parameter given as nowhere.
  prn1lb_(a.ro("n", n), a.ro("m", in.range(1, 100)), l.p(), u.p(), x.p(),
          a.ro("verbosity", in.verbosity()), a.nowhere(), a.ro("macheps", in.value()));
}

void fuzz_prn2lb(Input& in) {
  Args a(in.coin() ? Side::kGuardAfter : Side::kGuardBefore);
  // Exactly three characters with no room for a terminator, so a routine that appends one writes
  // outside the array.
  Arg<char>& word = a.chars("word", 3);
  word[0] = word[1] = word[2] = '?';
  static constexpr int kinds[] = {0, 1, 5, -1, 2, INT_MIN};
  const int stepkind = kinds[in.below(6)];
  const void* no = a.nowhere();
  prn2lb_(no, no, a.ro("f", in.value()), no, a.ro("verbosity", in.verbosity()), no,
          a.ro("niter", in.range(0, 1 << 20)), no, no, a.ro("subgnorm", in.value()), no, word.p(),
          a.ro("stepkind", stepkind), a.ro("iback", in.range(0, 20)), no,
          a.ro("stepnorm", in.value()));
  // Every kind except 0, 1 and 5 must give the dashes, negative ones and INT_MIN included. The
  // word is set whatever the print level is.
  const char* want = stepkind == 0 ? "con" : stepkind == 1 ? "bnd" : stepkind == 5 ? "TNT" : "---";
  if (std::memcmp(word.p(), want, 3) != 0) fail("prn2lb_", "word not as stepkind says");
}

void fuzz_prn3lb(Input& in) {
  const int n = size(in, 12, 700);
  Args a(in.coin() ? Side::kGuardAfter : Side::kGuardBefore);
  DArg& x = a.values("x", n, in);
  x.read_only();
  const void* no = a.nowhere();
  static constexpr int tasks[] = {
      KESTRIN_TASK_SEARCH_FAILED,    KESTRIN_TASK_CONV_PROJGRAD, KESTRIN_TASK_CONV_REDUCTION,
      KESTRIN_TASK_ERR_BOUND_TYPE,   KESTRIN_TASK_ERR_N,         KESTRIN_TASK_ERR_INFEASIBLE,
      KESTRIN_TASK_NEW_ITERATE,      KESTRIN_TASK_EVAL_SEARCH,   KESTRIN_TASK_EVAL_START,
      KESTRIN_TASK_ERR_DECREASE_TOL, KESTRIN_TASK_ERR_WIDTH_TOL};
  const int infocode = in.below(4) == 0 ? in.any_int() : -in.below(10);
  prn3lb_(a.ro("n", n), x.p(), a.ro("f", in.value()), a.ro("task", tasks[in.below(11)]),
          a.ro("verbosity", in.verbosity()), a.ro("infocode", infocode), no, no, no, no, no, no, no,
          no, no, no, no, no, no, a.ro("k", in.any_int()), no, no, no);
}

// ---- subsystem 7: dense kernels ------------------------------------------------

void fuzz_dpofa(Input& in) {
  const int nord = in.below(16) == 0 ? (in.coin() ? -1 : INT_MIN) : size(in, 9, 70) - 1;
  const int cols = nord > 0 ? nord : 0;
  // Up to two more rows than the order, so that mixing up the leading dimension with the order
  // shows. Those padding rows must never be written.
  const int ldim = cols + in.range(0, 2);
  Args a(in.coin() ? Side::kGuardAfter : Side::kGuardBefore);
  DArg& amat = a.dbl("amat", static_cast<std::size_t>(ldim) * cols);
  if (in.coin()) {
    // Positive definite in exact arithmetic (B'B + I), so factorizations
    // often run to the end.
    std::vector<double> b(static_cast<std::size_t>(cols) * cols);
    for (double& v : b) v = in.value();
    for (int j = 0; j < cols; ++j) {
      for (int i = 0; i < ldim; ++i) {
        double s = i == j ? 1.0 : 0.0;
        // Rows past the order get no products and stay 0. With infinities, NaN or huge values in B
        // the sum need not be positive definite, so failures occur on this path too.
        for (int k = 0; i < cols && k < cols; ++k) s += b[k + i * cols] * b[k + j * cols];
        amat[static_cast<std::size_t>(j) * ldim + i] = s;
      }
    }
  } else {
    for (std::size_t e = 0; e < amat.size(); ++e) amat[e] = in.value();
  }
  IArg& ierr = a.rw("ierr", 0x777);
  a.keep_all();
  dpofa_(amat.p(), a.ro("ldim", ldim), a.ro("nord", nord), ierr.p());
  const int e = ierr[0];
  if (e < 0 || e > cols) fail("dpofa_", "ierr outside 0..nord");
  for (int j = 0; j < cols; ++j) {
    for (int i = 0; i < ldim; ++i) {
      const std::size_t k = static_cast<std::size_t>(j) * ldim + i;
      // When pivot e fails, the columns after e and the diagonal entry of column e must be
      // untouched, while the entries above that diagonal may already be reduced. With order 4 and
      // e = 3 this protects column 4 and entry (3,3), but not (1,3) and (2,3).
      const bool after_failure = e > 0 && (j + 1 > e || (j + 1 == e && i == j));
      if ((i > j || i >= cols || after_failure) && !amat.same(k))
        fail("dpofa_", "written outside the upper triangle, or past a failed pivot");
    }
  }
}

void fuzz_dtrsl(Input& in) {
  const int nord = in.below(16) == 0 ? (in.coin() ? 0 : -1) : size(in, 8, 70);
  const int cols = nord > 0 ? nord : 0;
  const int ldim = cols + in.range(0, 2);
  static constexpr int modes[] = {0, 1, 10, 11, 100, -11, 111, -1};
  const int mode = in.below(10) < 8 ? modes[in.below(8)] : in.any_int();
  // The last decimal digit of the mode names the triangle: 0 is the lower one, anything else the
  // upper. So 10 and 100 are lower, and 11 and -11 upper.
  const bool upper = mode % 10 != 0;
  const bool side = in.coin();
  TwoRuns t;
  for (int j = 0; j < cols; ++j) {
    for (int i = 0; i < ldim; ++i) {
      const bool read = i < cols && (upper ? i <= j : i >= j);
      // Diagonal entries exactly zero now and then, to reach the check.
      if (i == j && in.below(8) == 0) {
        t.first.push_back(in.coin() ? 0.0 : -0.0);
        // The zero goes into both runs unchanged, as the diagonal belongs to either triangle and
        // decides ierr.
        t.second.push_back(t.first.back());
      } else {
        t.add(in, read);
      }
    }
  }
  std::vector<double> b(cols);
  for (double& v : b) v = in.value();
  std::vector<double> out[2];
  int ierr[2];
  for (int run = 0; run < 2; ++run) {
    Args a(side ? Side::kGuardAfter : Side::kGuardBefore);
    DArg& tmat = a.dbl("tmat", t.first.size());
    for (std::size_t e = 0; e < t.first.size(); ++e) tmat[e] = run == 0 ? t.first[e] : t.second[e];
    tmat.read_only();
    DArg& rhs = a.dbl("rhs", cols);
    for (int i = 0; i < cols; ++i) rhs[i] = b[i];
    IArg& e = a.rw("ierr", 0x777);
    a.keep_all();
    dtrsl_(tmat.p(), a.ro("ldim", ldim), a.ro("nord", nord), rhs.p(), a.ro("mode", mode), e.p());
    int first_zero = 0;
    for (int k = 0; k < cols && first_zero == 0; ++k) {
      // Matches -0.0 as well as 0.0, but not a tiny value or NaN; with those the solve has to go
      // ahead. Without a zero, or with nord below 1, the expected ierr is 0.
      if (tmat[static_cast<std::size_t>(k) * ldim + k] == 0.0) first_zero = k + 1;
    }
    if (e[0] != first_zero) fail("dtrsl_", "ierr is not the first exactly zero diagonal entry");
    if ((first_zero != 0 || nord < 1) && !rhs.same_all())
      fail("dtrsl_", "rhs changed although nothing was solved");
    out[run].assign(rhs.p(), rhs.p() + rhs.size());
    ierr[run] = e[0];
  }
  if (ierr[0] != ierr[1] ||
      !same_bits(out[0].data(), out[1].data(), out[0].size() * sizeof(double)))
    fail("dtrsl_", "the solution depends on the triangle the mode does not name");
}

void fuzz_dnrm2(Input& in) {
  static constexpr int steps[] = {1, 2, 3, 7, -1, -2, 0, INT_MAX, INT_MIN, INT_MAX - 1};
  const int istep = in.below(10) < 9 ? steps[in.below(10)] : in.any_int();
  static constexpr int lasts[] = {0, 1, -1, INT_MIN};
  int nlast = in.below(8) == 0 ? lasts[in.below(4)] : size(in, 65, 3000) - 1;
  // INT_MAX is used only with a negative step, where no element may be visited, so no array of
  // that length is needed.
  if (istep < 0 && in.below(4) == 0) nlast = INT_MAX;
  // Elements that may be visited: up to nlast with a positive step; element 1
  // alone with a negative step and nlast <= 1; none otherwise.
  int len = 0;
  if (istep > 0 && nlast >= 1) len = nlast;
  if (istep < 0 && nlast <= 1) len = 1;
  Args a(in.coin() ? Side::kGuardAfter : Side::kGuardBefore);
  DArg& vec = a.dbl("vec", len);
  // The result is NaN exactly when a visited element is infinite, or NaN
  // while the scale (the largest magnitude among the numbers) is not zero.
  bool inf = false, nan = false, nonzero = false;
  for (int i = 0; i < len; ++i) {
    // With step 3 and nlast = 8 the visited positions are 1, 4 and 7. The rest are NaN, so reading
    // one of them along with a nonzero element gives a NaN result that the check does not expect.
    const bool visited = istep > 0 ? i % istep == 0 : i == 0;
    vec[i] = visited ? in.value() : kNaN;
    if (!visited) continue;
    inf = inf || std::isinf(vec[i]);
    nan = nan || std::isnan(vec[i]);
    nonzero = nonzero || (!std::isnan(vec[i]) && vec[i] != 0.0);
  }
  vec.read_only();
  const double r = dnrm2_(a.ro("nlast", nlast), vec.p(), a.ro("istep", istep));
  // Tests both directions: NaN must appear when the elements call for it and must not appear
  // otherwise, which includes intermediate results for very large or very small numbers.
  if (std::isnan(r) != (inf || (nan && nonzero)))
    fail("dnrm2_", "NaN result not as the visited elements say");
  if (r < 0) fail("dnrm2_", "negative norm");
}

// ---- dispatch -------------------------------------------------------------------

using Routine = void (*)(Input&);
struct Entry {
  const char* name;
  Routine run;
};

// The trace is not needed here; the checks inside fuzz_run are the test.
void fuzz_kestrin(Input& in) {
  fuzz_run(in, true);
}
// The same run through kestrin_ must give the same bits: the entry only cuts
// the workspace into the pieces.
void fuzz_mainlb(Input& in) {
  // Copied before either run, as both consume input. Each then decodes the same sizes, bounds and
  // start, and for the input-driven objective the same f and g.
  Input again = in;
  if (fuzz_run(in, false) != fuzz_run(again, true))
    fail("mainlb_",
         "a run with the pieces in their own arrays differs from the run through kestrin_");
}

// The position in these arrays is what the first input byte selects, so reordering or adding
// entries makes saved inputs run a different routine.
constexpr Entry kDriver[] = {{"kestrin_", fuzz_kestrin}, {"mainlb_", fuzz_mainlb},
                             {"timer_", fuzz_timer},     {"errclb_", fuzz_errclb},
                             {"active_", fuzz_active},   {"projgr_", fuzz_projgr}};
constexpr Entry kLmatrix[] = {
    {"matupd_", fuzz_matupd}, {"formt_", fuzz_formt}, {"bmv_", fuzz_bmv}, {"formk_", fuzz_formk}};
constexpr Entry kCauchy[] = {{"hpsolb_", fuzz_hpsolb}, {"cauchy_", fuzz_cauchy}};
constexpr Entry kSubspace[] = {
    {"freev_", fuzz_freev}, {"cmprlb_", fuzz_cmprlb}, {"subsm_", fuzz_subsm}};
constexpr Entry kLinesearch[] = {
    {"lnsrlb_", fuzz_lnsrlb}, {"dcsrch_", fuzz_dcsrch}, {"dcstep_", fuzz_dcstep}};
constexpr Entry kReport[] = {
    {"prn1lb_", fuzz_prn1lb}, {"prn2lb_", fuzz_prn2lb}, {"prn3lb_", fuzz_prn3lb}};
constexpr Entry kKernels[] = {
    {"dpofa_", fuzz_dpofa}, {"dtrsl_", fuzz_dtrsl}, {"dnrm2_", fuzz_dnrm2}};

struct Table {
  const char* name;
  const Entry* entries;
  int count;
};

// Takes the count from the array type, so an entry added to a list is reachable without a number
// to maintain.
template <std::size_t N>
constexpr Table table(const char* name, const Entry (&e)[N]) {
  return Table{name, e, static_cast<int>(N)};
}

// Indexed by the Subsystem value, so the order must follow that enumeration. The assertion below
// compares only the number of tables and would not notice two of them swapped.
constexpr Table kTables[] = {table("driver", kDriver),         table("lmatrix", kLmatrix),
                             table("cauchy", kCauchy),         table("subspace", kSubspace),
                             table("linesearch", kLinesearch), table("report", kReport),
                             table("kernels", kKernels)};
static_assert(sizeof kTables / sizeof kTables[0] == static_cast<int>(Subsystem::kCount));

const Entry& entry_of(Subsystem s, const std::uint8_t* data, std::size_t size) {
  const Table& t = kTables[static_cast<int>(s)];
  // The remainder maps any byte to an entry: with six driver routines, 13 gives entry 1, mainlb_.
  // An empty input takes the first entry. s must be a real subsystem and not kCount, which would
  // index past the tables.
  return t.entries[(size > 0 ? data[0] : 0) % t.count];
}

}  // namespace

Subsystem subsystem_named(std::string_view name) {
  for (int i = 0; i < static_cast<int>(Subsystem::kCount); ++i) {
    if (name == kTables[i].name) return static_cast<Subsystem>(i);
  }
  // kCount stands for an unknown name. Callers have to test for it before using the result, as the
  // other functions here index the tables with it directly.
  return Subsystem::kCount;
}

const char* subsystem_name(Subsystem s) {
  return kTables[static_cast<int>(s)].name;
}

const char* routine_of_case(Subsystem s, const std::uint8_t* data, std::size_t size) {
  return entry_of(s, data, size).name;
}

void run_routine_case(Subsystem s, const std::uint8_t* data, std::size_t size) {
  const Entry& e = entry_of(s, data, size);
  // Leaves out the byte that chose the routine. The test for an empty input avoids adding to a
  // pointer that may be null and keeps size - 1 from wrapping around.
  Input in(size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0);
  e.run(in);
}

}  // namespace kestrin::fuzz
