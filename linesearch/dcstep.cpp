// dcstep_: one safeguarded cubic/quadratic interpolation step of the step
// search, and the update of the interval of uncertainty.
#include <cmath>

#include "base/minmax.hpp"
#include "kestrin_module.h"
#include "linesearch/linesearch.hpp"

namespace kestrin {

namespace {

// Fraction of the way from the trial step towards the other end that bounds a
// case-3 step once the minimizer is bracketed.
constexpr double kBracketedReach = 0.66;

// The interpolating cubic's theta = 3 (f1 - f2) / (s2 - s1) + g1 + g2, summed
// left to right, and the radicand of its gamma. Both derivatives are divided by
// the largest magnitude among theta, g1 and g2 so that the radicand neither
// overflows nor underflows.
struct Cubic {
  double theta;
  double scale;
  double radicand;
};

Cubic fit_cubic(double f1, double f2, double s1, double s2, double g1, double g2) {
  Cubic c{};
  c.theta = 3.0 * (f1 - f2) / (s2 - s1) + g1 + g2;
  c.scale = max_in_order(max_in_order(std::fabs(c.theta), std::fabs(g1)), std::fabs(g2));
  c.radicand = (c.theta / c.scale) * (c.theta / c.scale) - (g1 / c.scale) * (g2 / c.scale);
  return c;
}

// Case 1: the trial value is higher than the best one; the minimizer lies
// between the best step and the trial step.
double higher_value_step(double a, double fa, double ga, double t, double ft, double gt) {
  const Cubic cubic = fit_cubic(fa, ft, a, t, ga, gt);
  double gamma = cubic.scale * std::sqrt(cubic.radicand);
  if (t < a) gamma = -gamma;
  const double r = ((gamma - ga) + cubic.theta) / (((gamma - ga) + gamma) + gt);
  const double cubic_step = a + r * (t - a);
  const double quad_step = a + ((ga / ((fa - ft) / (t - a) + ga)) / 2.0) * (t - a);
  if (std::fabs(cubic_step - a) < std::fabs(quad_step - a)) return cubic_step;
  return cubic_step + (quad_step - cubic_step) / 2.0;
}

// Case 2: derivatives of opposite sign at the best and the trial step.
double sign_change_step(double a, double fa, double ga, double t, double ft, double gt) {
  const Cubic cubic = fit_cubic(fa, ft, a, t, ga, gt);
  double gamma = cubic.scale * std::sqrt(cubic.radicand);
  if (t > a) gamma = -gamma;
  const double r = ((gamma - gt) + cubic.theta) / (((gamma - gt) + gamma) + ga);
  const double cubic_step = t + r * (a - t);
  const double secant_step = t + (gt / (gt - ga)) * (a - t);
  if (std::fabs(cubic_step - t) > std::fabs(secant_step - t)) return cubic_step;
  return secant_step;
}

// Case 3: same sign, shrinking derivative. The cubic may not have a
// minimizer in the right direction; then the step goes to the end of the range.
double shrinking_slope_step(double a, double fa, double ga, double b, double t, double ft,
                            double gt, bool bracketed, double lo, double hi) {
  const Cubic cubic = fit_cubic(fa, ft, a, t, ga, gt);
  double gamma = cubic.radicand > 0.0 ? cubic.scale * std::sqrt(cubic.radicand) : 0.0;
  if (t > a) gamma = -gamma;
  const double r = ((gamma - gt) + cubic.theta) / ((gamma + (ga - gt)) + gamma);
  double cubic_step;
  if (r < 0.0 && gamma != 0.0) {
    cubic_step = t + r * (a - t);
  } else if (t > a) {
    cubic_step = hi;
  } else {
    cubic_step = lo;
  }
  const double secant_step = t + (gt / (gt - ga)) * (a - t);
  if (bracketed) {
    const double chosen =
        std::fabs(cubic_step - t) < std::fabs(secant_step - t) ? cubic_step : secant_step;
    const double reach = t + kBracketedReach * (b - t);
    return t > a ? min_in_order(reach, chosen) : max_in_order(reach, chosen);
  }
  const double chosen =
      std::fabs(cubic_step - t) > std::fabs(secant_step - t) ? cubic_step : secant_step;
  return max_in_order(lo, min_in_order(hi, chosen));
}

// Case 4: same sign, derivative not shrinking. Inside a bracket the cubic
// through the trial step and the other end; outside, the end of the range.
double steady_slope_step(double a, double b, double fb, double gb, double t, double ft, double gt,
                         bool bracketed, double lo, double hi) {
  if (!bracketed) return t > a ? hi : lo;
  const Cubic cubic = fit_cubic(ft, fb, t, b, gb, gt);
  double gamma = cubic.scale * std::sqrt(cubic.radicand);
  if (t > b) gamma = -gamma;
  const double r = ((gamma - gt) + cubic.theta) / (((gamma - gt) + gamma) + gb);
  return t + r * (b - t);
}

}  // namespace

void safeguarded_step(double& stepbest, double& fbest, double& gdbest, double& stepother,
                      double& fother, double& gdother, double& steptry, double ftry, double gdtry,
                      int& bracketed, double steplow, double stephigh) {
  const double a = stepbest;
  const double fa = fbest;
  const double ga = gdbest;
  const double t = steptry;
  // Negative when the derivatives at a and t differ in sign; NaN when ga is 0,
  // and then no comparison with it holds.
  const double sg = (ga / std::fabs(ga)) * gdtry;
  const bool higher = ftry > fa;

  double next;
  if (higher) {
    next = higher_value_step(a, fa, ga, t, ftry, gdtry);
    bracketed = to_logical(true);
  } else if (sg < 0.0) {
    next = sign_change_step(a, fa, ga, t, ftry, gdtry);
    bracketed = to_logical(true);
  } else if (std::fabs(gdtry) < std::fabs(ga)) {
    next = shrinking_slope_step(a, fa, ga, stepother, t, ftry, gdtry, to_bool(bracketed), steplow,
                                stephigh);
  } else {
    next = steady_slope_step(a, stepother, fother, gdother, t, ftry, gdtry, to_bool(bracketed),
                             steplow, stephigh);
  }

  if (higher) {
    stepother = t;
    fother = ftry;
    gdother = gdtry;
  } else {
    if (sg < 0.0) {
      stepother = a;
      fother = fa;
      gdother = ga;
    }
    stepbest = t;
    fbest = ftry;
    gdbest = gdtry;
  }
  steptry = next;
}

}  // namespace kestrin

extern "C" void dcstep_(double* stepbest, double* fbest, double* gdbest, double* stepother,
                        double* fother, double* gdother, double* steptry, const double* ftry,
                        const double* gdtry, int* bracketed, const double* steplow,
                        const double* stephigh) {
  kestrin::safeguarded_step(*stepbest, *fbest, *gdbest, *stepother, *fother, *gdother, *steptry,
                            *ftry, *gdtry, *bracketed, *steplow, *stephigh);
}
