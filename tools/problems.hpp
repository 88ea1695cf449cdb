// The built-in problems of kestrin-solve. Each has a known answer and is
// conditioned so that a run with the default options ends there at every
// size: the optimizer's progress on them does not slow down as n grows.
#pragma once

#include <string>
#include <vector>

#include "kestrin/kestrin.hpp"

namespace kestrin::tools {

struct BuiltinProblem {
  std::vector<double> x0;
  Bounds bounds;
  Objective f;
  std::vector<double> answer;  // the minimizer
  double f_answer = 0.0;       // f there
};

// The names accepted by make_problem, with a line of description each.
struct ProblemInfo {
  const char* name;
  const char* description;
};
const std::vector<ProblemInfo>& problem_list();

// n >= 1 variables; the name must be one of problem_list().
BuiltinProblem make_problem(const std::string& name, int n);

}  // namespace kestrin::tools
