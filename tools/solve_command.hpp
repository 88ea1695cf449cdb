// kestrin-solve as a function, so its tests run it in process.
#pragma once

#include <iosfwd>

#include "tools/problems.hpp"

namespace kestrin::tools {

// The exit statuses of kestrin-solve.
enum ExitStatus : int {
  kExitConverged = 0,     // the run converged; --check-gradient: the gradient agrees
  kExitNotConverged = 1,  // a cap, a failed line search; --check-gradient: a wrong component
  kExitRefused = 2,       // an option error, or input the optimizer refuses
  kExitOutputFailed = 3,  // --history or --plot could not be written
};

// Parses the command line (argv[0] is the program) and does what it asks;
// out gets the report, err the errors. Returns the exit status.
int solve_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// --check-gradient: the problem's gradient against central differences at
// the start point projected into the box (every component up to 1000
// variables, 100 spread over the others); prints the summary.
int check_problem_gradient(const BuiltinProblem& problem, std::ostream& out);

}  // namespace kestrin::tools
