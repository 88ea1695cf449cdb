// The stepwise form: the caller evaluates f and g itself (here in the loop;
// it could be another process or a remote service), saves the run to a file
// half way, drops it, and resumes it from the file. The resumed run ends
// exactly where an uninterrupted run would.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <kestrin/kestrin.hpp>
#include <vector>

namespace {

// f(x) = sum_i (i + 1) (x(i) - 1)^4 + (x(i) - 1)^2, gradient into g.
double quartic(std::span<const double> x, std::span<double> g) {
  double f = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double d = x[i] - 1.0, w = static_cast<double>(i + 1);
    f += w * d * d * d * d + d * d;
    g[i] = 4.0 * w * d * d * d + 2.0 * d;
  }
  return f;
}

// Answers the solver's requests until it reaches iteration `until` or ends.
void advance(kestrin::Solver& run, int until) {
  std::vector<double> g(run.size());
  for (;;) {
    switch (run.next()) {
      case kestrin::Event::kEvaluate:
        run.tell(quartic(run.x(), g), g);
        break;
      case kestrin::Event::kIterate:
        if (run.iterate().iteration >= until) return;
        break;
      case kestrin::Event::kDone:
        return;
    }
  }
}

}  // namespace

int main() {
  const std::vector<double> x0(10, -2.0);
  kestrin::Options options;
  options.gradtol = 1e-8;

  // x(i) <= 0.5 for every other variable, the rest free.
  kestrin::Bounds bounds{{}, std::vector<double>(x0.size(), kestrin::kInfinity)};
  for (std::size_t i = 0; i < x0.size(); i += 2) bounds.upper[i] = 0.5;

  kestrin::Solver run(x0, bounds, options);
  advance(run, 4);
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "kestrin-run.bin";
  run.save(file);
  std::cout << "saved after iteration " << run.iterate().iteration << " to " << file << "\n";

  kestrin::Solver resumed = kestrin::Solver::resume(file);
  std::filesystem::remove(file);
  advance(resumed, kestrin::kUnlimited);
  const kestrin::Result r = resumed.result();
  std::cout << r.summary();
  std::printf("x(1..3) = %.10g %.10g %.10g\n", r.x[0], r.x[1], r.x[2]);
  return r.converged() ? 0 : 1;
}
