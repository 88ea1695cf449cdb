// kestrin-solve: solves one of the built-in problems with progress output
// and prints the summary. Exit status: 0 converged, 1 ended otherwise (a cap,
// a failed line search), 2 input refused; option errors use CLI11's codes.
#include <CLI/CLI.hpp>
#include <climits>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "kestrin/kestrin.hpp"
#include "tools/problems.hpp"

int main(int argc, char** argv) {
  CLI::App app{"Minimizes a built-in test problem with kestrin and prints a summary."};
  app.get_formatter()->column_width(34);

  std::string problem = "bounded-rosenbrock";
  int n = 25;
  kestrin::Options options;
  bool progress = true;

  std::map<std::string, std::string> names;
  std::string described = "problem to solve:";
  for (const auto& info : kestrin::tools::problem_list()) {
    names.emplace(info.name, info.name);
    described += std::string("\n  ") + info.name + ": " + info.description;
  }
  app.add_option("--problem", problem, described)
      ->check(CLI::IsMember(names))
      ->capture_default_str();
  app.add_option("-n,--size", n, "number of variables")
      ->check(CLI::Range(1, INT_MAX))
      ->capture_default_str();
  app.add_option("-m,--memory", options.memory, "correction pairs kept")
      ->check(CLI::Range(1, INT_MAX))
      ->capture_default_str();
  app.add_option("--factr", options.factr,
                 "stop when the relative reduction of f is at most factr * 2^-52")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_option("--gradtol", options.gradtol,
                 "stop when the projected-gradient infinity norm is at most gradtol")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_option("--max-iterations", options.max_iterations, "cap on iterations")
      ->check(CLI::Range(0, INT_MAX))
      ->capture_default_str();
  app.add_option("--max-evaluations", options.max_evaluations, "cap on evaluations of f and g")
      ->check(CLI::Range(1, INT_MAX))
      ->capture_default_str();
  app.add_option("--print-level", options.print_level,
                 "the optimizer's own reports: -1 few, 0 ending, 1 start and end, 99 every "
                 "iteration, 101 also vectors")
      ->capture_default_str();
  app.add_flag("--progress,!--no-progress", progress,
               "one progress line per iteration (default on)");
  CLI11_PARSE(app, argc, argv);

  const kestrin::tools::BuiltinProblem p = kestrin::tools::make_problem(problem, n);
  if (progress) options.on_iterate = kestrin::ProgressPrinter(std::cout);
  std::cout << "problem " << problem << ", n = " << n << ", m = " << options.memory << "\n";
  const kestrin::Result r = kestrin::minimize(p.f, p.x0, p.bounds, options);

  std::cout << r.summary();
  if (!r.x.empty()) {
    std::cout << "  x(1.." << std::min<std::size_t>(r.x.size(), 5) << ") =";
    char value[32];
    for (std::size_t i = 0; i < r.x.size() && i < 5; ++i) {
      std::snprintf(value, sizeof value, " %.10g", r.x[i]);
      std::cout << value;
    }
    std::cout << "\n";
  }
  if (r.status == kestrin::Status::kInvalidInput || r.status == kestrin::Status::kTooLarge) {
    return 2;
  }
  return r.converged() ? 0 : 1;
}
