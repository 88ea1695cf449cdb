// Free-set bookkeeping: the new free/active lists, the entering and leaving
// variables, the rebuild flag and the trace lines.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "capture.hpp"
#include "kestrin_module.h"

namespace {

constexpr int kUntouched = -77;

// One call of freev_ with its arrays; chglist starts filled with kUntouched
// so that unwritten positions can be seen.
struct FreevCall {
  std::vector<int> varstat;
  std::vector<int> freelist;  // previous iteration's list
  int nfreev = 0;             // previous iteration's count
  int niter = 1;
  int hasbounds = 1;
  int updflag = 0;
  int verbosity = -1;

  std::vector<int> chglist;
  int nentv = kUntouched;
  int lvstart = kUntouched;
  int rebuildk = kUntouched;

  void run() {
    const int n = static_cast<int>(varstat.size());
    if (freelist.empty()) freelist.assign(n, kUntouched);
    chglist.assign(n, kUntouched);
    kestrin::capture::clear();
    freev_(&n, &nfreev, freelist.data(), &nentv, &lvstart, chglist.data(), varstat.data(),
           &rebuildk, &updflag, &hasbounds, &verbosity, &niter);
  }
};

struct Printed {
  std::string label;
  int value;
  bool operator==(const Printed&) const = default;
};

void PrintTo(const Printed& p, std::ostream* os) {
  *os << '"' << p.label << "\" " << p.value;
}

std::vector<Printed> printed() {
  std::vector<Printed> out;
  for (const auto& item : kestrin::capture::items()) {
    EXPECT_FALSE(item.real) << item.label;
    EXPECT_EQ(item.ints.size(), 1u) << item.label;
    out.push_back({item.label, item.ints.empty() ? 0 : item.ints[0]});
  }
  return out;
}

// n = 8; the previous free set was 1..6; now 2 and 5 are held at a bound,
// 8 stays active and 7 has become free.
FreevCall change_example() {
  FreevCall c;
  c.varstat = {0, 1, 0, -3, 2, 0, 0, 3};
  c.freelist = {1, 2, 3, 4, 5, 6, 8, 7};
  c.nfreev = 6;
  c.niter = 3;
  return c;
}

TEST(FreeSetBookkeeping, ChangeOfFreeSetIsRecorded) {
  for (int updflag : {0, 1}) {
    FreevCall c = change_example();
    c.updflag = updflag;
    c.run();
    EXPECT_EQ(c.nfreev, 5);
    EXPECT_EQ(c.freelist, (std::vector<int>{1, 3, 4, 6, 7, 8, 5, 2}));
    EXPECT_EQ(c.nentv, 1);
    EXPECT_EQ(c.lvstart, 7);
    // Entering from the front, leaving from the back (first found at n),
    // nothing written between.
    EXPECT_EQ(c.chglist, (std::vector<int>{7, kUntouched, kUntouched, kUntouched, kUntouched,
                                           kUntouched, 5, 2}));
    EXPECT_EQ(c.rebuildk, 1) << "updflag " << updflag;
    EXPECT_TRUE(printed().empty());
  }
}

TEST(FreeSetBookkeeping, OnlyEnteringOrOnlyLeavingForcesRebuild) {
  // Only variable 3 leaves.
  FreevCall leaving;
  leaving.varstat = {0, 0, 1};
  leaving.freelist = {1, 2, 3};
  leaving.nfreev = 3;
  leaving.run();
  EXPECT_EQ(leaving.rebuildk, 1);
  EXPECT_EQ(leaving.nentv, 0);
  EXPECT_EQ(leaving.lvstart, 3);
  EXPECT_EQ(leaving.chglist, (std::vector<int>{kUntouched, kUntouched, 3}));

  // Only variable 1 enters.
  FreevCall entering;
  entering.varstat = {0, 0, 0};
  entering.freelist = {2, 3, 1};
  entering.nfreev = 2;
  entering.run();
  EXPECT_EQ(entering.rebuildk, 1);
  EXPECT_EQ(entering.nentv, 1);
  EXPECT_EQ(entering.lvstart, 4);
  EXPECT_EQ(entering.chglist, (std::vector<int>{1, kUntouched, kUntouched}));
}

TEST(FreeSetBookkeeping, ListsFollowStatusSigns) {
  struct Case {
    const char* name;
    std::vector<int> varstat;
    std::vector<int> freelist;
    int nfreev;
  };
  const Case cases[] = {
      {"mixed codes", {0, 1, -1, 2, -3}, {1, 3, 5, 4, 2}, 3},
      {"all free", {-1, 0, -3, 0}, {1, 2, 3, 4}, 4},
      {"all active", {1, 3, 2, 1}, {4, 3, 2, 1}, 0},
      {"fixed and free", {3, 0, 3, -1, 2}, {2, 4, 5, 3, 1}, 2},
      {"one variable active", {2}, {1}, 0},
  };
  for (const Case& tc : cases) {
    FreevCall c;
    c.varstat = tc.varstat;
    c.niter = 0;
    c.run();
    EXPECT_EQ(c.freelist, tc.freelist) << tc.name;
    EXPECT_EQ(c.nfreev, tc.nfreev) << tc.name;
  }
}

// Without the change step, no variable enters or leaves, chglist is not
// written and the flag is a copy of updflag.
TEST(FreeSetBookkeeping, NoChangeStepOnFirstIterationOrWithoutBounds) {
  struct Case {
    const char* name;
    int niter;
    int hasbounds;
    int updflag;
  };
  const Case cases[] = {
      {"first iteration", 0, 1, 0},
      {"first iteration, updflag set", 0, 1, 1},
      {"no bounds", 4, 0, 0},
      {"no bounds, updflag as stored", 4, 0, 5},
  };
  for (const Case& tc : cases) {
    // Old lists that would report changes if they were read.
    FreevCall c = change_example();
    c.niter = tc.niter;
    c.hasbounds = tc.hasbounds;
    c.updflag = tc.updflag;
    c.verbosity = 100;
    c.run();
    EXPECT_EQ(c.nentv, 0) << tc.name;
    EXPECT_EQ(c.lvstart, 9) << tc.name;
    EXPECT_EQ(c.chglist, std::vector<int>(8, kUntouched)) << tc.name;
    EXPECT_EQ(c.rebuildk, tc.updflag) << tc.name;
    EXPECT_EQ(c.freelist, (std::vector<int>{1, 3, 4, 6, 7, 8, 5, 2})) << tc.name;
    EXPECT_EQ(printed(),
              (std::vector<Printed>{{" no. variables free =", 5}, {" at GCP ", tc.niter + 1}}))
        << tc.name;
  }
}

TEST(FreeSetBookkeeping, UnchangedFreeSetKeepsUpdflag) {
  for (int updflag : {0, 1}) {
    FreevCall c;
    c.varstat = {0, 2, 0, 1};
    c.freelist = {1, 3, 4, 2};
    c.nfreev = 2;
    c.updflag = updflag;
    c.run();
    EXPECT_EQ(c.rebuildk, updflag);
    EXPECT_EQ(c.nentv, 0);
    EXPECT_EQ(c.lvstart, 5);
    EXPECT_EQ(c.chglist, std::vector<int>(4, kUntouched));
  }
}

TEST(FreeSetBookkeeping, TraceLinesByVerbosity) {
  const std::vector<Printed> counts = {{" no. variables leaving  =", 2},
                                       {" no. variables entering =", 1},
                                       {" no. variables free =", 5},
                                       {" at GCP ", 4}};
  std::vector<Printed> each = {
      {"Variable k leaves the set of free variables for k =", 2},
      {"Variable k leaves the set of free variables for k =", 5},
      {"Var entering free vars is k=", 7},
  };
  each.insert(each.end(), counts.begin(), counts.end());

  struct Case {
    int verbosity;
    std::vector<Printed> lines;
  };
  const Case cases[] = {{98, {}}, {99, counts}, {100, each}, {101, each}};
  for (const Case& tc : cases) {
    FreevCall c = change_example();
    c.verbosity = tc.verbosity;
    c.run();
    EXPECT_EQ(printed(), tc.lines) << "verbosity " << tc.verbosity;
  }
}

}  // namespace
