// Refused input: a clear status and message, no evaluation, no crash.
#include <gtest/gtest.h>

#include <limits>

#include "api_support.hpp"

namespace kestrin_api_test {
namespace {

// At namespace scope, so the captureless lambdas passed to with() can name it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One row of the refusal table. It is an aggregate filled by position, so reordering the fields
// means reordering the rows in bad_inputs() too.
struct BadInput {
  const char* name;
  std::vector<double> x0;
  kestrin::Bounds bounds;
  kestrin::Options options;
  kestrin::Status status;
  // Looked up with find() in the result's message and in the solver's summary, so a fragment is
  // enough. It must not be empty, since find() would then succeed on whatever text came back.
  const char* message_part;
};

// Starts from default options and changes only what `edit` touches, so a row shows just its own
// departure. The parameter is a plain function pointer: a lambda with captures will not convert to
// it.
kestrin::Options with(void (*edit)(kestrin::Options&)) {
  kestrin::Options o;
  edit(o);
  return o;
}

// Each row breaks one rule, so the expected message can be tied to it. Indices in the messages
// count from 0: a NaN in the second lower bound is reported as bounds.lower[1]. The kTooLarge rows
// have a valid memory but too long a workspace: one variable with m = 13972 needs 2147524349
// elements, above 2147483647.
std::vector<BadInput> bad_inputs() {
  using kestrin::Status;
  const std::vector<double> x3{1.0, 2.0, 3.0};
  return {
      {"no variables", {}, {}, {}, Status::kInvalidInput, "empty"},
      {"lower too short",
       x3,
       {{0.0, 0.0}, {}},
       {},
       Status::kInvalidInput,
       "bounds.lower has 2 values for 3"},
      {"upper too long",
       x3,
       {{}, {1.0, 1.0, 1.0, 1.0}},
       {},
       Status::kInvalidInput,
       "bounds.upper has 4 values for 3"},
      {"NaN lower",
       x3,
       {{0.0, kNaN, 0.0}, {}},
       {},
       Status::kInvalidInput,
       "bounds.lower[1] is NaN"},
      {"NaN upper",
       x3,
       {{}, {5.0, 5.0, kNaN}},
       {},
       Status::kInvalidInput,
       "bounds.upper[2] is NaN"},
      {"lower above upper",
       x3,
       {{0.0, 2.0, 0.0}, {1.0, 1.0, 1.0}},
       {},
       Status::kInvalidInput,
       "bounds.lower[1] = 2 > bounds.upper[1] = 1"},
      {"lower +inf",
       x3,
       {{0.0, 0.0, kInfinity}, {}},
       {},
       Status::kInvalidInput,
       "bounds.lower[2] is +inf"},
      {"upper -inf",
       x3,
       {{}, {-kInfinity, 0.0, 0.0}},
       {},
       Status::kInvalidInput,
       "bounds.upper[0] is -inf"},
      {"NaN start", {1.0, kNaN}, {}, {}, Status::kInvalidInput, "x0[1] = nan is not finite"},
      {"infinite start", {kInfinity}, {}, {}, Status::kInvalidInput, "x0[0] = inf is not finite"},
      {"memory 0",
       x3,
       {},
       with([](kestrin::Options& o) { o.memory = 0; }),
       Status::kInvalidInput,
       "memory must be at least 1 (got 0)"},
      {"memory -3",
       x3,
       {},
       with([](kestrin::Options& o) { o.memory = -3; }),
       Status::kInvalidInput,
       "memory must be at least 1 (got -3)"},
      {"factr negative",
       x3,
       {},
       with([](kestrin::Options& o) { o.factr = -1.0; }),
       Status::kInvalidInput,
       "factr must be a number >= 0"},
      {"factr NaN",
       x3,
       {},
       with([](kestrin::Options& o) { o.factr = kNaN; }),
       Status::kInvalidInput,
       "factr must be a number >= 0"},
      {"gradtol NaN",
       x3,
       {},
       with([](kestrin::Options& o) { o.gradtol = kNaN; }),
       Status::kInvalidInput,
       "gradtol must be a number >= 0"},
      {"max_iterations negative",
       x3,
       {},
       with([](kestrin::Options& o) { o.max_iterations = -1; }),
       Status::kInvalidInput,
       "max_iterations must be >= 0"},
      {"max_evaluations 0",
       x3,
       {},
       with([](kestrin::Options& o) { o.max_evaluations = 0; }),
       Status::kInvalidInput,
       "max_evaluations must be >= 1"},
      // For one variable the workspace passes 2^31 - 1 at m = 13972.
      {"workspace beyond 32 bits",
       {0.0},
       {},
       with([](kestrin::Options& o) { o.memory = 13972; }),
       Status::kTooLarge,
       "too large"},
      {"memory near 2^31",
       {0.0},
       {},
       with([](kestrin::Options& o) { o.memory = std::numeric_limits<int>::max(); }),
       Status::kTooLarge,
       "too large"},
  };
}

TEST(ApiInput, RefusedBeforeAnyEvaluation) {
  // Lives outside the loop and is captured by reference, so it adds up the objective calls of
  // every row.
  int calls = 0;
  const kestrin::Objective counted = [&](std::span<const double> x, std::span<double> g) {
    ++calls;
    return chained_rosenbrock(x, g);
  };
  for (const BadInput& c : bad_inputs()) {
    SCOPED_TRACE(c.name);
    const kestrin::Result r = kestrin::minimize(counted, c.x0, c.bounds, c.options);
    EXPECT_EQ(r.status, c.status) << kestrin::to_string(r.status);
    EXPECT_NE(r.message.find(c.message_part), std::string::npos) << r.message;
    EXPECT_FALSE(r.converged());
    EXPECT_TRUE(r.x.empty());
    // NaN compares unequal even to itself, so EXPECT_EQ could not check this.
    EXPECT_TRUE(std::isnan(r.f));
    EXPECT_EQ(r.evaluations, 0);
    EXPECT_EQ(r.task, 0);  // the core was never called

    // The constructor does not throw on the same input. The solver is done from birth, next()
    // reports that at once, and save() throws, there being no run to save.
    kestrin::Solver s(c.x0, c.bounds, c.options);
    EXPECT_TRUE(s.done());
    EXPECT_EQ(s.next(), kestrin::Event::kDone);
    EXPECT_THROW(s.save(), std::logic_error);
    // Asked last, so the reason for the refusal must outlive the next() and the failed save()
    // before it.
    EXPECT_NE(s.result().summary().find(c.message_part), std::string::npos);
  }
  EXPECT_EQ(calls, 0);
}

// Values at the edge of what is accepted run normally.
TEST(ApiInput, EdgesThatAreAccepted) {
  struct Case {
    const char* name;
    std::vector<double> x0;
    // Read down the columns, one per variable: {1, -inf} with {1, inf} fixes the first variable at
    // 1 and leaves the second free. The start 0 lies outside that bound and is accepted all the
    // same.
    kestrin::Bounds bounds;
    kestrin::Options options;
  } cases[] = {
      {"fixed variable (lower == upper)", {0.0, 0.0}, {{1.0, -kInfinity}, {1.0, kInfinity}}, {}},
      {"one-sided infinities", {0.0, 0.0}, {{-kInfinity, 0.5}, {0.5, kInfinity}}, {}},
      {"factr 0, gradtol 0, memory 1", {0.5, 0.5}, {}, with([](kestrin::Options& o) {
         // The smallest values that the checks for factr, gradtol and memory let through.
         o.factr = 0.0, o.gradtol = 0.0, o.memory = 1;
       })},
      {"memory above n", {-1.2, 1.0}, {}, with([](kestrin::Options& o) { o.memory = 40; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const kestrin::Result r = kestrin::minimize(chained_rosenbrock, c.x0, c.bounds, c.options);
    EXPECT_NE(r.status, kestrin::Status::kInvalidInput) << r.message;
    // A refusal under another status, such as kTooLarge, would pass the check above; a count of at
    // least one shows that the run really began.
    EXPECT_GE(r.evaluations, 1);
  }
}

// The length is 2mn + 11m² + 5n + 8m. The row with n = 429496729 and m = 0 gives 2147483645, which
// would fit, so there it is m that is refused. With m at the int maximum, 11m² exceeds even 64
// bits, so the limit cannot be tested by simply computing the sum in std::int64_t.
TEST(ApiInput, WorkspaceLengthIsExactAndRefusesBeyond32Bits) {
  struct Case {
    // Wider than int on 64-bit platforms, so that the table can hold 2^31 variables, one more than
    // an int can count.
    std::size_t n;
    int m;
    // Empty where no length exists: n is 0, m is below 1, or the result passes 2^31 - 1.
    std::optional<std::int64_t> length;
  } cases[] = {
      {3, 2, 87},  // 2*2*3 + 11*4 + 5*3 + 8*2
      {1, 1, 26},
      {0, 5, std::nullopt},
      {5, 0, std::nullopt},
      {5, -1, std::nullopt},
      {1, 13971, 2147216966},  // the largest m for one variable
      {1, 13972, std::nullopt},

      {std::size_t{1} << 31, 1, std::nullopt},
      {429496729, 0, std::nullopt},
      {(std::size_t{1} << 31) - 1, std::numeric_limits<int>::max(), std::nullopt},
      // m = 1: 7n + 19, the largest n with a workspace of at most 2^31 - 1 and the next.
      {306783375, 1, 2147483644},
      {306783376, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " x " + std::to_string(c.m));
    EXPECT_EQ(kestrin::workspace_length(c.n, c.m), c.length);
  }
}

}  // namespace
}  // namespace kestrin_api_test
