// Everything one run owns: the problem as handed to the core, the core's
// arrays of the reverse-communication protocol, and the API's own progress
// through that protocol. Shared by the solver and its snapshot format.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/state.hpp"
#include "kestrin/problem.hpp"
#include "kestrin/result.hpp"

namespace kestrin::detail {

// Where the API stands in the protocol; saved with the run.
enum class Phase : std::uint32_t {
  kCallCore = 0,      // the next step calls the core with `task`
  kAwaitValues = 1,   // the core asked for f and g at x (task 20 or 21)
  kFirstIterate = 2,  // the start point's values went in: report it as iteration 0
  kHandleReturn = 3,  // the core returned `task`; not acted on yet
  kDone = 4,
  kCount = 5,
};

// Saved-state slots the API reads, numbered from 1 as in the core's
// documentation.
namespace slot {
inline constexpr int kLayoutFirst = 1;  // istate 1..16: the workspace layout
inline constexpr int kLayoutLast = 16;
inline constexpr int kCauchySegments = 22;
inline constexpr int kSkippedUpdates = 26;
inline constexpr int kOldestPair = 27;
inline constexpr int kStoredPairs = 28;
inline constexpr int kNewestPair = 29;
inline constexpr int kIterations = 30;
inline constexpr int kEvaluations = 34;
inline constexpr int kInfo = 35;
inline constexpr int kFreeCount = 38;
inline constexpr int kActiveCount = 39;
inline constexpr int kLeavingStart = 40;
inline constexpr int kEnteringCount = 41;
// dstate
inline constexpr int kDirectionNorm = 4;
inline constexpr int kProjectedGradientNorm = 13;
inline constexpr int kStepLength = 14;
}  // namespace slot

struct RunState {
  // The problem. lower/upper hold one value per variable (+-inf where there
  // is no bound); nbd is derived from them.
  std::size_t nvars = 0;  // as given, even when refused
  int n = 0;
  int m = 0;
  std::vector<double> lower, upper;
  std::vector<int> nbd;
  Options options;

  // The core's arrays.
  std::vector<double> x, g, work;
  double f = 0.0;
  std::vector<int> iwork;
  int task = 2;  // TASK_START
  int searchtask = 0;
  std::array<int, kLstateCount> lstate{};
  std::array<int, kIstateCount> istate{};
  std::array<double, kDstateCount> dstate{};

  // The API's progress.
  Phase phase = Phase::kCallCore;
  Status status = Status::kRunning;
  std::string refusal;  // the message of input refused at construction
  int evaluations = 0;  // values told so far

  // The last iterate (iteration 0: the projected start point).
  bool have_iterate = false;
  std::vector<double> last_x, last_g;
  Iterate iterate;

  // Not saved: elapsed time counts from construction or resumption.
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  std::vector<double> scratch_g;  // run(): f writes here, so a throw leaves g intact

  int istate_at(int s) const { return istate[static_cast<std::size_t>(s - 1)]; }
  double dstate_at(int s) const { return dstate[static_cast<std::size_t>(s - 1)]; }

  // Points iterate.x and iterate.g at last_x and last_g.
  void bind_iterate() {
    iterate.x = last_x;
    iterate.g = last_g;
  }
};

// The layout the core writes into istate slots 1..16 on a start call, for a
// problem whose workspace passed workspace_length().
std::array<int, slot::kLayoutLast> expected_layout(int n, int m);

}  // namespace kestrin::detail
