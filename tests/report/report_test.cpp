// The start, iteration and end reports: the exact items each prints at every
// print level, every information-code message with its exact label lengths,
// and the three-letter word prn2lb_ stores.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "capture.hpp"
#include "kestrin_module.h"

namespace {

using kestrin::capture::Item;

// An expected item: the label, the host routine and its values.
Item ints(std::string label, std::vector<int> values = {}) {
  // The false flag marks an item printed through the integer routine, and its list of doubles
  // stays empty. Without values this is a label-only item, the form the information messages take.
  return Item{std::move(label), false, std::move(values), {}};
}
Item reals(std::string label, std::vector<double> values) {
  // The true flag marks an item printed through the double routine. An empty value list still
  // expects the label, printed with no entries.
  return Item{std::move(label), true, {}, std::move(values)};
}

std::vector<Item> operator+(std::vector<Item> a, const std::vector<Item>& b) {
  // The left side arrives by value, so appending to it leaves the caller's list as it was. The
  // start test relies on this when it reuses its lists at every level.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::uint64_t> bits(const std::vector<double>& values) {
  std::vector<std::uint64_t> out;
  // Comparing with == would take -0.0 for 0.0 and would never match a NaN with itself. The bit
  // patterns tell the first pair apart and match equal NaNs.
  for (double v : values) out.push_back(std::bit_cast<std::uint64_t>(v));
  return out;
}

// Compares the captured items with the expected ones, label by label; doubles
// bit for bit.
void expect_printed(const std::vector<Item>& expected) {
  // The capture is shared state, so a test calls clear() just before the routine it checks.
  // Otherwise items of an earlier call would be compared too.
  const std::vector<Item>& got = kestrin::capture::items();
  // The loop below indexes both lists with one counter, so a difference in length has to stop
  // here. ASSERT_EQ leaves this helper only; the calling test goes on with its next case.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("item " + std::to_string(i) + " \"" + expected[i].label + "\"");
    EXPECT_EQ(got[i].label, expected[i].label);
    // When labels differ, this also reports the two lengths, which shows a lost or extra blank
    // that is hard to see in the printed text.
    EXPECT_EQ(got[i].label.size(), expected[i].label.size());
    EXPECT_EQ(got[i].real, expected[i].real);
    EXPECT_EQ(got[i].ints, expected[i].ints);
    // The integer and double lists are both compared whatever the flag says, so the list an item
    // does not use must be empty.
    EXPECT_EQ(bits(got[i].reals), bits(expected[i].reals));
  }
}

// Every label of the three reports with the length it must have, checked
// once here so that a lost or extra blank in a test literal is caught too.
struct LabelLength {
  const char* label;
  std::size_t length;
};
constexpr LabelLength kReportLabels[] = {
    {"RUNNING THE L-BFGS-B CODE with eps=", 35},
    {" N =", 4},
    {" M =", 4},
    {"L =", 3},
    {"X0=", 3},
    {"U =", 3},
    {"LINE SEARCH iback=", 18},
    {"norm of step =", 14},
    {"At iterate ", 11},
    {"f =", 3},
    {"|proj g| =", 10},
    {"X=", 2},
    {" F =", 4},
};

TEST(ReportLabels, LengthsAreExact) {
  for (const LabelLength& entry : kReportLabels) {
    EXPECT_EQ(std::string(entry.label).size(), entry.length) << '"' << entry.label << '"';
  }
}

// The levels lie on both sides of each threshold the tests expect: 0 for information lines, 1 for
// the summary and " F =", 99 for the iteration lines, 100 for "X=", and 101 for the start vectors.
// A threshold moved by one therefore fails at some level here.
constexpr int kLevels[] = {-1, 0, 1, 98, 99, 100, 101};

// ---- prn1lb_ ---------------------------------------------------------------

struct StartCase {
  int n;
  std::vector<double> l, x, u;  // n entries each
  // What the report must show of each vector: its first min(n, 5) entries. They are written out in
  // each case rather than computed, so the test does not repeat the rule it checks.
  std::vector<double> shown_l, shown_x, shown_u;
};

class ReportStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(ReportStart, PrintsTheSummaryAtEveryLevel) {
  const StartCase& c = GetParam();
  const int m = 4;
  // A power of two written in hexadecimal is exact, so the bit comparison of the printed eps
  // depends on no decimal rounding.
  const double eps = 0x1p-52;
  const std::vector<Item> summary = {reals("RUNNING THE L-BFGS-B CODE with eps=", {eps}),
                                     ints(" N =", {c.n}), ints(" M =", {m})};
  const std::vector<Item> vectors = {reals("L =", c.shown_l), reals("X0=", c.shown_x),
                                     reals("U =", c.shown_u)};
  for (int level : kLevels) {
    SCOPED_TRACE("verbosity " + std::to_string(level));
    std::vector<Item> expected;
    // Level 0 expects nothing, levels 1 to 100 the three summary items, and level 101 those three
    // followed by the three vectors.
    if (level >= 1) expected = summary;
    if (level >= 101) expected = expected + vectors;
    kestrin::capture::clear();
    // The bounds are passed as l, u and then x, while the report prints L, X0, U. Swapping two
    // arguments here would show up as wrong values under the right labels.
    prn1lb_(&c.n, &m, c.l.data(), c.u.data(), c.x.data(), &level, nullptr, &eps);
    expect_printed(expected);
  }
}

// The generated names come from n alone, so a further case needs an n not yet used: GoogleTest
// rejects duplicate test names. The -0.0 in the first case checks that the sign of zero survives
// printing.
INSTANTIATE_TEST_SUITE_P(Sizes, ReportStart,
                         ::testing::Values(
                             // n = 3: every entry shows.
                             StartCase{3,
                                       {-1, -2, -3},
                                       {0.5, 0.25, -0.0},
                                       {1, 2, 3},
                                       {-1, -2, -3},
                                       {0.5, 0.25, -0.0},
                                       {1, 2, 3}},
                             // n = 7: only the first five show.
                             StartCase{7,
                                       {-1, -2, -3, -4, -5, -6, -7},
                                       {1, 2, 3, 4, 5, 6, 7},
                                       {11, 12, 13, 14, 15, 16, 17},
                                       {-1, -2, -3, -4, -5},
                                       {1, 2, 3, 4, 5},
                                       {11, 12, 13, 14, 15}},
                             // n = 5: exactly five.
                             StartCase{5,
                                       {1, 2, 3, 4, 5},
                                       {6, 7, 8, 9, 10},
                                       {11, 12, 13, 14, 15},
                                       {1, 2, 3, 4, 5},
                                       {6, 7, 8, 9, 10},
                                       {11, 12, 13, 14, 15}}),
                         [](const auto& info) { return "n" + std::to_string(info.param.n); });

// A direct call with n <= 0 never hands the host a negative count.
TEST(ReportStartDirect, NonPositiveNShowsNoEntries) {
  // Level 101 asks for the vectors as well, so the path that limits the entry count is reached
  // with n = -2.
  const int m = 1, level = 101, n = -2;
  const double eps = 0x1p-52;
  const double dummy = 9.0;
  kestrin::capture::clear();
  prn1lb_(&n, &m, &dummy, &dummy, &dummy, &level, nullptr, &eps);
  // The " N =" item still shows -2 as passed. Just the entry counts of the vectors are cut to
  // zero, and their labels remain.
  expect_printed({reals("RUNNING THE L-BFGS-B CODE with eps=", {eps}), ints(" N =", {n}),
                  ints(" M =", {m}), reals("L =", {}), reals("X0=", {}), reals("U =", {})});
}

// ---- prn2lb_ ---------------------------------------------------------------

// Calls prn2lb_ with NULL at every position it does not read.
void call_prn2lb(int verbosity, int stepkind, char* word, double f = 2.5, int niter = 7,
                 double subgnorm = 1e-3, int iback = 2, double stepnorm = 0.125) {
  // The defaults of this helper are the values PrintsFiveLinesFrom99 expects (iback 2, step norm
  // 0.125, iteration 7, f 2.5, norm 1e-3), so the two must change together.
  prn2lb_(nullptr, nullptr, &f, nullptr, &verbosity, nullptr, &niter, nullptr, nullptr, &subgnorm,
          nullptr, word, &stepkind, &iback, nullptr, &stepnorm);
}

TEST(ReportIteration, PrintsFiveLinesFrom99) {
  const std::vector<Item> lines = {ints("LINE SEARCH iback=", {2}),
                                   reals("norm of step =", {0.125}), ints("At iterate ", {7}),
                                   reals("f =", {2.5}), reals("|proj g| =", {1e-3})};
  for (int level : kLevels) {
    SCOPED_TRACE("verbosity " + std::to_string(level));
    // Three characters with no room for a NUL: the routine stores the word at every level, even
    // where it prints nothing.
    char word[3];
    kestrin::capture::clear();
    call_prn2lb(level, 0, word);
    expect_printed(level >= 99 ? lines : std::vector<Item>{});
  }
}

TEST(ReportIteration, StoresTheThreeCharacterWord) {
  struct Case {
    int stepkind;
    const char* word;
  };
  // Kinds 0, 1 and 5 have words of their own. Their neighbours and both ends of the int range must
  // give "---", so an unknown kind cannot leave the word unset.
  const Case cases[] = {{0, "con"}, {1, "bnd"}, {5, "TNT"},       {-1, "---"},     {2, "---"},
                        {4, "---"}, {6, "---"}, {INT_MIN, "---"}, {INT_MAX, "---"}};
  for (const Case& c : cases) {
    // One level prints nothing and the other prints the lines, which shows that storing the word
    // does not depend on printing.
    for (int level : {-1, 99}) {
      SCOPED_TRACE("stepkind " + std::to_string(c.stepkind) + " verbosity " +
                   std::to_string(level));
      // Exactly three characters are stored: the guard after them survives.
      char buffer[5] = {'x', 'x', 'x', '#', '#'};
      kestrin::capture::clear();
      call_prn2lb(level, c.stepkind, buffer);
      // The length is given because the stored word has no terminating NUL.
      EXPECT_EQ(std::string(buffer, 3), c.word);
      EXPECT_EQ(buffer[3], '#');
      EXPECT_EQ(buffer[4], '#');
    }
  }
}

// ---- prn3lb_ ---------------------------------------------------------------

// Calls prn3lb_ with NULL at every position it does not read.
void call_prn3lb(int n, const double* x, double f, int task, int verbosity, int infocode,
                 int k = 0) {
  // The scalars are parameters of this helper, so their addresses hold for the whole call. The
  // index k matters for codes -6 and -7 and is 0 where a test leaves it out.
  prn3lb_(&n, x, &f, &task, &verbosity, &infocode, nullptr, nullptr, nullptr, nullptr, nullptr,
          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &k, nullptr,
          nullptr, nullptr);
}

struct InfoLine {
  const char* label;
  std::size_t length;
};
struct InfoCase {
  int infocode;
  std::vector<InfoLine> lines;
  bool with_index;  // the single line carries k
};

const std::vector<InfoCase>& info_cases() {
  static const std::vector<InfoCase> cases = {
      {KESTRIN_INFO_KMAT_FIRST,
       {{" Matrix in 1st Cholesky factorization in formk is not Pos. Def.", 63}},
       false},
      {KESTRIN_INFO_KMAT_SECOND,
       {{" Matrix in 2nd Cholesky factorization in formk is not Pos. Def.", 63}},
       false},
      {KESTRIN_INFO_TFAC,
       {{" Matrix in Cholesky factorization in formt is not Pos. Def.", 59}},
       false},
      {KESTRIN_INFO_ASCENT,
       {{" Derivative >= 0, backtracking line search impossible.", 54},
        {"   Previous x, f and g restored.", 32},
        {" Possible causes: 1 error in function or gradient evaluation;", 61},
        {"                  2 rounding errors dominate computation.", 57}},
       false},
      {KESTRIN_INFO_LONG_SEARCH,
       {{" Warning:  more than 10 function and gradient", 45},
        {"   evaluations in the last line search.  Termination", 52},
        {"   may possibly be caused by a bad search direction.", 52}},
       false},
      {KESTRIN_INFO_BOUND_TYPE, {{" Input nbd(k) is invalid for k = ", 33}}, true},
      {KESTRIN_INFO_INFEASIBLE, {{" l(k) > u(k).  No feasible solution for k=", 42}}, true},
      {KESTRIN_INFO_SINGULAR, {{" The triangular system is singular.", 35}}, false},
      {KESTRIN_INFO_SEARCH_LIMIT,
       {{" Line search cannot locate an adequate point after 20 function", 62},
        {"  and gradient evaluations.  Previous x, f and g restored.", 58},
        {" Possible causes: 1 error in function or gradient evaluation;", 61},
        {"                  2 rounding error dominate computation.", 56}},
       false},
  };
  return cases;
}

std::vector<Item> info_items(const InfoCase& c, int k) {
  std::vector<Item> items;
  for (const InfoLine& line : c.lines) {
    // An indexed line carries {k}; the others must carry no values at all, not a zero.
    items.push_back(c.with_index ? ints(line.label, {k}) : ints(line.label));
  }
  return items;
}

TEST(ReportEndInfo, LiteralLengthsAreExact) {
  for (const InfoCase& c : info_cases()) {
    for (const InfoLine& line : c.lines) {
      EXPECT_EQ(std::string(line.label).size(), line.length)
          << "infocode " << c.infocode << " \"" << line.label << '"';
    }
  }
  // The blanks that tell the -4 and -9 messages apart.
  const auto& ascent = info_cases()[3].lines;
  const auto& limit = info_cases()[8].lines;
  EXPECT_EQ(std::string(ascent[1].label).find_first_not_of(' '), 3u);
  EXPECT_EQ(std::string(limit[1].label).find_first_not_of(' '), 2u);
  // The fourth lines share an indent of 18 blanks. They differ in "errors" against "error", hence
  // their lengths of 57 and 56.
  EXPECT_EQ(std::string(ascent[3].label).find_first_not_of(' '), 18u);
  EXPECT_EQ(std::string(limit[3].label).find_first_not_of(' '), 18u);
}

// Every code's lines, label-only intpr_ items (k for -6 and -7), at every
// level from 0 on and after the final values; nothing below 0.
TEST(ReportEndInfo, EveryCodePrintsItsLines) {
  const double x[2] = {1.5, -2.5};
  const int k = 17;
  for (const InfoCase& c : info_cases()) {
    for (int level : kLevels) {
      SCOPED_TRACE("infocode " + std::to_string(c.infocode) + " verbosity " +
                   std::to_string(level));
      std::vector<Item> expected;
      if (level >= 0) {
        if (level >= 100) expected.push_back(reals("X=", {1.5, -2.5}));
        if (level >= 1) expected.push_back(reals(" F =", {3.25}));
        expected = expected + info_items(c, k);
      }
      kestrin::capture::clear();
      call_prn3lb(2, x, 3.25, KESTRIN_TASK_SEARCH_FAILED, level, c.infocode, k);
      expect_printed(expected);
    }
  }
}

TEST(ReportEndInfo, CodesWithoutAMessagePrintNothing) {
  const double x[1] = {0.0};
  for (int infocode : {-10, 1, 3, INT_MIN, INT_MAX}) {
    SCOPED_TRACE("infocode " + std::to_string(infocode));
    kestrin::capture::clear();
    call_prn3lb(1, x, 0.0, KESTRIN_TASK_ERR_N, 101, infocode);
    expect_printed({});
  }
}

// The final point and value at every level, for the endings that have an
// iterate: no information lines with infocode 0.
TEST(ReportEnd, FinalPointAndValueByLevel) {
  struct Case {
    int n;
    std::vector<double> x, shown;
  };
  const Case cases[] = {{3, {1, 2, 3}, {1, 2, 3}}, {7, {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5}}};
  for (int task : std::initializer_list<int>{KESTRIN_TASK_NEW_ITERATE, KESTRIN_TASK_SEARCH_FAILED,
                                             KESTRIN_TASK_CONV_PROJGRAD,
                                             KESTRIN_TASK_CONV_REDUCTION, KESTRIN_TASK_EVAL_SEARCH,
                                             KESTRIN_TASK_EVAL_START, KESTRIN_TASK_WARN_INTERVAL}) {
    for (const Case& c : cases) {
      for (int level : kLevels) {
        SCOPED_TRACE("task " + std::to_string(task) + " n " + std::to_string(c.n) + " verbosity " +
                     std::to_string(level));
        std::vector<Item> expected;
        if (level >= 100) expected.push_back(reals("X=", c.shown));
        if (level >= 1) expected.push_back(reals(" F =", {-0.75}));
        kestrin::capture::clear();
        call_prn3lb(c.n, c.x.data(), -0.75, task, level, 0);
        expect_printed(expected);
      }
    }
  }
}

// An error ending has no iterate: no "X=" and no " F =" at any level, only
// its information lines; it never touches x.
TEST(ReportEnd, ErrorFamilyPrintsNoIterate) {
  for (int task = KESTRIN_TASK_ERR_DECREASE_TOL; task <= KESTRIN_TASK_ERR_WIDTH_TOL; ++task) {
    for (int level : kLevels) {
      SCOPED_TRACE("task " + std::to_string(task) + " verbosity " + std::to_string(level));
      kestrin::capture::clear();
      call_prn3lb(3, nullptr, 1.0, task, level, KESTRIN_INFO_BOUND_TYPE, 2);
      expect_printed(level >= 0 ? std::vector<Item>{ints(" Input nbd(k) is invalid for k = ", {2})}
                                : std::vector<Item>{});
      kestrin::capture::clear();
      call_prn3lb(3, nullptr, 1.0, task, level, 0);
      expect_printed({});
    }
  }
}

}  // namespace
