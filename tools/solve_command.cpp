#include "tools/solve_command.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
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
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  return error == std::errc() && end == last && first != last;
}

// A whole number within [low, high]. A number in exponent form that is an
// exact whole number ("1e6") is that number.
CLI::Validator whole_number(long long low, long long high) {
  auto check = [low, high](std::string& text) -> std::string {
    double value = 0.0;
    if (!parse_double(text, value) || std::isnan(value)) {
      return "'" + text + "' is not a whole number";
    }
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
    if (!(value >= 0.0) || !std::isfinite(value)) {
      return text + " is not a finite number >= 0";
    }
    return {};
  };
  return CLI::Validator(check, "FLOAT >= 0");
}

// The start point inside the box: where the run's first evaluation is.
std::vector<double> projected_start(const BuiltinProblem& p) {
  std::vector<double> x = p.x0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!p.bounds.lower.empty()) x[i] = std::max(x[i], p.bounds.lower[i]);
    if (!p.bounds.upper.empty()) x[i] = std::min(x[i], p.bounds.upper[i]);
  }
  return x;
}

}  // namespace

int check_problem_gradient(const BuiltinProblem& problem, std::ostream& out) {
  const std::vector<double> x = projected_start(problem);
  GradientCheckOptions options;
  if (x.size() > kFullCheckLimit) {
    // Both ends and evenly spaced components between them.
    for (std::size_t k = 0; k < kSampledComponents; ++k) {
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
  app.add_option("-m,--memory", options.memory, "correction pairs kept")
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
  app.add_option("--print-level", options.print_level,
                 "the optimizer's own reports: -1 few, 0 ending, 1 start and end, 99 every "
                 "iteration, 101 also vectors")
      ->transform(whole_number(INT_MIN, INT_MAX))
      ->capture_default_str();
  app.add_option("--threads", options.threads,
                 "threads for the optimizer's passes over the variables (the same results at "
                 "every count; worth it from some 30000 variables)")
      ->transform(whole_number(1, KESTRIN_POOL_MAX_THREADS))
      ->capture_default_str();
  app.add_flag("--progress,!--no-progress", progress,
               "one progress line per iteration (default on)");
  app.add_flag("--check-gradient", check,
               "check the problem's gradient against central differences at the start point "
               "instead of solving");
  app.add_option("--history", history_file,
                 "write every iterate's f, projected-gradient norm, step, evaluations and time "
                 "to this CSV file");
  app.add_option("--plot", plot_file,
                 "draw f - f_best and the projected-gradient norm per iteration (log scale) "
                 "into this SVG file");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help is a "parse error" that succeeds.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
      return app.exit(e, out, err);
    err << "kestrin-solve: " << e.what() << "\nRun with --help for more information.\n";
    return kExitRefused;
  }

  // The problem's own arrays come before the run's: refuse a size the
  // optimizer cannot lay out before allocating anything for it.
  if (!workspace_length(static_cast<std::size_t>(n), options.memory)) {
    err << "kestrin-solve: problem too large: n = " << n << " with m = " << options.memory
        << " needs a workspace 2mn + 11m^2 + 5n + 8m beyond 2^31 - 1 doubles\n";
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
