// The built-in problems of kestrin-solve.
#pragma once

#include <string>
#include <vector>

#include "kestrin/kestrin.hpp"

namespace kestrin::tools {

struct BuiltinProblem {
  std::vector<double> x0;
  Bounds bounds;
  Objective f;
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
