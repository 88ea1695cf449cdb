// kestrin with Eigen vectors (optional: include it only where Eigen 3.3 or
// later is available, and link Eigen3::Eigen; libkestrin_cpp itself does not
// use Eigen).
//
//   double f(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd> g);
//   Eigen::VectorXd x0 = ..., lower = ..., upper = ...;
//   kestrin::Result r = kestrin::eigen::minimize(f, x0, lower, upper, options);
//   Eigen::Map<const Eigen::VectorXd> x = kestrin::eigen::view(r.x);
//
// The objective sees the run's own x and gradient arrays through Eigen maps:
// nothing is copied at an evaluation. It may take x as
// Eigen::Ref<const Eigen::VectorXd> (by value or const reference) or as
// Eigen::Map<const Eigen::VectorXd>, and g as Eigen::Ref<Eigen::VectorXd> or
// Eigen::Map<Eigen::VectorXd> (by value or reference), or be a template over
// Eigen::MatrixBase. An x taken as const Eigen::VectorXd& would compile too,
// but Eigen would copy x into a temporary at every evaluation; a g taken as
// Eigen::VectorXd& does not compile (it cannot alias the run's array).
#pragma once

#include <Eigen/Core>
#include <functional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestrin/kestrin.hpp"

namespace kestrin::eigen {

using ConstVectorMap = Eigen::Map<const Eigen::VectorXd>;  // a read-only view
using VectorMap = Eigen::Map<Eigen::VectorXd>;             // a writable view

// Eigen views of memory the caller or a run owns (no copy).
inline ConstVectorMap view(std::span<const double> v) {
  return ConstVectorMap(v.data(), static_cast<Eigen::Index>(v.size()));
}
inline VectorMap view(std::span<double> v) {
  return VectorMap(v.data(), static_cast<Eigen::Index>(v.size()));
}
inline ConstVectorMap view(const std::vector<double>& v) {
  return view(std::span<const double>(v));
}
inline VectorMap view(std::vector<double>& v) {
  return view(std::span<double>(v));
}

// A span over an Eigen vector's coefficients (contiguous by construction of
// Ref<const VectorXd>, which copies only an expression that is not).
inline std::span<const double> span_of(const Eigen::Ref<const Eigen::VectorXd>& v) {
  return {v.data(), static_cast<std::size_t>(v.size())};
}

// The kestrin objective that calls f with maps of the run's x and g. f is
// called in place (the Objective refers to it), so it must outlive every use
// of the returned Objective; a stateful functor sees every evaluation.
template <class F>
Objective objective(F& f) {
  static_assert(std::is_invocable_r_v<double, F&, ConstVectorMap&, VectorMap&>,
                "kestrin::eigen: the objective must be callable as "
                "double(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd> g) "
                "or with Eigen::Map arguments");
  return [&f](std::span<const double> x, std::span<double> g) {
    ConstVectorMap xm = view(x);
    VectorMap gm = view(g);
    return static_cast<double>(f(xm, gm));
  };
}

namespace detail {
// A side of the box as the C++ API's Bounds want it (empty: no bound).
inline std::vector<double> bound_side(const Eigen::Ref<const Eigen::VectorXd>& side) {
  return std::vector<double>(side.data(), side.data() + side.size());
}
}  // namespace detail

// minimize() over Eigen vectors. x0 is read in place; the bounds (an empty
// vector: no bound on that side) are copied once into the run's Bounds. The
// objective is called in place, as objective() says.
template <class F>
Result minimize(F&& f, const Eigen::Ref<const Eigen::VectorXd>& x0,
                const Eigen::Ref<const Eigen::VectorXd>& lower,
                const Eigen::Ref<const Eigen::VectorXd>& upper, const Options& options = {}) {
  const Bounds bounds{detail::bound_side(lower), detail::bound_side(upper)};
  return kestrin::minimize(objective(f), span_of(x0), bounds, options);
}

// Without bounds.
template <class F>
Result minimize(F&& f, const Eigen::Ref<const Eigen::VectorXd>& x0, const Options& options = {}) {
  return kestrin::minimize(objective(f), span_of(x0), options);
}

}  // namespace kestrin::eigen
