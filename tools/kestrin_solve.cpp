// kestrin-solve: solves one of the built-in problems with progress output
// and prints the summary, or checks a problem's gradient. Exit status: 0
// converged (or the gradient agrees), 1 ended otherwise (a cap, a failed line
// search, a wrong gradient component), 2 an option error or refused input,
// 3 an output file that could not be written.
#include <iostream>

#include "tools/solve_command.hpp"

int main(int argc, char** argv) {
  return kestrin::tools::solve_command(argc, argv, std::cout, std::cerr);
}
