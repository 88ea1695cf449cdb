// Input checks, projection of the start point and the projected-gradient norm.
#pragma once

#include "base/box.hpp"
#include "base/views.hpp"
#include "parallel/pool.hpp"

namespace kestrin {

// errclb_: sets task (and infocode, k for a per-variable error) on an error.
void check_input(int n, int m, double factr, const BoxView& box, int& task, int& infocode, int& k);

struct StartFlags {
  bool projected = false;
  bool hasbounds = false;
  bool allboxed = true;
};

// active_: moves x into the box and gives every variable its status.
StartFlags project_start(const BoxView& box, DVec x, IVec varstat, int verbosity);

// projgr_: infinity norm of the projected gradient; with a pool, the maxima
// of fixed ranges (exact in any order) reduced in range order.
double projected_gradient_norm(const BoxView& box, CDVec x, CDVec g,
                               parallel::Pool* pool = nullptr);

}  // namespace kestrin
