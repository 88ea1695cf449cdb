/*
 * Compares each rank's settings and vectors with rank 0's and turns the first mismatch into one
 * refusal text. check_agreement broadcasts rank 0's settings, then streams its three vectors using
 * the lengths found in those settings, then picks the reporting rank by a minimum and broadcasts
 * that rank's text. A rank that has already found a difference still joins the remaining
 * broadcasts, because the others would otherwise wait in a collective call.
 */
#include "mpi/agreement.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <sstream>
#include <vector>

#include "kestrin/mpi.hpp"

namespace kestrin::mpi::detail {
namespace {

// Doubles per broadcast while comparing the vectors: bounded scratch memory
// whatever n is.
constexpr std::size_t kChunk = std::size_t{1} << 20;

// Unlike ==, this lets a NaN match a NaN of the same bits and tells 0.0 from -0.0.
bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

struct Setting {
  const char* name;
  double value;
};

// Everything of the options that changes the run's arithmetic or its
// ending. The callback and the report stream are rank 0's alone.
std::array<Setting, 11> settings_of(std::span<const double> x0, const Bounds& b, const Options& o) {
  // The three sizes must stay in slots 0 to 2: check_agreement reads root[0], root[1] and root[2]
  // as the vector lengths.
  return {{{"the number of variables n", static_cast<double>(x0.size())},
           {"the size of bounds.lower", static_cast<double>(b.lower.size())},
           {"the size of bounds.upper", static_cast<double>(b.upper.size())},
           {"options.memory", static_cast<double>(o.memory)},
           {"options.factr", o.factr},
           {"options.gradtol", o.gradtol},
           {"options.max_iterations", static_cast<double>(o.max_iterations)},
           {"options.max_evaluations", static_cast<double>(o.max_evaluations)},
           {"options.non_finite", static_cast<double>(static_cast<int>(o.non_finite))},
           {"options.record_history", o.record_history ? 1.0 : 0.0},
           {"options.max_seconds", o.max_seconds}}};
}

// Seventeen significant digits keep two unequal finite doubles from printing alike.
std::string differs(const char* what, double mine, double root) {
  std::ostringstream text;
  text.precision(17);
  text << what << " is " << mine << " here and " << root << " on rank " << kRoot;
  return text.str();
}

// Rank 0's values of one vector, root_size of them, against this rank's own;
// the first difference goes into `why` unless it already holds one.
void compare_vector(const Comm& comm, const char* name, std::span<const double> mine,
                    std::size_t root_size, std::string& why) {
  std::vector<double> chunk(std::min(kChunk, root_size));
  const bool comparable = mine.size() == root_size;
  // For root_size 2,500,000 the pieces are 1,048,576, 1,048,576 and 402,848 doubles. For root_size
  // 0 the chunk is empty and the body never runs, so the zero step does no harm.
  for (std::size_t first = 0; first < root_size; first += chunk.size()) {
    const std::size_t count = std::min(chunk.size(), root_size - first);
    const std::span<double> piece(chunk.data(), count);
    if (comm.rank() == kRoot) std::copy_n(mine.begin() + first, count, chunk.begin());
    comm.broadcast(piece, kRoot);
    // Only the comparison is skipped, after the broadcast. A differing size is already recorded in
    // `why` by the settings check, and indexing `mine` by root_size could then run past its end.
    if (!comparable || !why.empty()) continue;
    for (std::size_t i = 0; i < count; ++i) {
      if (!same_bits(mine[first + i], piece[i])) {
        const std::string element = std::string(name) + "[" + std::to_string(first + i) + "]";
        why = differs(element.c_str(), mine[first + i], piece[i]);
        break;
      }
    }
  }
}

}  // namespace

std::optional<std::string> check_agreement(const Comm& comm, std::span<const double> x0,
                                           const Bounds& bounds, const Options& options) {
  const auto mine = settings_of(x0, bounds, options);
  std::array<double, mine.size()> root{};
  for (std::size_t i = 0; i < mine.size(); ++i) root[i] = mine[i].value;
  comm.broadcast(std::span<double>(root), kRoot);

  std::string why;
  for (std::size_t i = 0; i < mine.size() && why.empty(); ++i) {
    if (!same_bits(mine[i].value, root[i])) why = differs(mine[i].name, mine[i].value, root[i]);
  }
  compare_vector(comm, "x0", x0, static_cast<std::size_t>(root[0]), why);
  compare_vector(comm, "bounds.lower", bounds.lower, static_cast<std::size_t>(root[1]), why);
  compare_vector(comm, "bounds.upper", bounds.upper, static_cast<std::size_t>(root[2]), why);

  // An agreeing rank offers comm.size(), which is above every rank number. With 4 ranks where 2
  // and 3 disagree, the values 4, 4, 2, 3 give 2; the result is 4 only if all agree.
  const int first_bad = comm.min(why.empty() ? comm.size() : comm.rank());
  if (first_bad == comm.size()) return std::nullopt;
  // Replaces each rank's own `why` with the text of first_bad, which makes the returned refusal
  // identical everywhere.
  comm.broadcast(why, first_bad);
  return "rank " + std::to_string(first_bad) + " disagrees with rank " + std::to_string(kRoot) +
         ": " + why + " (every rank must pass the same x0, bounds and options)";
}

}  // namespace kestrin::mpi::detail
