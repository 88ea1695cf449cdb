// kestrin::eigen: an objective written with Eigen vectors sees the run's own
// arrays (no copy at any evaluation) and gives the same run, bit for bit, as
// the same objective written with spans.
#include "kestrin/eigen.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <set>
#include <span>
#include <vector>

#include "support/objectives.hpp"

namespace {

using Eigen::VectorXd;

// The shared chained Rosenbrock, read and written through each form's own
// data pointer, so that equal runs mean the adapter changed nothing.
template <class X, class G>
double rosenbrock_body(const X& x, G& g, std::size_t n) {
  return kestrin::testing::chained_rosenbrock_sum(n, x.data(), g.data());
}

double span_rosenbrock(std::span<const double> x, std::span<double> g) {
  return rosenbrock_body(x, g, x.size());
}

// Records where every evaluation's x and g live.
struct Recording {
  std::set<const double*> x_seen;
  std::set<const double*> g_seen;
  int calls = 0;
  double operator()(const Eigen::Ref<const VectorXd>& x, Eigen::Ref<VectorXd> g) {
    ++calls;
    x_seen.insert(x.data());
    g_seen.insert(g.data());
    return rosenbrock_body(x, g, static_cast<std::size_t>(x.size()));
  }
};

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(EigenAdapter, TheObjectiveSeesTheRunsOwnArrays) {
  const int n = 30;
  VectorXd x0 = VectorXd::Constant(n, 3.0);
  VectorXd lower = VectorXd::Constant(n, -1.0);
  VectorXd upper = VectorXd::Constant(n, 0.8);
  for (int i = 1; i < n; i += 2) {
    lower[i] = 0.5;
    upper[i] = 2.0;
  }
  Recording f;
  std::set<const double*> iterate_x, iterate_g;
  kestrin::Options options;
  options.on_iterate = [&](const kestrin::Iterate& it) {
    iterate_x.insert(it.x.data());
    iterate_g.insert(it.g.data());
    return kestrin::Action::kContinue;
  };
  const kestrin::Result r = kestrin::eigen::minimize(f, x0, lower, upper, options);
  ASSERT_TRUE(r.converged()) << r.summary();
  // The caller's functor itself was called, once per evaluation.
  EXPECT_EQ(f.calls, r.evaluations);
  // Every evaluation saw one x array and one g array, and they are the
  // run's own (the iterates view them; an iterate may also be shown from
  // the core's saved copy of the point where a line search began): no
  // evaluation worked on a copy.
  ASSERT_EQ(f.x_seen.size(), 1u);
  ASSERT_EQ(f.g_seen.size(), 1u);
  EXPECT_EQ(iterate_x.count(*f.x_seen.begin()), 1u);
  EXPECT_EQ(iterate_g.count(*f.g_seen.begin()), 1u);
  EXPECT_NE(*f.x_seen.begin(), x0.data()) << "x0 is the caller's, not the run's";

  // The same run in the span form: equal bits.
  kestrin::Bounds bounds{std::vector<double>(lower.data(), lower.data() + n),
                         std::vector<double>(upper.data(), upper.data() + n)};
  const kestrin::Result s =
      kestrin::minimize(span_rosenbrock, std::vector<double>(x0.data(), x0.data() + n), bounds);
  EXPECT_TRUE(same_bits(r.x, s.x));
  EXPECT_TRUE(same_bits(r.g, s.g));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(r.f), std::bit_cast<std::uint64_t>(s.f));
  EXPECT_EQ(r.iterations, s.iterations);
  EXPECT_EQ(r.evaluations, s.evaluations);
  EXPECT_EQ(r.status, s.status);
  // The result reads as an Eigen vector without a copy.
  const kestrin::eigen::ConstVectorMap x = kestrin::eigen::view(r.x);
  EXPECT_EQ(x.data(), r.x.data());
  EXPECT_EQ(x.size(), n);
}

// Map arguments, no bounds, a segment of a larger vector as x0 (a Ref of a
// contiguous block: read in place), and the same bits as the span form.
TEST(EigenAdapter, MapArgumentsAndABlockStart) {
  const int n = 12;
  VectorXd storage(n + 4);
  for (int i = 0; i < n + 4; ++i) storage[i] = i % 2 == 0 ? -1.2 : 1.0;
  auto map_form = [](const kestrin::eigen::ConstVectorMap& x, kestrin::eigen::VectorMap g) {
    return rosenbrock_body(x, g, static_cast<std::size_t>(x.size()));
  };
  const kestrin::Result r = kestrin::eigen::minimize(map_form, storage.segment(2, n));
  const kestrin::Result s = kestrin::minimize(
      span_rosenbrock, std::vector<double>(storage.data() + 2, storage.data() + 2 + n));
  ASSERT_TRUE(r.converged()) << r.summary();
  EXPECT_TRUE(same_bits(r.x, s.x));
  EXPECT_EQ(r.iterations, s.iterations);
  EXPECT_EQ(kestrin::eigen::span_of(storage.segment(2, n)).data(), storage.data() + 2);
}

// One-sided bounds: an empty Eigen vector is no bound on that side.
TEST(EigenAdapter, AnEmptySideIsNoBound) {
  auto shifted = [](const Eigen::Ref<const VectorXd>& x, Eigen::Ref<VectorXd> g) {
    g = 2.0 * (x.array() - 1.0).matrix();
    return (x.array() - 1.0).square().sum();
  };
  const VectorXd x0 = VectorXd::Zero(4);
  const kestrin::Result r =
      kestrin::eigen::minimize(shifted, x0, VectorXd(), VectorXd::Constant(4, 0.25));
  ASSERT_TRUE(r.converged()) << r.summary();
  for (double xi : r.x) EXPECT_EQ(xi, 0.25);
}

}  // namespace
