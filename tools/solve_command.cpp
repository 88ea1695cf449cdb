#include "tools/solve_command.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kestrin.h"
#include "kestrin/gradient_check.hpp"
#include "kestrin/kestrin.hpp"
#include "kestrin/plot.hpp"

namespace kestrin::tools {
namespace {

// A full check costs 2n + 1 evaluations of an O(n) objective; beyond this
// many variables the check samples kSampledComponents of them.
constexpr std::size_t kFullCheckLimit = 1000;
constexpr std::size_t kSampledComponents = 100;

// The whole text as a double, or false (from_chars: no locale, no leading
// blanks; a leading '+' is allowed).
bool parse_double(const std::string& text, double& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars does not accept a leading plus sign, so it is skipped here. An empty text or a lone
  // "+" leaves an empty range, which fails.
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  // Requiring the end to be reached rejects trailing text such as "12x"; a value too large for a
  // double, such as 1e999, fails through the error code.
  return error == std::errc() && end == last && first != last;
}

// A whole number within [low, high]. A number in exponent form that is an
// exact whole number ("1e6") is that number.
CLI::Validator whole_number(long long low, long long high) {
  // The text is taken by reference because the validator replaces it: "1e3" leaves as "1000",
  // which the later conversion to int can read.
  auto check = [low, high](std::string& text) -> std::string {
    double value = 0.0;
    // from_chars accepts "nan", and a NaN would pass both range comparisons below, so it is caught
    // here.
    if (!parse_double(text, value) || std::isnan(value)) {
      return "'" + text + "' is not a whole number";
    }
    // The range comes before the cast to long long, so an infinity or a huge number never reaches
    // it. A value wrong in both ways, such as 0.5 with a lower limit of 1, gets the range message.
    if (value < static_cast<double>(low) || value > static_cast<double>(high)) {
      return text + " is not in the range " + std::to_string(low) + " to " + std::to_string(high);
    }
    if (value != std::floor(value)) return "'" + text + "' is not a whole number";
    text = std::to_string(static_cast<long long>(value));
    return {};
  };
  return CLI::Validator(check,
                        "INT in [" + std::to_string(low) + " - " + std::to_string(high) + "]");
}

// A finite number >= 0.
CLI::Validator nonnegative_number() {
  auto check = [](std::string& text) -> std::string {
    double value = 0.0;
    if (!parse_double(text, value)) return "'" + text + "' is not a number";
    // Written as a negated comparison so that NaN is refused as well; isfinite then removes
    // infinity.
    if (!(value >= 0.0) || !std::isfinite(value)) {
      return text + " is not a finite number >= 0";
    }
    return {};
  };
  return CLI::Validator(check, "FLOAT >= 0");
}

// The start point inside the box: where the run's first evaluation is.
std::vector<double> projected_start(const BuiltinProblem& p) {
  // Checking at the raw start could test a point the run does not visit: bounded-rosenbrock starts
  // its even variables at 3, which the upper bound moves to 2. An empty bound vector leaves that
  // side alone.
  std::vector<double> x = p.x0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!p.bounds.lower.empty()) x[i] = std::max(x[i], p.bounds.lower[i]);
    if (!p.bounds.upper.empty()) x[i] = std::min(x[i], p.bounds.upper[i]);
  }
  return x;
}

// The largest value in [0, INT_MAX] for which fits() holds, fits() being
// true up to some value and false beyond it (0 when it never holds).
template <class Fits>
long long largest_fitting(Fits fits) {
  long long low = 0;
  long long high = INT_MAX;
  while (low < high) {
    const long long mid = low + (high - low + 1) / 2;
    if (fits(mid)) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

bool ends_with_svg(const std::string& name) {
  std::string ext = std::filesystem::path(name).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".svg";
}

// Whether `file` can be written, found out before the run so that a long
// solve does not end in a file that cannot be written: opened for appending
// (nothing it holds is lost), and removed again when it did not exist.
std::string check_writable(const std::string& option, const std::string& file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const bool existed = fs::exists(file, ec);
  if (existed && fs::is_directory(file, ec)) return option + ": " + file + " is a directory";
  {
    std::ofstream probe(file, std::ios::app | std::ios::binary);
    if (!probe) return option + ": cannot open " + file + " for writing";
  }
  if (!existed) fs::remove(file, ec);
  return {};
}

struct OutputProblem {
  int status = kExitConverged;
  std::string message;  // empty: none
};

// What is wrong with the output files asked for: a misuse of the options
// (kExitRefused) or a file that cannot be written (kExitOutputFailed).
OutputProblem check_outputs(const CLI::App& app, bool check, const std::string& history,
                            const std::string& plot) {
  const bool want_history = app.count("--history") > 0;
  const bool want_plot = app.count("--plot") > 0;
  auto refused = [](std::string why) { return OutputProblem{kExitRefused, std::move(why)}; };
  if (want_history && history.empty()) return refused("--history: the file name is empty");
  if (want_plot && plot.empty()) return refused("--plot: the file name is empty");
  if (check && (want_history || want_plot)) {
    return refused(std::string(want_history ? "--history" : "--plot") +
                   " records a run, and --check-gradient makes none: give one or the other");
  }
  if (want_plot && !ends_with_svg(plot)) {
    return refused("--plot: " + plot + " does not end in .svg: the plot is an SVG picture");
  }
  if (want_history && want_plot) {
    std::error_code ec;
    const bool same = std::filesystem::weakly_canonical(history, ec) ==
                      std::filesystem::weakly_canonical(plot, ec);
    if (same || history == plot) {
      return refused("--history and --plot name the same file " + plot + ": give each its own");
    }
  }
  for (const auto& [option, file, wanted] :
       {std::tuple{"--history", &history, want_history}, std::tuple{"--plot", &plot, want_plot}}) {
    if (!wanted) continue;
    if (std::string why = check_writable(option, *file); !why.empty()) {
      return {kExitOutputFailed, why};
    }
  }
  return {};
}

}  // namespace

// Compares the problem's gradient with differences at the projected start and writes the report to
// out. Up to 1000 variables the component list stays empty, which checks them all.
int check_problem_gradient(const BuiltinProblem& problem, std::ostream& out) {
  const std::vector<double> x = projected_start(problem);
  GradientCheckOptions options;
  if (x.size() > kFullCheckLimit) {
    // Both ends and evenly spaced components between them.
    for (std::size_t k = 0; k < kSampledComponents; ++k) {
      // Multiplying before dividing makes the last index exactly n - 1. For n = 5000 the indices
      // are 0, 50, 100, ... up to 4999. They are distinct because n - 1 is at least 1000 here,
      // well above the 99 steps.
      options.components.push_back(k * (x.size() - 1) / (kSampledComponents - 1));
    }
  }
  const GradientCheck c = check_gradient(problem.f, x, options);
  out << "gradient check at the start point (projected into the box)\n" << c.summary();
  return c.ok ? kExitConverged : kExitNotConverged;
}

int solve_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{"Minimizes a built-in test problem with kestrin and prints a summary."};
  app.get_formatter()->column_width(34);

  std::string problem = "bounded-rosenbrock";
  int n = 25;
  Options options;
  bool progress = true;
  bool check = false;
  std::string history_file;
  std::string plot_file;

  std::map<std::string, std::string> names;
  std::string described = "problem to solve:";
  for (const auto& info : problem_list()) {
    names.emplace(info.name, info.name);
    described += std::string("\n  ") + info.name + ": " + info.description;
  }
  app.add_option("--problem", problem, described)
      ->check(CLI::IsMember(names))
      ->capture_default_str();
  app.add_option("-n,--size", n, "number of variables")
      ->transform(whole_number(1, INT_MAX))
      ->capture_default_str();
  app.add_option("-m,--memory", options.memory,
                 "correction pairs kept; 3 to 20 is the useful range: the workspace takes "
                 "2mn + 11m^2 + 5n + 8m doubles, so m = 3000 takes 792 MB whatever n")
      ->transform(whole_number(1, INT_MAX))
      ->capture_default_str();
  app.add_option("--factr", options.factr,
                 "stop when the relative reduction of f is at most factr * 2^-52")
      ->check(nonnegative_number())
      ->capture_default_str();
  app.add_option("--gradtol", options.gradtol,
                 "stop when the projected-gradient infinity norm is at most gradtol")
      ->check(nonnegative_number())
      ->capture_default_str();
  app.add_option("--max-iterations", options.max_iterations, "cap on iterations")
      ->transform(whole_number(0, INT_MAX))
      ->capture_default_str();
  app.add_option("--max-evaluations", options.max_evaluations, "cap on evaluations of f and g")
      ->transform(whole_number(1, INT_MAX))
      ->capture_default_str();
  app.add_option(
         "--print-level", options.print_level,
         "the optimizer's own reports, beside the progress lines: -1 (or below) none (the few "
         "messages it gives at every level go into the summary as notes); 0 the "
         "explanation of an unusual ending; 1 to 98 also a start block and the final f; "
         "99 also five lines per iteration; 100 also the final x; 101 also the start "
         "point and the bounds")
      ->transform(whole_number(INT_MIN, INT_MAX))
      ->capture_default_str();
  app.add_option("--threads", options.threads,
                 "threads for the optimizer's passes over the variables (the same results at "
                 "every count; worth it from some 30000 variables)")
      ->transform(whole_number(1, KESTRIN_POOL_MAX_THREADS))
      ->capture_default_str();
  bool no_progress = false;
  bool progress_asked = false;
  auto* progress_flag =
      app.add_flag("--progress", progress_asked,
                   "one progress line per iteration: f, |proj g|, |step| (the Euclidean norm of "
                   "the step taken), evaluations, time (the default)");
  app.add_flag("--no-progress", no_progress, "no progress lines")->excludes(progress_flag);
  app.add_flag("--check-gradient", check,
               "check the problem's gradient against central differences at the start point "
               "instead of solving");
  app.add_option("--history", history_file,
                 "write every iterate's f, projected-gradient norm, step_length (the line "
                 "search's multiple of the search direction, 1 for a full quasi-Newton step), "
                 "evaluations and time to this CSV file");
  app.add_option("--plot", plot_file,
                 "draw f - f_best and the projected-gradient norm per iteration (log scale, a "
                 "value of 0 on the bottom edge) into this SVG file (name ending in .svg)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help is a "parse error" that succeeds.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
      return app.exit(e, out, err);
    err << "kestrin-solve: " << e.what() << "\nRun with --help for more information.\n";
    return kExitRefused;
  }

  progress = !no_progress;
  // Every output file is checked before the solve, which may take long.
  if (const OutputProblem why = check_outputs(app, check, history_file, plot_file);
      !why.message.empty()) {
    err << "kestrin-solve: " << why.message << "\n";
    return why.status;
  }

  // The problem's own arrays come before the run's: refuse a size the
  // optimizer cannot lay out before allocating anything for it.
  if (!workspace_length(static_cast<std::size_t>(n), options.memory)) {
    err << "kestrin-solve: problem too large: n = " << n << " with m = " << options.memory
        << " needs a workspace 2mn + 11m^2 + 5n + 8m beyond 2^31 - 1 doubles";
    const int m = options.memory;
    if (const long long largest = largest_fitting([m](long long size) {
          return size > 0 && workspace_length(static_cast<std::size_t>(size), m).has_value();
        });
        largest > 0) {
      err << "; the largest n that fits with m = " << m << " is " << largest;
    } else {
      const long long memory = largest_fitting([n](long long mem) {
        return mem > 0 && workspace_length(static_cast<std::size_t>(n), static_cast<int>(mem));
      });
      err << " for any n; the largest m that fits with n = " << n << " is " << memory;
    }
    err << "\n";
    return kExitRefused;
  }
  BuiltinProblem p;
  try {
    p = make_problem(problem, n);
  } catch (const std::bad_alloc&) {
    err << "kestrin-solve: not enough memory for a problem of n = " << n << "\n";
    return kExitRefused;
  }
  out << "problem " << problem << ", n = " << n << ", m = " << options.memory << "\n";
  if (check) return check_problem_gradient(p, out);

  options.record_history = !history_file.empty() || !plot_file.empty();
  if (progress) options.on_iterate = ProgressPrinter(out);
  const Result r = minimize(p.f, p.x0, p.bounds, options);

  out << r.summary();
  if (!r.x.empty()) {
    out << "  x(1.." << std::min<std::size_t>(r.x.size(), 5) << ") =";
    char value[32];
    for (std::size_t i = 0; i < r.x.size() && i < 5; ++i) {
      std::snprintf(value, sizeof value, " %.10g", r.x[i]);
      out << value;
    }
    out << "\n";
  }
  try {
    if (!history_file.empty()) write_history_csv(history_file, r.history);
    if (!plot_file.empty()) {
      PlotOptions plot;
      plot.title = "kestrin-solve: " + problem + ", n = " + std::to_string(n) +
                   ", m = " + std::to_string(options.memory) + " (" +
                   std::string(to_string(r.status)) + ")";
      write_history_svg(plot_file, r.history, plot);
    }
  } catch (const std::exception& e) {
    err << "kestrin-solve: " << e.what() << "\n";
    return kExitOutputFailed;
  }
  if (r.status == Status::kInvalidInput || r.status == Status::kTooLarge ||
      r.status == Status::kOutOfMemory) {
    return kExitRefused;
  }
  return r.converged() ? kExitConverged : kExitNotConverged;
}

}  // namespace kestrin::tools
