// kestrin's C++ API: minimization of a smooth function under simple bounds.
//
//   kestrin::Result r = kestrin::minimize(f, x0, bounds, options);
//   std::cout << r.summary();
//
// Built on the reverse-communication core of kestrin.h; see solver.hpp for the
// stepwise form with save and resume.
#pragma once

#include "kestrin/problem.hpp"
#include "kestrin/progress.hpp"
#include "kestrin/result.hpp"
#include "kestrin/solver.hpp"
