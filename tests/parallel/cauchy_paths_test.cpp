// The Cauchy search's fast forms against its plain one, bit for bit: the
// sweep split among a pool's threads at every vector width (its wide forms
// on every length, ragged ends included, and on every status, bound type and
// special value), and the breakpoints taken from an ordered selection of the
// few least against the heap, with ties and with more breakpoints passed
// than the selection holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/box.hpp"
#include "base/codes.hpp"
#include "cauchy/cauchy.hpp"
#include "lmatrix/pairs.hpp"
#include "parallel/pool.hpp"

namespace kestrin {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A deterministic stream of bits.
struct Bits {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  int below(int k) { return static_cast<int>(next() % static_cast<std::uint64_t>(k)); }
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
};

enum class Breaks {
  kMixed,     // every bound type and status, special values in x, l, u and g
  kDistinct,  // all boxed and free, breakpoints apart from each other
  kTied,      // all boxed and free, breakpoints on a coarse grid: many equal
  kFar,       // all boxed and free, breakpoints apart, few of them passed
};

// One Cauchy search's inputs and the arrays it writes, these starting from
// the same garbage for every run.
struct Search {
  int n = 0, m = 2, ncorr = 0;
  std::vector<double> x, l, u, g, ymat, smat, sty, tfac;
  std::vector<int> nbd, varstat;
  std::vector<int> brkvar;
  std::vector<double> brkpt, cdir, gcp, wbuf;
  int npiece = 0, ierr = 0;

  Search(int size, Breaks kind, std::uint64_t seed, bool pairs) : n(size) {
    Bits r{seed};
    const auto nn = static_cast<std::size_t>(n);
    x.resize(nn);
    l.resize(nn);
    u.resize(nn);
    g.resize(nn);
    nbd.resize(nn);
    varstat.resize(nn);
    const double specials[] = {0.0, -0.0, kNaN, kInf, -kInf, 1e-300, -1e-300, 1.0, -1.0, 3.0};
    const int statuses[] = {VSTAT_FREE,     VSTAT_UNBOUNDED, VSTAT_AT_LOWER,
                            VSTAT_AT_UPPER, VSTAT_FIXED,     VSTAT_FREE_ZEROGRAD};
    for (std::size_t i = 0; i < nn; ++i) {
      if (kind == Breaks::kMixed) {
        nbd[i] = r.below(4);
        x[i] = r.below(4) == 0 ? specials[r.below(10)] : r.unit() * 4 - 2;
        // At a bound, near one, beyond one, or a bound that is no number.
        const double near[] = {0.0, -0.0, 0.25, 1.0, -0.5, kNaN};
        l[i] = x[i] - near[r.below(6)];
        u[i] = x[i] + near[r.below(6)];
        g[i] = r.below(3) == 0 ? specials[r.below(10)] : r.unit() * 6 - 3;
        varstat[i] = statuses[r.below(6)];
      } else {
        nbd[i] = NBD_BOTH;
        varstat[i] = VSTAT_FREE;
        x[i] = 0.0;
        // Breakpoints t = distance / |g| in (0, 2), about half of them passed.
        const double t = kind == Breaks::kTied  ? (1 + r.below(32)) / 16.0
                         : kind == Breaks::kFar ? 50 * r.unit() + 1e-3
                                                : 2 * r.unit() + 1e-3;
        g[i] = r.below(2) == 0 ? 1.0 : -1.0;
        l[i] = g[i] > 0 ? -t : -1.0;
        u[i] = g[i] > 0 ? 1.0 : t;
      }
    }
    const auto nm = nn * static_cast<std::size_t>(m);
    ymat.resize(nm);
    smat.resize(nm);
    for (std::size_t i = 0; i < nm; ++i) {
      ymat[i] = r.unit() - 0.5;
      smat[i] = r.unit() - 0.5;
    }
    // One stored pair whose middle matrix is well posed (s'y = 2).
    ncorr = pairs ? 1 : 0;
    sty = {2.0, 0.0, 0.0, 0.0};
    tfac = {1.0, 0.0, 0.0, 1.0};
    brkvar.assign(nn, -5);
    brkpt.assign(nn, -7.5);
    cdir.assign(nn, -9.5);
    gcp.assign(nn, -11.5);
    wbuf.assign(8 * static_cast<std::size_t>(m), -13.5);
  }

  void run(parallel::Pool* pool, int expected_pieces) {
    const BoxView box = BoxView::from_abi(n, l.data(), u.data(), nbd.data());
    const PairStore pairs =
        PairStore::from_abi(n, m, smat.data(), ymat.data(), sty.data(), tfac.data(), 1.0, ncorr, 1);
    const int m2 = 2 * m;
    const auto block = [&](std::size_t b) { return DVec(wbuf.data() + b * wbuf.size() / 4, m2); };
    const CauchyWork work{IVec(brkvar.data(), n),
                          DVec(brkpt.data(), n),
                          DVec(cdir.data(), n),
                          block(0),
                          block(1),
                          block(2),
                          block(3)};
    npiece = expected_pieces;
    cauchy_search(box, CDVec(x.data(), n), CDVec(g.data(), n), IVec(varstat.data(), n),
                  DVec(gcp.data(), n), pairs, work, npiece, 0, 1.0, ierr, 0x1p-52, pool);
  }
};

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// What every form must give alike: the point, the statuses, the direction
// after the search, W'(gcp - x) and the rest of wbuf, the segment count.
void expect_same_result(const Search& a, const Search& b, const std::string& what) {
  EXPECT_TRUE(same_bits(a.gcp, b.gcp)) << what << ": gcp";
  EXPECT_TRUE(same_bits(a.varstat, b.varstat)) << what << ": varstat";
  EXPECT_TRUE(same_bits(a.cdir, b.cdir)) << what << ": cdir";
  EXPECT_TRUE(same_bits(a.wbuf, b.wbuf)) << what << ": wbuf";
  EXPECT_EQ(a.npiece, b.npiece) << what << ": npiece";
  EXPECT_EQ(a.ierr, b.ierr) << what << ": ierr";
}

// A pool of `threads` at a vector width, every pass split.
std::unique_ptr<parallel::Pool> pool_at(const char* level, int threads) {
  setenv("KESTRIN_DISPATCH", level, 1);
  setenv("KESTRIN_POOL_MIN_N", "1", 1);
  auto pool = std::make_unique<parallel::Pool>(threads);
  unsetenv("KESTRIN_DISPATCH");
  unsetenv("KESTRIN_POOL_MIN_N");
  return pool;
}

TEST(CauchySplitSweep, EveryWidthAndThreadCountGivesThePlainBits) {
  const char* levels[] = {"baseline", "avx2", "avx512"};
  for (const int n : {1, 3, 7, 8, 9, 16, 17, 31, 64, 203, 1001}) {
    for (const Breaks kind : {Breaks::kMixed, Breaks::kTied}) {
      for (const bool pairs : {false, true}) {
        const auto seed = static_cast<std::uint64_t>(n) * 2654435761u + (pairs ? 7 : 3);
        Search plain(n, kind, seed, pairs);
        plain.run(nullptr, 0);
        // The split forms leave the same lists as each other (not the plain
        // sweep's: they keep per-variable breakpoints behind the list).
        std::unique_ptr<Search> first_split;
        for (const char* level : levels) {
          for (const int threads : {2, 3, 4}) {
            const auto pool = pool_at(level, threads);
            parallel::BorrowedPool borrowed(pool.get(), n);
            Search s(n, kind, seed, pairs);
            s.run(borrowed.get(), 0);
            const std::string what =
                "n=" + std::to_string(n) + " " + level + " threads=" + std::to_string(threads) +
                (pairs ? " pairs" : "") + (kind == Breaks::kTied ? " tied" : " mixed");
            expect_same_result(plain, s, what);
            if (!first_split) {
              first_split = std::make_unique<Search>(s);
            } else {
              EXPECT_TRUE(same_bits(first_split->brkpt, s.brkpt)) << what << ": brkpt";
              EXPECT_TRUE(same_bits(first_split->brkvar, s.brkvar)) << what << ": brkvar";
            }
          }
        }
      }
    }
  }
}

TEST(CauchyBreakpointQueue, SelectionPassesWhatTheHeapPasses) {
  // The heap from the start (the previous search passed many) against the
  // selection of the least, asked for by an expectation of none (128 kept)
  // and of 64 passed (512 kept), over lists long enough to select from:
  // distinct breakpoints far apart pass from the selection; tied ones make
  // it give way to the heap; distinct ones close together are passed beyond
  // the selection's end.
  for (const int n : {40, 3000, 20000}) {
    for (const Breaks kind : {Breaks::kFar, Breaks::kDistinct, Breaks::kTied, Breaks::kMixed}) {
      for (const bool pairs : {false, true}) {
        const auto seed = static_cast<std::uint64_t>(n) * 40503u + (pairs ? 11 : 5);
        Search heap(n, kind, seed, pairs);
        heap.run(nullptr, n + 1);
        for (const int expected : {0, 64}) {
          Search few(n, kind, seed, pairs);
          few.run(nullptr, expected);
          const std::string what = "n=" + std::to_string(n) + (pairs ? " pairs" : "") +
                                   " expected " + std::to_string(expected) + " kind " +
                                   std::to_string(static_cast<int>(kind));
          expect_same_result(heap, few, what);
        }
      }
    }
  }
}

}  // namespace
}  // namespace kestrin
