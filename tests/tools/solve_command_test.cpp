// kestrin-solve in process: every option error is one message and exit
// status 2, each built-in problem ends at its known answer with the default
// options at every size, --check-gradient passes them and catches a spoiled
// one, and --history / --plot write their files.
#include "tools/solve_command.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/problems.hpp"

namespace {

using kestrin::tools::kExitConverged;
using kestrin::tools::kExitNotConverged;
using kestrin::tools::kExitOutputFailed;
using kestrin::tools::kExitRefused;

// The initial status of -1 is none of the command's exit codes.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs the command as main would, with captured streams. The arguments are taken by value so that
// the program name can be put in front. The argv entries point into those strings, so args must
// not change once they have been collected.
Outcome solve(std::vector<std::string> args) {
  args.insert(args.begin(), "kestrin-solve");
  std::vector<const char*> argv;
  argv.reserve(args.size());
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  Outcome r;
  r.status = kestrin::tools::solve_command(static_cast<int>(argv.size()), argv.data(), out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// A row of the table of refused command lines; the name also becomes the test's suffix, so it has
// to be unique and made of letters, digits and underscores.
struct OptionError {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // the one line on standard error, after "kestrin-solve: "
};

void PrintTo(const OptionError& c, std::ostream* os) {
  *os << c.name;
}

class OptionErrors : public ::testing::TestWithParam<OptionError> {};

// Standard error is compared as a whole, so an extra line fails the test too. Empty standard
// output shows that parsing failed before the problem line was printed.
TEST_P(OptionErrors, SayWhatIsWrongAndExitWithTwo) {
  const OptionError& c = GetParam();
  const Outcome r = solve(c.args);
  EXPECT_EQ(r.status, kExitRefused);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string("kestrin-solve: ") + c.message +
                       "\nRun with --help for more information.\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, OptionErrors,
    ::testing::Values(
        OptionError{"not_a_number", {"-n", "abc"}, "--size: 'abc' is not a whole number"},
        OptionError{"fraction", {"-n", "2.5"}, "--size: '2.5' is not a whole number"},
        OptionError{"trailing_text", {"-n", "12x"}, "--size: '12x' is not a whole number"},
        OptionError{"size_zero", {"-n", "0"}, "--size: 0 is not in the range 1 to 2147483647"},
        OptionError{"size_beyond_int",
                    {"-n", "99999999999"},
                    "--size: 99999999999 is not in the range 1 to 2147483647"},
        OptionError{"memory_zero", {"-m", "0"}, "--memory: 0 is not in the range 1 to 2147483647"},
        OptionError{"threads_zero", {"--threads", "0"}, "--threads: 0 is not in the range 1 to 64"},
        OptionError{
            "threads_beyond", {"--threads", "65"}, "--threads: 65 is not in the range 1 to 64"},
        OptionError{"negative_cap",
                    {"--max-iterations", "-1"},
                    "--max-iterations: -1 is not in the range 0 to 2147483647"},
        // No 309-digit DBL_MAX in the message.
        OptionError{"negative_factr", {"--factr", "-1"}, "--factr: -1 is not a finite number >= 0"},
        OptionError{"factr_text", {"--factr", "abc"}, "--factr: 'abc' is not a number"},
        OptionError{
            "nan_gradtol", {"--gradtol", "nan"}, "--gradtol: nan is not a finite number >= 0"},
        OptionError{
            "infinite_gradtol", {"--gradtol", "inf"}, "--gradtol: inf is not a finite number >= 0"},
        OptionError{
            "print_level_text", {"--print-level", "x"}, "--print-level: 'x' is not a whole number"},
        OptionError{"unknown_problem",
                    {"--problem", "foo"},
                    "--problem: foo not in {bounded-rosenbrock,quadratic,rosenbrock}"},
        OptionError{
            "unknown_option", {"--bogus"}, "The following argument was not expected: --bogus"}),
    [](const auto& info) { return std::string(info.param.name); });

// The validator rewrites 1e3 to 1000 and +3 to 3 before the conversion to int. The rfind from
// position 0 asks whether the output starts with this line.
TEST(SolveCommand, WholeNumbersInExponentFormAreAccepted) {
  const Outcome r = solve({"-n", "1e3", "-m", "+3", "--no-progress"});
  EXPECT_EQ(r.status, kExitConverged) << r.err;
  EXPECT_EQ(r.out.rfind("problem bounded-rosenbrock, n = 1000, m = 3\n", 0), 0u) << r.out;
}

TEST(SolveCommand, ThreadsChangeNothingPrinted) {
  // Large enough that the passes split. Every progress line holds f (all 17
  // digits), the projected gradient, the step and the evaluations, then the
  // time, which is left out; so is the summary's line of timings.
  const std::vector<std::string> args{"-n", "40000", "--max-iterations", "30"};
  const Outcome one = solve(args);
  std::vector<std::string> threaded = args;
  threaded.insert(threaded.end(), {"--threads", "4"});
  const Outcome four = solve(threaded);
  EXPECT_EQ(four.status, one.status);
  const auto without_times = [](const std::string& text) {
    std::istringstream in(text);
    std::string kept, line;
    while (std::getline(in, line)) {
      if (line.find(" s: ") != std::string::npos) continue;
      const std::size_t last = line.find_last_not_of(' ');
      const std::size_t cut = last == std::string::npos ? 0 : line.find_last_of(' ', last);
      kept += (cut == std::string::npos ? line : line.substr(0, cut)) + "\n";
    }
    return kept;
  };
  EXPECT_EQ(without_times(four.out), without_times(one.out));
  EXPECT_GT(without_times(one.out).size(), 1000u);
}

TEST(SolveCommand, RefusedSizesExitWithTwoBeforeAllocating) {
  // 2mn alone exceeds the 32-bit workspace: refused before the problem's
  // own arrays (16 GiB each) are made, with the largest n that fits:
  // 15 n + 315 <= 2^31 - 1 with m = 5.
  const Outcome r = solve({"-n", "2147483647"});
  EXPECT_EQ(r.status, kExitRefused);
  EXPECT_NE(r.err.find("too large"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the largest n that fits with m = 5 is 143165555\n"), std::string::npos)
      << r.err;
  EXPECT_TRUE(kestrin::workspace_length(143165555, 5).has_value());
  EXPECT_FALSE(kestrin::workspace_length(143165556, 5).has_value());
  const Outcome m = solve({"-n", "1", "-m", "20000"});
  EXPECT_EQ(m.status, kExitRefused);
  // 11 m^2 + 8m + 5 + 2m + ... <= 2^31 - 1 with n = 1: m = 13971.
  EXPECT_NE(m.err.find("for any n; the largest m that fits with n = 1 is 13971\n"),
            std::string::npos)
      << m.err;
  EXPECT_TRUE(kestrin::workspace_length(1, 13971).has_value());
  EXPECT_FALSE(kestrin::workspace_length(1, 13972).has_value());
}

TEST(SolveCommand, HelpSucceedsAndDescribesEachOptionOnce) {
  const Outcome r = solve({"--help"});
  EXPECT_EQ(r.status, kExitConverged);
  for (const char* option :
       {"--problem", "--check-gradient", "--history", "--plot", "--progress", "--no-progress"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(r.out.find("{false}"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("|step| (the Euclidean norm of the step taken)"), std::string::npos);
  EXPECT_NE(r.out.find("1 to 98 also a start block"), std::string::npos) << r.out;
}

// The built-in start lies in its box: the optimizer has nothing to say
// about it at print level 0.
TEST(SolveCommand, TheBuiltinStartIsFeasible) {
  for (const char* n : {"1", "4", "25"}) {
    const Outcome r = solve({"-n", n, "--print-level", "0", "--no-progress"});
    EXPECT_EQ(r.status, kExitConverged) << r.out;
    EXPECT_EQ(r.out.find("infeasible"), std::string::npos) << r.out;
  }
}

struct OutputCase {
  const char* name;
  std::vector<std::string> args;  // the file names under the test's folder
  int status;
  const char* message;
};

// Output files are checked before the solve (a size that takes a while
// shows that nothing ran), each misuse refused with its own message, and
// the check leaves no file behind.
TEST(SolveCommand, OutputFilesAreCheckedBeforeTheRun) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "kestrin_solve_outputs";
  std::filesystem::create_directories(dir);
  const std::string here = dir.string() + "/";
  const OutputCase cases[] = {
      {"empty history", {"--history", ""}, kExitRefused, "--history: the file name is empty"},
      {"empty plot", {"--plot", ""}, kExitRefused, "--plot: the file name is empty"},
      {"check with history",
       {"--check-gradient", "--history", here + "cg.csv"},
       kExitRefused,
       "--history records a run, and --check-gradient makes none"},
      {"same file",
       {"--history", here + "same.svg", "--plot", here + "./same.svg"},
       kExitRefused,
       "--history and --plot name the same file"},
      {"png", {"--plot", here + "x.png"}, kExitRefused, "does not end in .svg"},
      {"missing folder",
       {"--history", here + "missing/h.csv"},
       kExitOutputFailed,
       "--history: cannot open"},
      {"a folder", {"--plot", here + "folder.svg"}, kExitOutputFailed, "is a directory"},
  };
  std::filesystem::create_directories(dir / "folder.svg");
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-n", "1e6"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = solve(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");  // not even the problem line: nothing ran
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  for (const char* file : {"cg.csv", "same.svg", "x.png"}) {
    EXPECT_FALSE(std::filesystem::exists(dir / file)) << file;
  }
  // Writable files pass the check without being left behind by a run
  // refused after it.
  EXPECT_EQ(solve({"-n", "2147483647", "--history", here + "h.csv"}).status, kExitRefused);
  EXPECT_FALSE(std::filesystem::exists(dir / "h.csv"));
}

struct ProblemSize {
  const char* problem;
  int n;
};

class BuiltinAnswers : public ::testing::TestWithParam<ProblemSize> {};

void PrintTo(const ProblemSize& c, std::ostream* os) {
  *os << c.problem << ", n = " << c.n;
}

// The default options end every built-in problem at its answer: converged,
// x within 1e-4 of the minimizer, f within 1e-8 (relative) of its value plus
// 1e-11 per variable (each pair's own small excess adds up over 1e6 of them).
TEST_P(BuiltinAnswers, DefaultOptionsEndAtTheKnownAnswer) {
  const ProblemSize& c = GetParam();
  // Calls the library directly, not the command, to compare the full solution vector, of which the
  // command prints at most five components.
  const kestrin::tools::BuiltinProblem p = kestrin::tools::make_problem(c.problem, c.n);
  const kestrin::Result r = kestrin::minimize(p.f, p.x0, p.bounds);
  ASSERT_TRUE(r.converged()) << r.summary();
  ASSERT_EQ(r.x.size(), p.answer.size());
  double distance = 0.0;
  for (std::size_t i = 0; i < r.x.size(); ++i) {
    distance = std::max(distance, std::abs(r.x[i] - p.answer[i]));
  }
  EXPECT_LT(distance, 1e-4) << r.summary();
  // Keeps the tolerance absolute when the answer is 0 and relative when it is large. For
  // bounded-rosenbrock at n = 1e6 the value is 0.04 * 500000 = 20000, so f may be off by 2e-4 +
  // 1e-5.
  const double scale = std::max(1.0, p.f_answer);
  EXPECT_NEAR(r.f, p.f_answer, 1e-8 * scale + 1e-11 * c.n) << r.summary();
  EXPECT_LE(r.projected_gradient_norm, 1e-3) << r.summary();
  // The answer is the minimizer the problem's description promises: f there
  // is f_answer (up to the rounding of a sum of n terms), and its projected
  // gradient vanishes.
  std::vector<double> g(p.answer.size());
  // This evaluation also fills g with the gradient at the answer, which the loop below examines.
  EXPECT_NEAR(p.f(p.answer, g), p.f_answer, 1e-15 * c.n * scale);
  for (std::size_t i = 0; i < g.size(); ++i) {
    // An empty bound vector means no bounds on that side.
    const double lower = p.bounds.lower.empty() ? -kestrin::kInfinity : p.bounds.lower[i];
    const double upper = p.bounds.upper.empty() ? kestrin::kInfinity : p.bounds.upper[i];
    // At a bound the gradient need not vanish, provided that descent would leave the box. In
    // bounded-rosenbrock an odd variable of a pair sits at its upper bound 0.8 with a gradient of
    // about -2 * 0.2 = -0.4, which counts as held; a positive value there would mean that f falls
    // inside the box.
    const bool held = (p.answer[i] == upper && g[i] <= 0) || (p.answer[i] == lower && g[i] >= 0);
    if (!held) {
      EXPECT_NEAR(g[i], 0.0, 1e-12) << "component " << i;
    }
  }
}

// Pairs every built-in problem with each size. For the Rosenbrock problems, n = 1 leaves only the
// lone last variable, 2 gives one pair and 3 gives both, so the small sizes reach each branch of
// the function.
std::vector<ProblemSize> problem_sizes() {
  std::vector<ProblemSize> sizes;
  for (const auto& info : kestrin::tools::problem_list()) {
    // n = 1e6 is where the earlier quadratic stopped far from its answer.
    for (int n : {1, 2, 3, 25, 1000, 1000000}) sizes.push_back({info.name, n});
  }
  return sizes;
}

INSTANTIATE_TEST_SUITE_P(Table, BuiltinAnswers, ::testing::ValuesIn(problem_sizes()),
                         [](const auto& info) {
                           // Test names may not contain hyphens, so bounded-rosenbrock at 25
                           // becomes bounded_rosenbrock_n25.
                           std::string name = info.param.problem;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name + "_n" + std::to_string(info.param.n);
                         });

// The two sizes lie on either side of the limit of 1000 variables above which the command samples.
// The report has to name the total number of components in both cases.
TEST(CheckGradient, PassesEveryBuiltinProblem) {
  for (const auto& info : kestrin::tools::problem_list()) {
    for (const char* n : {"25", "5000"}) {  // every component; a sample
      const Outcome r = solve({"--problem", info.name, "-n", n, "--check-gradient"});
      EXPECT_EQ(r.status, kExitConverged) << r.out;
      EXPECT_NE(r.out.find("gradient check passed"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(std::string(" of ") + n + " components"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("kestrin: "), std::string::npos) << "no run: " << r.out;
    }
  }
}

// Bypasses the command line, because a spoiled objective cannot be selected by name.
TEST(CheckGradient, ASpoiledGradientExitsWithOne) {
  kestrin::tools::BuiltinProblem p = kestrin::tools::make_problem("quadratic", 5000);
  // The copy is needed because p.f is replaced next: a lambda calling p.f itself would recurse
  // without end.
  const kestrin::Objective right = p.f;
  p.f = [right](std::span<const double> x, std::span<double> g) {
    const double f = right(x, g);
    // Negating shows only where the component is not zero. The start is x = 0 with weight 1, so
    // the true value is 2 * 1 * (0 - 1) = -2 and the spoiled one is 2.
    g[0] = -g[0];  // component 0 is in every sample
    return f;
  };
  std::ostringstream out;
  EXPECT_EQ(kestrin::tools::check_problem_gradient(p, out), kExitNotConverged);
  EXPECT_NE(out.str().find("FAILED: 1 of 100 checked components"), std::string::npos) << out.str();
}

TEST(SolveCommand, HistoryAndPlotFiles) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "kestrin_solve_test";
  std::filesystem::create_directories(dir);
  const auto csv = dir / "run.csv";
  const auto svg = dir / "run.svg";
  // Files left by an earlier run would let the checks below pass without anything being written.
  std::filesystem::remove(csv);
  std::filesystem::remove(svg);
  // Progress stays at its default, on, because its lines are compared with the CSV below.
  const Outcome r =
      solve({"--problem", "rosenbrock", "--history", csv.string(), "--plot", svg.string()});
  ASSERT_EQ(r.status, kExitConverged) << r.err;
  // One line per iterate, iteration 0 included, after the header: the same
  // iterates, iteration, f and evaluations, as the progress lines show.
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);
  std::istringstream progress(r.out);
  std::string shown;
  // Skips the output up to and including the heading of the progress table, so the next line read
  // is iteration 0.
  while (std::getline(progress, shown) && shown.find("  iter") != 0) {
  }
  int lines = 0;
  while (std::getline(in, line)) {
    // Both texts advance in step, one progress line for each CSV line, so a missing line on either
    // side shifts the comparison and fails.
    ASSERT_TRUE(std::getline(progress, shown)) << line;
    // The two members of a pair start out different, so they can only compare equal through parsed
    // values.
    int iteration = -1, shown_iteration = -2, evaluations = -1, shown_evaluations = -2;
    double f = 0, shown_f = 1, pg = 0, shown_pg = 0, step = 0, seconds = 0;
    // The step column is read as text and not compared; %31s leaves room for the terminating zero.
    char step_text[32];
    ASSERT_EQ(std::sscanf(line.c_str(), "%d,%lf,%lf,%lf,%d,%lf", &iteration, &f, &pg, &step,
                          &evaluations, &seconds),
              6);
    ASSERT_EQ(std::sscanf(shown.c_str(), "%d %lf %lf %31s %d", &shown_iteration, &shown_f,
                          &shown_pg, step_text, &shown_evaluations),
              5)
        << shown;
    EXPECT_EQ(iteration, shown_iteration);
    EXPECT_EQ(f, shown_f);  // 17 significant digits both
    EXPECT_NEAR(pg, shown_pg, 1e-4 * pg);
    EXPECT_EQ(evaluations, shown_evaluations);
    ++lines;
  }
  const auto iterations = r.out.find(" iterations,");
  ASSERT_NE(iterations, std::string::npos);
  // Goes back from the phrase to the start of its line and reads the number there; stoi skips
  // leading blanks and stops after the digits.
  const int reported = std::stoi(r.out.substr(r.out.rfind('\n', iterations) + 1));
  // Iteration 0 is the start point, so k iterations give k + 1 lines.
  EXPECT_EQ(lines, reported + 1);
  std::ifstream picture(svg);
  std::stringstream text;
  text << picture.rdbuf();
  EXPECT_NE(text.str().find("<polyline"), std::string::npos);
  EXPECT_NE(text.str().find("rosenbrock, n = 25"), std::string::npos);

  // The default problem itself is solved, but a failed output file outranks the run's own status.
  const Outcome unwritable =
      solve({"--no-progress", "--plot", (dir / "missing" / "x.svg").string()});
  EXPECT_EQ(unwritable.status, kExitOutputFailed);
  EXPECT_NE(unwritable.err.find("cannot open"), std::string::npos) << unwritable.err;
}

}  // namespace
