#include "cauchy/cauchy.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "base/codes.hpp"
#include "kernels/chains.hpp"
#include "kernels/lanes.hpp"
#include "kernels/level1.hpp"
#include "kestrin_module.h"
#include "lmatrix/lmatrix.hpp"
#include "lmatrix/pair_groups.hpp"
#include "parallel/dispatch.hpp"
#include "parallel/split.hpp"
#include "report/print.hpp"

namespace kestrin {

namespace {

// Print levels of the Cauchy search.
constexpr int kPrintZeroGradient = 0;  // the zero projected-gradient exit
constexpr int kPrintTrace = 99;        // entry, exit, breakpoint count, the minimizer's segment
constexpr int kPrintSegments = 100;    // every reached breakpoint and every fixed variable
constexpr int kPrintPoint = 101;       // leading entries of the Cauchy point

constexpr std::string_view kMsgZeroGradient = "Subgnorm =0, GCP = X.";
constexpr std::string_view kMsgEntered = "--- CAUCHY entered---";
constexpr std::string_view kMsgExit = "--- exit CAUCHY---";
constexpr std::string_view kMsgBreakpoints = "no. of breakpoints =";
constexpr std::string_view kMsgPiece = "Piece ";
constexpr std::string_view kMsgSlope = "f1 at start point =";
constexpr std::string_view kMsgCurvature = "f2 at start point =";
constexpr std::string_view kMsgToBreakpoint = "Distance to the next break point =  ";
constexpr std::string_view kMsgToStationary = "Distance to the stationary point =  ";
constexpr std::string_view kMsgFixed = "Variable fixed, index ";
constexpr std::string_view kMsgPoint = "Cauchy X[1:5] =  ";

// At most this many leading entries of the Cauchy point are printed.
constexpr int kPointShown = 5;

void print_point(CDVec gcp, int n, int verbosity) {
  if (verbosity < kPrintPoint) return;
  print::reals(kMsgPoint, gcp.data(), n < kPointShown ? n : kPointShown);
}

// The status a bounded variable takes at x: held at the bound it sits on when
// the steepest-descent direction -g(i) pushes it outwards (the lower bound is
// judged first), free otherwise, with zero gradient marked apart. A NaN
// distance or gradient leaves the variable free.
int refreshed_status(int nbd, double tl, double tu, double neg) {
  const bool atlower = nbd <= NBD_BOTH && tl <= 0;
  const bool atupper = nbd >= NBD_BOTH && tu <= 0;
  if (atlower) return neg <= 0 ? VSTAT_AT_LOWER : VSTAT_FREE;
  if (atupper) return neg >= 0 ? VSTAT_AT_UPPER : VSTAT_FREE;
  return std::fabs(neg) <= 0 ? VSTAT_FREE_ZEROGRAD : VSTAT_FREE;
}

// v(1..count) = 0.
void set_zero(DVec v, int count) {
  for (int i = 1; i <= count; ++i) v(i) = 0.0;
}

// The first sweep adds its movers to W'd this many at a time, while their
// rows are still in cache, one pass per group of pairs.
constexpr int kMoversPerFlush = 512;

// Adds movers(1..count), in increasing index, to the entries of pvec of one
// group of pairs: pvec(j) += y(i, pc) * d(i) and pvec(k + j) += s(i, pc) *
// d(i), d = cdir. Each entry keeps its order over the variables: they are
// ordered chains (kernels/chains.hpp), carried at the pool's width.
template <int G>
void add_movers(parallel::Level level, const PairStore& pairs, CIVec movers, int count, CDVec cdir,
                DVec pvec, const PairGroup& grp) {
  const int k = pairs.ncorr;
  // Chain 2t is pvec(j) with y, 2t + 1 pvec(k + j) with s, j = first_age + t.
  constexpr int kChains = 2 * G;
  std::array<const double*, kChains> cols;
  std::array<double, kChains> acc;
  for (int t = 0; t < G; ++t) {
    cols[2 * t] = pairs.ymat.at(1, grp.col[t]);
    cols[2 * t + 1] = pairs.smat.at(1, grp.col[t]);
    acc[2 * t] = pvec(grp.first_age + t);
    acc[2 * t + 1] = pvec(k + grp.first_age + t);
  }
  ordered_chains<kChains, false>(level, cols, movers, 1, count, WeightByVariable{cdir.data()}, acc);
  for (int t = 0; t < G; ++t) {
    pvec(grp.first_age + t) = acc[2 * t];
    pvec(k + grp.first_age + t) = acc[2 * t + 1];
  }
}

// Asks the memory system for everything passing variable v's breakpoint
// reads: its row of the pairs (one cache line per column) and its entries of
// the vectors. Only a hint: no value is read or written.
[[gnu::always_inline]] inline void prefetch_breakpoint_row(const BoxView& box, CDVec x, CDVec cdir,
                                                           CDVec gcp, CIVec varstat,
                                                           const PairStore& pairs, int v) {
  for (const auto [j, pc] : pairs.by_age()) {
    (void)j;
    __builtin_prefetch(pairs.ymat.at(v, pc));
    __builtin_prefetch(pairs.smat.at(v, pc));
  }
  __builtin_prefetch(box.l.at(v));
  __builtin_prefetch(box.u.at(v));
  __builtin_prefetch(x.at(v));
  __builtin_prefetch(cdir.at(v), 1);
  __builtin_prefetch(gcp.at(v), 1);
  __builtin_prefetch(varstat.at(v), 1);
}

// The variables that move, collected by the sweep and added to pvec = W'd a
// batch at a time, while their rows are still in cache.
class MoverBatch {
 public:
  MoverBatch(const PairStore& pairs, CDVec cdir, DVec pvec, parallel::Level level)
      : pairs_(pairs), cdir_(cdir), pvec_(pvec), level_(level), movers_(buf_, kMoversPerFlush) {}

  void add(int i) {
    movers_(++count_) = i;
    if (count_ == kMoversPerFlush) flush();
  }

  // One pass per group of pairs over the collected movers.
  void flush() {
    for (const PairGroup& grp : PairGroups(1, pairs_.ncorr, pairs_.ioldest, pairs_.m)) {
      with_group_size(grp.size, [&](auto size) {
        add_movers<decltype(size)::value>(level_, pairs_, movers_, count_, cdir_, pvec_, grp);
      });
    }
    count_ = 0;
  }

 private:
  const PairStore& pairs_;
  CDVec cdir_;
  DVec pvec_;
  parallel::Level level_;
  int buf_[kMoversPerFlush];
  IVec movers_;
  int count_ = 0;
};

// The sweep's work on variable i, as the sweep below does it: gcp(i) =
// x(i), its refreshed status, and cdir(i) = -g(i) where it moves (0 where it
// is held); for a mover then moving(neg) with neg = -g(i), and last
// listed(whole, brk) with its breakpoint brk, or whole when it moves along
// the whole path instead. (The sweep keeps its own loop: through this form
// it ran 7 to 10% slower.)
template <class Moving, class Listed>
[[gnu::always_inline]] inline void sweep_variable(const BoxView& box, CDVec x, CDVec g,
                                                  IVec varstat, DVec gcp, DVec cdir, int i,
                                                  Moving&& moving, Listed&& listed) {
  gcp(i) = x(i);
  const int nbd = box.nbd(i);
  const double gi = g(i);
  const double neg = -gi;
  const int status = varstat(i);
  const bool refresh = status != VSTAT_FIXED && status != VSTAT_UNBOUNDED;

  // Distances to the bounds, formed wherever the refresh or the breakpoint
  // reads them; a variable without bounds that skips the refresh never
  // reads l.
  double tl = 0.0;
  double tu = 0.0;
  if (nbd <= NBD_BOTH && (refresh || nbd != NBD_NONE)) tl = x(i) - box.l(i);
  if (nbd >= NBD_BOTH) tu = box.u(i) - x(i);

  if (refresh) varstat(i) = refreshed_status(nbd, tl, tu, neg);

  if (varstat(i) != VSTAT_FREE && varstat(i) != VSTAT_UNBOUNDED) {
    cdir(i) = 0.0;
    return;
  }

  cdir(i) = neg;
  moving(neg);

  // The breakpoint: tl / gi towards the lower bound (neg < 0), tu / neg
  // towards the upper one, both divisors |gi|, where that side has a bound.
  // The numerator is picked without a branch: the sign of the gradient
  // follows no pattern a predictor could learn. A breakpoint that is not a
  // number (x(i) or its bound is not a number) cannot be ordered against
  // the others: in the heap it would make the search pass other variables'
  // breakpoints out of order and leave the box. Such a variable moves along
  // the whole path instead, as one without a breakpoint does.
  const bool to_lower = (nbd == NBD_LOWER || nbd == NBD_BOTH) & (neg < 0);
  const bool to_upper = (nbd >= NBD_BOTH) & (neg > 0);
  const double brk = pick_if_less(neg, 0.0, tl, tu) / std::fabs(gi);
  listed(!(to_lower | to_upper) || std::isnan(brk), brk);
}

// What the sweep finds along the path.
struct Sweep {
  int nbrk = 0;         // breakpoints brkpt(1..nbrk) of the variables brkvar(1..nbrk)
  int nfirst = 0;       // brkvar(nfirst..n): the variables that move along the whole path
  int ileast = 0;       // the least breakpoint's position (the lowest among equal ones)
  bool bounded = true;  // nothing moves beyond the last breakpoint
  double f1 = 0.0;      // the slope -d'd at the start of the path
};

// The sweep over the variables: refreshes the statuses, forms the direction
// d = cdir (the projected steepest descent) with its products pvec = W'd and
// the slope, collects the breakpoints, and starts the Cauchy point at x.
Sweep sweep(const BoxView& box, CDVec x, CDVec g, IVec varstat, DVec gcp, const PairStore& pairs,
            const CauchyWork& work, parallel::Level level) {
  const int n = box.n;
  const int k = pairs.ncorr;
  const DVec brkpt = work.brkpt;
  const IVec brkvar = work.brkvar;
  const DVec cdir = work.cdir;
  Sweep sw;
  sw.nfirst = n + 1;
  double least = 0.0;  // brkpt(ileast)
  set_zero(work.pvec, 2 * k);
  MoverBatch movers(pairs, cdir, work.pvec, level);

  for (int i = 1; i <= n; ++i) {
    gcp(i) = x(i);
    const int nbd = box.nbd(i);
    const double gi = g(i);
    const double neg = -gi;
    const int status = varstat(i);
    const bool refresh = status != VSTAT_FIXED && status != VSTAT_UNBOUNDED;

    // Distances to the bounds, formed wherever the refresh or the breakpoint
    // reads them; a variable without bounds that skips the refresh never
    // reads l.
    double tl = 0.0;
    double tu = 0.0;
    if (nbd <= NBD_BOTH && (refresh || nbd != NBD_NONE)) tl = x(i) - box.l(i);
    if (nbd >= NBD_BOTH) tu = box.u(i) - x(i);

    if (refresh) varstat(i) = refreshed_status(nbd, tl, tu, neg);

    if (varstat(i) != VSTAT_FREE && varstat(i) != VSTAT_UNBOUNDED) {
      cdir(i) = 0.0;
      continue;
    }

    cdir(i) = neg;
    sw.f1 = sw.f1 - neg * neg;
    movers.add(i);

    // The breakpoint: tl / gi towards the lower bound (neg < 0), tu / neg
    // towards the upper one, both divisors |gi|, where that side has a bound.
    // The numerator is picked without a branch: the sign of the gradient
    // follows no pattern a predictor could learn. A breakpoint that is not a
    // number (x(i) or its bound is not a number) cannot be ordered against
    // the others: in the heap it would make the search pass other variables'
    // breakpoints out of order and leave the box. Such a variable moves along
    // the whole path instead, as one without a breakpoint does.
    const bool to_lower = (nbd == NBD_LOWER || nbd == NBD_BOTH) & (neg < 0);
    const bool to_upper = (nbd >= NBD_BOTH) & (neg > 0);
    const double brk = pick_if_less(neg, 0.0, tl, tu) / std::fabs(gi);
    if (!(to_lower | to_upper) || std::isnan(brk)) {
      sw.nfirst = sw.nfirst - 1;
      brkvar(sw.nfirst) = i;
      if (std::fabs(neg) > 0) sw.bounded = false;
      continue;
    }
    sw.nbrk = sw.nbrk + 1;
    brkvar(sw.nbrk) = i;
    brkpt(sw.nbrk) = brk;
    // Strictly less: among equal smallest breakpoints the lowest index wins.
    if (sw.nbrk == 1 || brk < least) {
      least = brk;
      sw.ileast = sw.nbrk;
    }
  }
  movers.flush();

  // The S half of pvec carries the factor theta of W = [Y, theta*S].
  if (pairs.theta != 1.0) level1::scal(k, pairs.theta, work.pvec.at(k + 1));
  return sw;
}

// The variables that move along the path (by their refreshed status), for
// the split sweep's chains.
struct Movers {
  static constexpr bool kAll = false;
  CIVec varstat;
  bool operator()(int i) const { return varstat(i) == VSTAT_FREE || varstat(i) == VSTAT_UNBOUNDED; }
};

// The split sweep's first pass over variable i: sweep_variable, with a
// mover's breakpoint (NaN for one that moves along the whole path, as no
// breakpoint in the list is NaN) parked in gcp(i) until the second pass
// lists it and sets gcp(i) = x(i). Counts the movers with and without a
// breakpoint.
struct RangeCounts {
  int breakpoints = 0;
  int whole = 0;
};

[[gnu::always_inline]] inline void sweep_entry(const BoxView& box, CDVec x, CDVec g, IVec varstat,
                                               DVec gcp, DVec cdir, int i, RangeCounts& counts) {
  sweep_variable(
      box, x, g, varstat, gcp, cdir, i, [](double) {},
      [&](bool whole, double brk) {
        gcp(i) = whole ? std::numeric_limits<double>::quiet_NaN() : brk;
        if (whole) {
          ++counts.whole;
        } else {
          ++counts.breakpoints;
        }
      });
}

// sweep_entry on variables first..last.
RangeCounts sweep_entries(const BoxView& box, CDVec x, CDVec g, IVec varstat, DVec gcp, DVec cdir,
                          int first, int last) {
  RangeCounts counts;
  for (int i = first; i <= last; ++i) sweep_entry(box, x, g, varstat, gcp, cdir, i, counts);
  return counts;
}

template <int W>
struct SweepLanes;
template <>
struct SweepLanes<4> {
  using Wide = double __attribute__((vector_size(4 * sizeof(double))));
  using Mask = long __attribute__((vector_size(4 * sizeof(long))));
  using Ints = int __attribute__((vector_size(4 * sizeof(int))));
};
template <>
struct SweepLanes<8> {
  using Wide = double __attribute__((vector_size(8 * sizeof(double))));
  using Mask = long __attribute__((vector_size(8 * sizeof(long))));
  using Ints = int __attribute__((vector_size(8 * sizeof(int))));
};

// Whether any lane of a lane mask is set.
template <class Ints>
[[gnu::always_inline]] inline bool any_lane(const Ints& m) {
  int set = 0;
  for (unsigned lane = 0; lane < sizeof(Ints) / sizeof(int); ++lane) set |= m[lane];
  return set != 0;
}

// sweep_entry on W variables at a time, every choice a select by mask (all
// ones or all zeros per lane, applied in bitwise operations, so the chosen
// bits pass unchanged): each lane goes through the scalar loop's operations
// (two subtractions, a sign change and a division, each rounded once) and
// takes its choices. A distance the scalar loop does not form is computed
// here too and then not chosen; the statuses of lanes that keep theirs are
// stored back as they were read. Statuses and bound types are compared in
// 32-bit lanes, doubles in 64-bit ones.
template <int W>
[[gnu::always_inline]] inline RangeCounts sweep_entries_wide_body(const BoxView& box, CDVec x,
                                                                  CDVec g, IVec varstat, DVec gcp,
                                                                  DVec cdir, int first, int last) {
  using Wide = typename SweepLanes<W>::Wide;
  using Mask = typename SweepLanes<W>::Mask;
  using Ints = typename SweepLanes<W>::Ints;
  // The codes as plain ints, for lanes of ints.
  constexpr int kNbdBoth = NBD_BOTH;
  constexpr int kNbdLower = NBD_LOWER;
  constexpr int kNbdNone = NBD_NONE;
  constexpr int kVstatAtLower = VSTAT_AT_LOWER;
  constexpr int kVstatAtUpper = VSTAT_AT_UPPER;
  constexpr int kVstatFixed = VSTAT_FIXED;
  constexpr int kVstatFree = VSTAT_FREE;
  constexpr int kVstatFreeZerograd = VSTAT_FREE_ZEROGRAD;
  constexpr int kVstatUnbounded = VSTAT_UNBOUNDED;
  const Wide zero = Wide{} + 0.0;
  const Mask whole = (Mask)(zero + std::numeric_limits<double>::quiet_NaN());
  const Mask sign = (Mask)(-zero);  // -0.0: the sign bit alone
  Mask listed_count = Mask{};       // minus the lanes' counts
  Mask whole_count = Mask{};
  int i = first;
  for (; i + W - 1 <= last; i += W) {
    Wide xi, li, ui, gi;
    Ints nbd, status;
    std::memcpy(&xi, x.at(i), sizeof xi);
    std::memcpy(&gi, g.at(i), sizeof gi);
    std::memcpy(&nbd, box.nbd.at(i), sizeof nbd);
    std::memcpy(&status, varstat.at(i), sizeof status);
    const Wide neg = -gi;
    const Ints refresh = (status != kVstatFixed) & (status != kVstatUnbounded);
    const Ints lower_side = nbd <= kNbdBoth;
    const Ints upper_side = nbd >= kNbdBoth;
    const Ints reads_l = lower_side & (refresh | (nbd != kNbdNone));
    const Mask forms_tl = __builtin_convertvector(reads_l, Mask);
    const Mask forms_tu = __builtin_convertvector(upper_side, Mask);
    // A side is loaded only for a block where some variable reads it, as the
    // sequential sweep reads it: a caller whose problem has no bound on a
    // side may pass a short array for it.
    li = zero;
    ui = zero;
    if (any_lane(reads_l)) std::memcpy(&li, box.l.at(i), sizeof li);
    if (any_lane(upper_side)) std::memcpy(&ui, box.u.at(i), sizeof ui);
    const Mask tl = (Mask)(xi - li) & forms_tl;  // +0.0 where not formed
    const Mask tu = (Mask)(ui - xi) & forms_tu;
    // refreshed_status, lane by lane; |neg| <= 0 is neg == 0.
    const Ints atlower = lower_side & __builtin_convertvector((Wide)tl <= 0, Ints);
    const Ints atupper = upper_side & __builtin_convertvector((Wide)tu <= 0, Ints);
    const Ints neg_le0 = __builtin_convertvector(neg <= 0, Ints);
    const Ints neg_ge0 = __builtin_convertvector(neg >= 0, Ints);
    const Ints neg_eq0 = __builtin_convertvector(neg == 0, Ints);
    const Ints free_code = Ints{} + kVstatFree;
    const Ints lower_code = ((Ints{} + kVstatAtLower) & neg_le0) | (free_code & ~neg_le0);
    const Ints upper_code = ((Ints{} + kVstatAtUpper) & neg_ge0) | (free_code & ~neg_ge0);
    const Ints other = ((Ints{} + kVstatFreeZerograd) & neg_eq0) | (free_code & ~neg_eq0);
    const Ints beyond_lower = (upper_code & atupper) | (other & ~atupper);
    const Ints refreshed = (lower_code & atlower) | (beyond_lower & ~atlower);
    const Ints now = (refreshed & refresh) | (status & ~refresh);
    std::memcpy(varstat.at(i), &now, sizeof now);
    const Mask moves =
        __builtin_convertvector((now == kVstatFree) | (now == kVstatUnbounded), Mask);
    const Wide direction = (Wide)((Mask)neg & moves);  // +0.0 where held
    std::memcpy(cdir.at(i), &direction, sizeof direction);
    const Mask towards_lower = neg < 0;
    const Mask to_lower =
        __builtin_convertvector((nbd == kNbdLower) | (nbd == kNbdBoth), Mask) & towards_lower;
    const Mask to_upper = forms_tu & (neg > 0);
    const Wide magnitude = (Wide)((Mask)gi & ~sign);
    const Wide brk = (Wide)((tl & towards_lower) | (tu & ~towards_lower)) / magnitude;
    const Mask has_breakpoint = (to_lower | to_upper) & (brk == brk);
    const Mask listed = ((Mask)brk & has_breakpoint) | (whole & ~has_breakpoint);
    const Mask parked = (listed & moves) | ((Mask)xi & ~moves);
    std::memcpy(gcp.at(i), &parked, sizeof parked);
    listed_count += moves & has_breakpoint;
    whole_count += moves & ~has_breakpoint;
  }
  RangeCounts counts;
  for (int lane = 0; lane < W; ++lane) {
    counts.breakpoints -= static_cast<int>(listed_count[lane]);
    counts.whole -= static_cast<int>(whole_count[lane]);
  }
  // The ragged end in this function's own instructions: no call into
  // baseline code with the wide registers' upper halves in use.
  for (; i <= last; ++i) sweep_entry(box, x, g, varstat, gcp, cdir, i, counts);
  return counts;
}

KESTRIN_TARGET_AVX2 RangeCounts sweep_entries_avx2(const BoxView& box, CDVec x, CDVec g,
                                                   IVec varstat, DVec gcp, DVec cdir, int first,
                                                   int last) {
  return sweep_entries_wide_body<4>(box, x, g, varstat, gcp, cdir, first, last);
}

KESTRIN_TARGET_AVX512 RangeCounts sweep_entries_avx512(const BoxView& box, CDVec x, CDVec g,
                                                       IVec varstat, DVec gcp, DVec cdir, int first,
                                                       int last) {
  return sweep_entries_wide_body<8>(box, x, g, varstat, gcp, cdir, first, last);
}

// sweep_entries at the pool's vector width.
RangeCounts sweep_entries_at(parallel::Level level, const BoxView& box, CDVec x, CDVec g,
                             IVec varstat, DVec gcp, DVec cdir, int first, int last) {
  switch (level) {
    case parallel::Level::kAvx512:
      return sweep_entries_avx512(box, x, g, varstat, gcp, cdir, first, last);
    case parallel::Level::kAvx2:
      return sweep_entries_avx2(box, x, g, varstat, gcp, cdir, first, last);
    case parallel::Level::kBaseline:
      break;
  }
  return sweep_entries(box, x, g, varstat, gcp, cdir, first, last);
}

// What the second pass of the split sweep finds in one range.
struct RangeLists {
  double least = 0.0;  // brkpt(ileast)
  int ileast = 0;      // 0: no breakpoint in the range
  bool bounded = true;
};

// The split sweep's second pass over variables first..last: each mover's
// breakpoint taken from gcp (which goes back to x) into the lists, from
// position nbrk + 1 on for those with a breakpoint and from position nfirst
// - 1 down for the others, in increasing index, as the sweep lists them.
RangeLists list_range(CDVec x, CDVec g, CIVec varstat, DVec gcp, DVec brkpt, IVec brkvar, int first,
                      int last, int nbrk, int nfirst) {
  RangeLists lists;
  for (int i = first; i <= last; ++i) {
    if (varstat(i) != VSTAT_FREE && varstat(i) != VSTAT_UNBOUNDED) continue;
    const double brk = gcp(i);
    gcp(i) = x(i);
    if (std::isnan(brk)) {
      nfirst = nfirst - 1;
      brkvar(nfirst) = i;
      if (std::fabs(g(i)) > 0) lists.bounded = false;
      continue;
    }
    nbrk = nbrk + 1;
    brkvar(nbrk) = i;
    brkpt(nbrk) = brk;
    if (lists.ileast == 0 || brk < lists.least) {
      lists.least = brk;
      lists.ileast = nbrk;
    }
  }
  return lists;
}

// The sweep split among a pool's threads, with the sequential sweep's
// results bit for bit. First, over fixed ranges of the variables, at the
// pool's vector width, the elementwise work: statuses, cdir, gcp = x, each
// mover's breakpoint parked in gcp, and each range's counts of movers with
// and without one. Then whole ordered chains, each owned by one thread: the
// slope f1 over the movers in increasing index, and pvec's chains over the
// movers in increasing index (as the batches add them), a slice of them per
// thread. Last, over the same ranges, the lists: each range writes its part
// where the parts of the ranges before it end (the counts say where), so
// that they concatenate in range order to the sweep's lists; the least
// breakpoint and the bounded flag are reduced in range order.
Sweep sweep_split(const BoxView& box, CDVec x, CDVec g, IVec varstat, DVec gcp,
                  const PairStore& pairs, const CauchyWork& work, parallel::Pool* pool, int parts) {
  const int n = box.n;
  const int k = pairs.ncorr;
  const DVec brkpt = work.brkpt;
  const IVec brkvar = work.brkvar;
  const DVec cdir = work.cdir;

  const parallel::Level level = parallel::level_of(pool);
  parallel::PerRange<RangeCounts> counts[parallel::kMaxThreads];
  parallel::for_ranges(pool, n, parts, [&](int r, parallel::Range range) {
    counts[r].value =
        sweep_entries_at(level, box, x, g, varstat, gcp, cdir, range.first, range.last);
  });

  Sweep sw;
  sw.nfirst = n + 1;
  const auto moves = [&](int i) {
    return varstat(i) == VSTAT_FREE || varstat(i) == VSTAT_UNBOUNDED;
  };
  // Unit 0 forms the slope f1; the other units share pvec's 2k chains over
  // the movers in increasing index, pvec(j) with y and pvec(k + j) with s of
  // the pair of age j, each its contiguous slice of them in one walk
  // (kernels/chains.hpp). A unit per thread.
  const int nchains = 2 * k;
  const int units = k == 0 ? 1 : (parts < nchains + 1 ? parts : nchains + 1);
  const auto column = [&](int e) {
    const CDMat a = e < k ? pairs.ymat : pairs.smat;
    return a.at(1, column_of_age(pairs.ioldest, e < k ? e + 1 : e - k + 1, pairs.m));
  };
  auto chains = [&](int unit) {
    if (unit == 0) {
      for (int i = 1; i <= n; ++i) {
        if (!moves(i)) continue;
        // The slope's term as the sweep writes it, from g (cdir(i) holds
        // -g(i)), so that even a NaN keeps the sign the sweep gives it.
        const double neg = -g(i);
        sw.f1 = sw.f1 - neg * neg;
      }
      return;
    }
    const int slice = (nchains + units - 2) / (units - 1);
    const int lo = (unit - 1) * slice;
    const int count = std::min(slice, nchains - lo);
    if (count <= 0) return;
    // Chain e is pvec(e + 1).
    ordered_chains_n<false>(
        level, [&](int e) { return column(lo + e); }, count, CIVec{}, 1, n,
        WeightByVariable{cdir.data()}, work.pvec.at(lo + 1), Movers{varstat});
  };
  pool->run(units, chains);

  // The lists, each range's part where the ranges before it end, and the
  // least breakpoint, the lowest position among equal ones.
  int starts[parallel::kMaxThreads][2] = {};
  for (int r = 0; r < parts; ++r) {
    starts[r][0] = sw.nbrk;
    starts[r][1] = sw.nfirst;
    sw.nbrk = sw.nbrk + counts[r].value.breakpoints;
    sw.nfirst = sw.nfirst - counts[r].value.whole;
  }
  parallel::PerRange<RangeLists> lists[parallel::kMaxThreads];
  parallel::for_ranges(pool, n, parts, [&](int r, parallel::Range range) {
    lists[r].value = list_range(x, g, varstat, gcp, brkpt, brkvar, range.first, range.last,
                                starts[r][0], starts[r][1]);
  });
  double least = 0.0;
  for (int r = 0; r < parts; ++r) {
    const RangeLists& part = lists[r].value;
    sw.bounded = sw.bounded && part.bounded;
    if (part.ileast != 0 && (sw.ileast == 0 || part.least < least)) {
      least = part.least;
      sw.ileast = part.ileast;
    }
  }

  if (pairs.theta != 1.0) level1::scal(k, pairs.theta, work.pvec.at(k + 1));
  return sw;
}

// A search expected to pass few breakpoints after the least one (the
// previous search's segment count is the expectation) takes them from an
// ordered selection of the least instead of a heap: of eight times as many
// as expected, at least kFewLeast and at most kFewMost (a search expected to
// pass more than kFewMost builds the heap). Only over a list many times
// longer does one pass and a small sort cost less than the heap's build.
constexpr int kFewLeast = 128;
constexpr int kFewMost = 512;
constexpr int kFewMargin = 8;
constexpr int kFewListFactor = 16;
// The selection collects candidates below its bound in a buffer of twice
// the number it keeps, and cuts it back when it is full.
constexpr int kFewCapacity = 2 * kFewMost;

// How many least breakpoints a search that expects to pass `expected` of
// nbrk is given in order, 0 for the heap.
int few_to_select(int expected, int nbrk) {
  if (expected > kFewMost) return 0;
  const int wanted = expected * kFewMargin;
  const int keep = wanted < kFewLeast ? kFewLeast : (wanted > kFewMost ? kFewMost : wanted);
  return nbrk / kFewListFactor > keep ? keep : 0;
}

// The breakpoints handed out least first. The least is known from the sweep.
// The others, when a second one is asked for, come from a heap over the
// rest, or, when few are expected to be passed, from the few least of them
// selected in one pass and sorted. The heap hands out equal breakpoints in
// an order of its own making; the selection hands out only breakpoints whose
// place in the order is fixed by their values: before it hands out one that
// equals the next, or its last one while others are left, it gives way to
// the heap, built as it would have been and brought to the same point, so
// that every breakpoint comes out as the heap alone would give it. Only what
// is left in brkpt and brkvar differs.
class BreakpointQueue {
 public:
  // keep: how many of the least to select (0: the heap from the start).
  BreakpointQueue(DVec brkpt, IVec brkvar, int nbrk, int ileast, int keep)
      : brkpt_(brkpt),
        brkvar_(brkvar),
        nbrk_(nbrk),
        ileast_(ileast),
        left_(nbrk),
        keep_(keep),
        mode_(keep > 0 ? Mode::kFew : Mode::kHeap) {}

  bool empty() const { return left_ == 0; }

  struct Next {
    double t;      // the breakpoint
    int var;       // its variable
    int upcoming;  // the variable of the one after it, once the queue knows it (else 0)
  };

  // Takes out the least breakpoint left.
  Next next() {
    if (left_ == nbrk_) {
      --left_;
      return Next{brkpt_(ileast_), brkvar_(ileast_), 0};
    }
    if (mode_ == Mode::kFew) {
      if (left_ == nbrk_ - 1) select_few();
      const int q = nbrk_ - 1 - left_;  // handed out from the selection so far
      const bool tie = q + 1 < nfew_ && few_[q].t == few_[q + 1].t;
      const bool last_of_more = q + 1 == nfew_ && nfew_ < nbrk_ - 1;
      if (!tie && !last_of_more) {
        --left_;
        return Next{few_[q].t, few_[q].var, q + 1 < nfew_ ? few_[q + 1].var : 0};
      }
      // The heap as the first call would have built it, with the q
      // breakpoints already handed out taken out again.
      mode_ = Mode::kHeap;
      const int resume = left_;
      left_ = nbrk_ - 1;
      while (left_ > resume) (void)from_heap();
    }
    return from_heap();
  }

 private:
  enum class Mode { kFew, kHeap };

  struct Entry {
    double t;
    int var;
  };

  Next from_heap() {
    if (left_ == nbrk_ - 1) {
      // The first one leaves its place to the last entry; the heap is built
      // over the rest.
      if (ileast_ != nbrk_) {
        brkpt_(ileast_) = brkpt_(nbrk_);
        brkvar_(ileast_) = brkvar_(nbrk_);
      }
      heap_remove_least(left_, brkpt_, brkvar_, HEAP_UNORDERED);
    } else {
      heap_remove_least(left_, brkpt_, brkvar_, HEAP_ORDERED);
    }
    // The heap's root, when one is left, is the next one's variable.
    const Next next{brkpt_(left_), brkvar_(left_), left_ >= 2 ? brkvar_(1) : 0};
    --left_;
    return next;
  }

  // few_(0 .. nfew_-1): the least breakpoints but the first, in increasing
  // order; every one not among them is at least as large as the last. The
  // lists are only read.
  void select_few() {
    double bound = std::numeric_limits<double>::infinity();
    int count = 0;
    const auto scan = [&](int from, int to) {
      for (int i = from; i <= to; ++i) {
        const double t = brkpt_(i);
        if (!(t < bound)) continue;
        few_[count++] = Entry{t, brkvar_(i)};
        if (count == 2 * keep_) {
          std::nth_element(few_.begin(), few_.begin() + (keep_ - 1), few_.begin() + count,
                           [](const Entry& a, const Entry& b) { return a.t < b.t; });
          count = keep_;
          bound = few_[keep_ - 1].t;
        }
      }
    };
    scan(1, ileast_ - 1);
    scan(ileast_ + 1, nbrk_);
    if (count > keep_) {
      std::nth_element(few_.begin(), few_.begin() + (keep_ - 1), few_.begin() + count,
                       [](const Entry& a, const Entry& b) { return a.t < b.t; });
      count = keep_;
    }
    std::sort(few_.begin(), few_.begin() + count,
              [](const Entry& a, const Entry& b) { return a.t < b.t; });
    nfew_ = count;
  }

  DVec brkpt_;
  IVec brkvar_;
  int nbrk_;
  int ileast_;
  int left_;
  int keep_;
  Mode mode_;
  int nfew_ = 0;
  std::array<Entry, kFewCapacity> few_;
};

// The quadratic model along the path on the current segment, a function of
// the distance t from the segment's start: slope f1, curvature f2, and dtstar,
// the distance to its minimizer.
struct PathModel {
  double f1 = 0.0;
  double f2 = 0.0;
  double f2start = 0.0;  // f2 on the first segment
  double dtstar = 0.0;
};

void print_segment(int npiece, const PathModel& model) {
  print::integer(kMsgPiece, npiece);
  print::real(kMsgSlope, model.f1);
  print::real(kMsgCurvature, model.f2);
}

// The model on the first segment: f2 = -theta*f1 - p'Mp with p = W'd. False
// when the middle-matrix product fails (its status in ierr).
bool first_segment(const PairStore& pairs, const CauchyWork& work, double f1, PathModel& model,
                   int& ierr) {
  const int k2 = 2 * pairs.ncorr;
  model.f1 = f1;
  model.f2 = -pairs.theta * f1;
  model.f2start = model.f2;
  if (pairs.ncorr > 0) {
    middle_product(pairs.sty, pairs.tfac, pairs.ncorr, work.pvec.segment(1, k2),
                   work.mvec.segment(1, k2), ierr);
    if (ierr != 0) return false;
    model.f2 = model.f2start - level1::dot(k2, work.mvec.data(), work.pvec.data());
  }
  model.dtstar = -model.f1 / model.f2;
  return true;
}

// The direction's entry of variable v before it stops (d_v) and the
// distance z_v = bound - x(v) it has moved.
struct Stopped {
  double d;
  double z;
};

// Variable v stops exactly at the bound its direction reaches.
Stopped stop_at_bound(const BoxView& box, CDVec x, int v, DVec cdir, DVec gcp, IVec varstat) {
  const double dv = cdir(v);
  cdir(v) = 0.0;
  const bool upper = dv > 0;
  const double bound = upper ? box.u(v) : box.l(v);
  gcp(v) = bound;
  varstat(v) = upper ? VSTAT_AT_UPPER : VSTAT_AT_LOWER;
  return Stopped{dv, bound - x(v)};
}

// The model on the segment past the breakpoint where variable v stopped, dt
// beyond the previous one; w is v's row of W, c = W'(gcp - x) so far and p
// = W'd:
//   f1 <- f1 + dt*f2 + d_v^2 - theta*d_v*z_v + d_v*w'Mc,
//   f2 <- f2 - theta*d_v^2 + 2*d_v*w'Mp - d_v^2*w'Mw,
// with c += dt*p first and p -= d_v*w after; the curvature is then kept
// above a small multiple of its first value. False when the middle-matrix
// product fails (its status in ierr).
bool next_segment(const PairStore& pairs, const CauchyWork& work, int v, const Stopped& stop,
                  double dt, double macheps, PathModel& model, int& ierr) {
  const int k = pairs.ncorr;
  const int k2 = 2 * k;
  const double theta = pairs.theta;
  const double dv = stop.d;
  const double dv2 = dv * dv;
  model.f1 = ((model.f1 + dt * model.f2) + dv2) - (theta * dv) * stop.z;
  model.f2 = model.f2 - theta * dv2;

  if (k > 0) {
    const DVec pvec = work.pvec;
    const DVec cvec = work.cvec;
    const DVec wrow = work.wrow;
    const DVec mvec = work.mvec;
    level1::axpy(k2, dt, pvec.data(), cvec.data());
    for (const auto [j, pc] : pairs.by_age()) {
      wrow(j) = pairs.ymat(v, pc);
      wrow(k + j) = theta * pairs.smat(v, pc);
    }
    middle_product(pairs.sty, pairs.tfac, k, wrow.segment(1, k2), mvec.segment(1, k2), ierr);
    if (ierr != 0) return false;
    const double wmc = level1::dot(k2, cvec.data(), mvec.data());
    const double wmp = level1::dot(k2, pvec.data(), mvec.data());
    const double wmw = level1::dot(k2, wrow.data(), mvec.data());
    for (int i = 1; i <= k2; ++i) pvec(i) = pvec(i) - dv * wrow(i);
    model.f1 = model.f1 + dv * wmc;
    model.f2 = (model.f2 + 2.0 * dv * wmp) - dv2 * wmw;
  }

  // The larger of f2 and macheps * f2start, where a NaN operand is passed
  // over.
  const double f2min = macheps * model.f2start;
  if (!(model.f2 > f2min) && !std::isnan(f2min)) model.f2 = f2min;
  return true;
}

// The path ends t into its last segment: cvec = W'(gcp - x) for the reduced
// gradient, c + t*p.
void end_path(const PairStore& pairs, const CauchyWork& work, double t, CDVec gcp, int verbosity) {
  const int k2 = 2 * pairs.ncorr;
  for (int i = 1; i <= k2; ++i) work.cvec(i) = work.cvec(i) + t * work.pvec(i);
  print_point(gcp, gcp.size(), verbosity);
  if (verbosity >= kPrintTrace) print::label(kMsgExit);
}

}  // namespace

void cauchy_point(const BoxView& box, CDVec x, CDVec g, IVec varstat, DVec gcp,
                  const PairStore& pairs, const CauchyWork& work, int& npiece, int verbosity,
                  double subgnorm, int& ierr, double macheps, parallel::Pool* pool) {
  const int n = box.n;
  const int k = pairs.ncorr;
  const DVec cdir = work.cdir;

  // At a stationary point of the box-constrained problem the path is the
  // single point x. A NaN subgnorm goes on with the search.
  if (subgnorm <= 0) {
    if (verbosity >= kPrintZeroGradient) print::label(kMsgZeroGradient);
    level1::copy(n, x.data(), gcp.data());
    return;
  }
  if (verbosity >= kPrintTrace) print::label(kMsgEntered);
  // The previous search's segment count: how many breakpoints this one is
  // expected to pass.
  const int expected_pieces = npiece;

  const int parts = parallel::part_count(pool, n);
  const Sweep sw = parts > 1
                       ? sweep_split(box, x, g, varstat, gcp, pairs, work, pool, parts)
                       : sweep(box, x, g, varstat, gcp, pairs, work, parallel::level_of(pool));
  // Every variable is held: the path is the single point x.
  if (sw.nbrk == 0 && sw.nfirst == n + 1) {
    print_point(gcp, n, verbosity);
    return;
  }

  set_zero(work.cvec, 2 * k);
  PathModel model;
  if (!first_segment(pairs, work, sw.f1, model, ierr)) return;
  npiece = 1;
  if (verbosity >= kPrintTrace) print::integer(kMsgBreakpoints, sw.nbrk);

  // Pass the breakpoints in increasing order until a segment holds the
  // minimizer of its model. tsum: the path's length up to the current
  // segment.
  double tsum = 0.0;
  double tprev = 0.0;
  BreakpointQueue queue(work.brkpt, work.brkvar, sw.nbrk, sw.ileast,
                        few_to_select(expected_pieces, sw.nbrk));
  while (!queue.empty()) {
    const BreakpointQueue::Next brk = queue.next();
    // Start fetching what passing the next breakpoint reads while this one
    // is processed.
    if (brk.upcoming != 0) {
      prefetch_breakpoint_row(box, x, cdir, gcp, varstat, pairs, brk.upcoming);
    }

    // A NaN length counts as a nonempty segment; a NaN in the test passes
    // the breakpoint.
    const double dt = brk.t - tprev;
    if (dt != 0.0 && verbosity >= kPrintSegments) {
      print_segment(npiece, model);
      print::real(kMsgToBreakpoint, dt);
      print::real(kMsgToStationary, model.dtstar);
    }
    if (model.dtstar < dt) break;

    tsum = tsum + dt;
    const Stopped stop = stop_at_bound(box, x, brk.var, cdir, gcp, varstat);
    if (verbosity >= kPrintSegments) print::integer(kMsgFixed, brk.var);

    if (queue.empty() && sw.nbrk == n) {
      // Every variable sits at its bound: the path ends at this breakpoint,
      // and nothing is left to move.
      end_path(pairs, work, dt, gcp, verbosity);
      return;
    }

    npiece = npiece + 1;
    if (!next_segment(pairs, work, brk.var, stop, dt, macheps, model, ierr)) return;
    if (queue.empty() && sw.bounded) {
      // Nothing moves beyond the last breakpoint.
      model = PathModel{0.0, 0.0, model.f2start, 0.0};
    } else {
      model.dtstar = -model.f1 / model.f2;
    }
    tprev = brk.t;
  }

  // The final move: to the minimizer on the current segment, in one move of
  // the whole point, which leaves the stopped variables (cdir = 0) exactly at
  // their bounds.
  if (verbosity >= kPrintTrace) {
    print_segment(npiece, model);
    print::real(kMsgToStationary, model.dtstar);
  }
  if (model.dtstar <= 0) model.dtstar = 0.0;
  tsum = tsum + model.dtstar;
  parallel::for_ranges(pool, n, parts, [&](int, parallel::Range r) {
    level1::axpy(r.last - r.first + 1, tsum, cdir.at(r.first), gcp.at(r.first));
  });
  end_path(pairs, work, model.dtstar, gcp, verbosity);
}

void cauchy_search(const BoxView& box, CDVec x, CDVec g, IVec varstat, DVec gcp,
                   const PairStore& pairs, const CauchyWork& work, int& npiece, int verbosity,
                   double subgnorm, int& ierr, double macheps, parallel::Pool* pool) {
  set_zero(work.cvec, work.cvec.size());
  cauchy_point(box, x, g, varstat, gcp, pairs, work, npiece, verbosity, subgnorm, ierr, macheps,
               pool);
}

}  // namespace kestrin

extern "C" void cauchy_(const int* n, const double* x, const double* l, const double* u,
                        const int* nbd, const double* g, int* brkvar, int* varstat, double* brkpt,
                        double* cdir, double* gcp, const int* m, const double* ymat,
                        const double* smat, const double* sty, const double* tfac,
                        const double* theta, const int* ncorr, const int* ioldest, double* pvec,
                        double* cvec, double* wrow, double* mvec, int* npiece, const int* verbosity,
                        const double* subgnorm, int* ierr, const double* macheps) {
  using namespace kestrin;
  const int nv = *n;
  const int m2 = 2 * *m;
  const BoxView box = BoxView::from_abi(nv, l, u, nbd);
  const PairStore pairs =
      PairStore::from_abi(nv, *m, smat, ymat, sty, tfac, *theta, *ncorr, *ioldest);
  const CauchyWork work{IVec(brkvar, nv), DVec(brkpt, nv), DVec(cdir, nv), DVec(pvec, m2),
                        DVec(cvec, m2),   DVec(wrow, m2),  DVec(mvec, m2)};
  cauchy_point(box, CDVec(x, nv), CDVec(g, nv), IVec(varstat, nv), DVec(gcp, nv), pairs, work,
               *npiece, *verbosity, *subgnorm, *ierr, *macheps, nullptr);
}
