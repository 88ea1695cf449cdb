// kestrin-bench: solves the benchmark problems with every solver adapter of
// the table in solvers.cpp and reports the runs side by side. What the bench
// measures, it measures the same way for every solver: the total time, the
// time inside f and g, the evaluations and f at each of them (in evaluation
// order), and, from the final x the solver returns and a gradient the bench
// evaluates there outside the timings, the final f and projected-gradient
// norm. From those: per problem, the best f of all runs and, per run, the
// evaluations and the solver's own time (outside f and g) it took to come
// within 1e-5 and within 1e-8 of it, against kestrin's; the optimizer's own
// time per iteration against kestrin's and against the machine's limits, measured
// in the same run (a streaming triad over as many bytes as the correction
// storage, 2mn doubles, and a strictly sequential dot product); the peak
// memory.
//
// Output: one markdown table per problem group (standard output or
// --markdown FILE) and one CSV row per run (--csv FILE).
//
// Each run happens in a child process of its own, so that its peak resident
// memory (ru_maxrss from wait4) belongs to that run alone. The child hands
// back its report (plain data), then the f of every evaluation and the
// solver's own time at each, through a pipe.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "bench/problems.hpp"
#include "bench/run.hpp"
#include "kestrin_host.h"

namespace {

using namespace kestrin::bench;

using Clock = std::chrono::steady_clock;

// The targets: a run reaches one at the first evaluation whose f is within
// this much of the problem's best f, relative (see within_best).
constexpr double kTargetTolerances[] = {1e-5, 1e-8};
constexpr int kTargets = 2;
constexpr const char* kReferenceSolver = "kestrin";

struct Case {
  std::string group;  // the table it goes into
  std::function<Problem()> make;
  RunOptions options;
  // Solves of the problem one after another in the run's child, each from x0
  // (the small problems, whose single solve is too short to time): the
  // times are their sums, the rest is the last solve's.
  int solves = 1;
  // Solvers that are not run on every problem but are run on this one.
  std::vector<std::string> also;
};

// What the bench measures of a run, the same way for every solver.
struct Measured {
  double total_s = 0.0;  // wall time of the adapter's run, from its call to its return
  double fg_s = 0.0;     // wall time inside the evaluations of f and g
  int evaluations = 0;   // evaluations made through the trace (= f values that follow the report)
  bool has_x = false;    // the adapter left a final x of n values
  // Outside the timings, at the final x with a fresh evaluation of g:
  double f = kNotReported;        // f
  double pgnorm = kNotReported;   // max_i |P(x_i - g_i) - x_i|
  double violation = 0.0;         // largest distance outside the bounds
  double f_start = kNotReported;  // f at x0 projected onto the bounds
};

// What a child sends back, followed by measured.evaluations doubles, f at
// every evaluation, and as many more, the solver's own time at each.
struct ChildReport {
  RunStats stats;
  Measured measured;
  int n = 0;
  int solves = 1;
  double baseline_bytes = 0.0;
  bool not_run = false;  // a problem with bounds and a solver without
  char detail[128] = {};
};

// How a run reached one of the targets.
struct Reached {
  int evaluations = 0;          // 1-based in the trace; 0 when never
  double own_s = kNotReported;  // the solver's own time up to that evaluation (median of the runs)
  double evaluations_ratio = kNotReported;  // over kestrin's, for the same problem
  double own_ratio = kNotReported;
};

struct Outcome {
  ChildReport report;
  std::vector<double> trace;  // f at every evaluation
  // The solver's own time at every evaluation, one record per run (the shown
  // run's first): the runs make the same evaluations.
  std::vector<std::vector<double>> own_traces;
  std::string group;
  std::string solver;
  int m = 0;
  double peak_bytes = 0.0;
  // Filled once every run is in:
  double best_f = kNotReported;  // best final f of the problem
  Reached reached[kTargets];     // per target tolerance
  double own_ratio = kNotReported;
  // With --runs N: the run shown is the one of median own time per
  // iteration (of own time, for a solver without iterations); these are the
  // smallest and largest own times per iteration of the N.
  int runs = 1;
  double own_min = kNotReported;
  double own_max = kNotReported;
  // The machine's limits for the run's n and m, measured right after it, so
  // that the two see the same neighbours on a shared machine.
  MachineLimits limits;
};

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Resident bytes of this process now.
double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages_total = 0, pages_resident = 0;
  statm >> pages_total >> pages_resident;
  return static_cast<double>(pages_resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

void discard_print(void*, const char*, size_t, const int*, const double*, int) {}

bool write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t w = write(fd, p, size);
    if (w <= 0) return false;
    p += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

bool read_all(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t r = read(fd, p, size);
    if (r <= 0) return false;
    p += r;
    size -= static_cast<size_t>(r);
  }
  return true;
}

// Runs child(fd) in a child process, which writes its report to fd, while
// parent(fd) reads it; returns whether both succeeded, and the child's peak
// resident bytes.
bool in_child(const std::function<bool(int)>& child, const std::function<bool(int)>& parent,
              double& peak_bytes) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(fds[0]);
    kestrin_host_set_sink(discard_print, nullptr);
    const bool ok = child(fds[1]);
    close(fds[1]);
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  const bool got = parent(fds[0]);
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  peak_bytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The bench's own metrics of a run, after it: f and g at the solver's final
// x, then f at the projected start (in x's storage, no longer needed).
void measure_final(const Problem& p, Trace& trace, Measured& m) {
  std::vector<double> g(p.n, 0.0);
  m.has_x = trace.x.size() == static_cast<std::size_t>(p.n);
  if (m.has_x) {
    m.f = p.evaluate(trace.x.data(), g.data());
    m.pgnorm = projected_gradient_norm(p, trace.x, g);
    m.violation = bound_violation(p, trace.x);
  }
  projected_start(p, trace.x);
  m.f_start = p.evaluate(trace.x.data(), g.data());
}

Outcome run_case(const Case& c, const Solver& solver) {
  Outcome out;
  out.group = c.group;
  out.solver = solver.name;
  out.m = c.options.m;
  ChildReport& rep = out.report;
  auto child = [&c, &solver](int fd) {
    ChildReport r;
    r.baseline_bytes = resident_bytes();
    const Problem p = c.make();
    r.n = p.n;
    std::snprintf(r.detail, sizeof r.detail, "%s", p.detail.c_str());
    if (!solver.handles_bounds && has_bounds(p)) {
      r.not_run = true;
      return write_all(fd, &r, sizeof r);
    }
    r.solves = c.solves;
    std::unique_ptr<Trace> trace;
    for (int k = 0; k < c.solves; ++k) {
      // The record of the solve, made before its clock starts.
      trace = std::make_unique<Trace>(p);
      const auto t0 = Clock::now();
      trace->start_clock();
      r.stats = solver.run(p, c.options, *trace);
      r.measured.total_s += seconds_since(t0) - trace->setup_seconds();
      r.measured.fg_s += trace->fg_seconds();
    }
    r.measured.evaluations = static_cast<int>(trace->values().size());
    measure_final(p, *trace, r.measured);
    return write_all(fd, &r, sizeof r) &&
           write_all(fd, trace->values().data(), trace->values().size() * sizeof(double)) &&
           write_all(fd, trace->own_seconds().data(), trace->own_seconds().size() * sizeof(double));
  };
  auto parent = [&out, &rep](int fd) {
    if (!read_all(fd, &rep, sizeof rep)) return false;
    if (rep.measured.evaluations < 0) return false;
    const auto count = static_cast<std::size_t>(rep.measured.evaluations);
    out.trace.resize(count);
    out.own_traces.assign(1, std::vector<double>(count));
    return read_all(fd, out.trace.data(), count * sizeof(double)) &&
           read_all(fd, out.own_traces[0].data(), count * sizeof(double));
  };
  if (!in_child(child, parent, out.peak_bytes)) out.report.n = -1;
  return out;
}

std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// A number, or text when it is not one (not reported, not available).
std::string fmt_or(const char* format, double v, const char* otherwise) {
  return std::isnan(v) ? std::string(otherwise) : fmt(format, v);
}

struct Options {
  bool quick = false;
  std::string csv;
  std::string markdown;
  std::string traces;
  std::string only;
  std::vector<std::string> solvers;
  int repetitions = 7;
  int grid = 0;           // > 0: the grid problems on this grid only
  int runs = 1;           // runs of every solver on every problem
  RunOptions tolerances;  // factr and gradtol for every case (the rest is per case)
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& dst) {
      if (i + 1 >= argc) return false;
      dst = argv[++i];
      return true;
    };
    if (a == "--quick") {
      o.quick = true;
    } else if (a == "--csv") {
      if (!value(o.csv)) return false;
    } else if (a == "--markdown") {
      if (!value(o.markdown)) return false;
    } else if (a == "--traces") {
      if (!value(o.traces)) return false;
    } else if (a == "--only") {
      if (!value(o.only)) return false;
    } else if (a == "--solver") {
      std::string v;
      if (!value(v)) return false;
      o.solvers.push_back(v);
    } else if (a == "--grid") {
      std::string v;
      if (!value(v)) return false;
      o.grid = std::max(2, std::atoi(v.c_str()));
    } else if (a == "--factr" || a == "--gradtol") {
      std::string v;
      if (!value(v)) return false;
      char* end = nullptr;
      const double t = std::strtod(v.c_str(), &end);
      if (end == v.c_str() || *end != '\0' || !(t >= 0.0)) return false;
      (a == "--factr" ? o.tolerances.factr : o.tolerances.gradtol) = t;
    } else if (a == "--runs") {
      std::string v;
      if (!value(v)) return false;
      o.runs = std::max(1, std::atoi(v.c_str()));
    } else if (a == "--repetitions") {
      std::string v;
      if (!value(v)) return false;
      o.repetitions = std::max(1, std::atoi(v.c_str()));
    } else {
      return false;
    }
  }
  return true;
}

std::vector<Case> cases(bool quick, int grid, const RunOptions& tolerances) {
  std::vector<Case> list;
  const int n_big = quick ? 2000 : 1000000;
  std::vector<int> grids = quick ? std::vector<int>{30} : std::vector<int>{100, 316, 1000};
  if (grid > 0) grids = {grid};
  const int grid_cap = quick ? 10000 : 5000;
  const std::vector<std::string> with_cpp_api{"kestrin C++ API"};
  auto add = [&](std::string group, std::function<Problem()> make, int m, int cap,
                 std::vector<std::string> also = {}, int solves = 1) {
    Case c;
    c.group = std::move(group);
    c.make = std::move(make);
    c.options.m = m;
    c.options.max_iterations = cap;
    c.options.factr = tolerances.factr;
    c.options.gradtol = tolerances.gradtol;
    c.also = std::move(also);
    c.solves = solves;
    list.push_back(std::move(c));
  };
  // The small problems, where the optimizer's fixed costs per iteration and
  // per call are what a user sees: each run solves its problem many times
  // over (about a tenth of a second of kestrin's own time), and the loop
  // solves n = 10 as a fit per pixel or per bootstrap sample would.
  for (const bool bounded : {false, true}) {
    for (const auto& [n, solves] :
         {std::pair{10, 2000}, std::pair{100, 1000}, std::pair{1000, 200}}) {
      add(
          bounded ? "small-bounded" : "small", [=] { return extended_rosenbrock(n, bounded); }, 5,
          10000, with_cpp_api, quick ? std::max(1, solves / 100) : solves);
    }
  }
  add(
      "small-loop", [] { return extended_rosenbrock(10, true); }, 5, 10000, with_cpp_api,
      quick ? 100 : 50000);
  add(
      "rosenbrock", [=] { return extended_rosenbrock(n_big, false); }, 5, 10000, with_cpp_api);
  add(
      "rosenbrock", [=] { return extended_rosenbrock(n_big, false); }, 17, 10000);
  add(
      "rosenbrock-bounded", [=] { return extended_rosenbrock(n_big, true); }, 5, 10000,
      with_cpp_api);
  for (int g : grids)
    add(
        "torsion", [=] { return torsion(g, g); }, 5, grid_cap);
  for (int g : grids)
    add(
        "journal-bearing", [=] { return journal_bearing(g, g); }, 5, grid_cap);
  for (int g : grids)
    add(
        "obstacle", [=] { return obstacle(g, g); }, 5, grid_cap);
  for (int g : grids)
    add(
        "minimal-surface", [=] { return minimal_surface(g, g); }, 5, grid_cap);
  add(
      "bounded-quadratic", [=] { return bounded_quadratic(n_big); }, 5, 10000);
  return list;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Whether the run of solver on c is wanted: the solvers chosen with --solver
// on every problem; otherwise those on every problem and those the case
// names.
bool wanted(const Solver& solver, const Case& c, const Options& opt) {
  if (!opt.solvers.empty()) return contains(opt.solvers, solver.name);
  return solver.every_problem || contains(c.also, solver.name);
}

// Whether f is within tolerance t of the problem's best f: f - best <=
// t * max(|best|, f_start - best). Relative to |best| where that is the
// larger; where best is 0 or tiny, relative to the decrease from the start
// instead (1 - t of the best decrease made). A NaN f never is.
bool within_best(double f, double best, double f_start, double t) {
  double scale = std::fabs(best);
  const double decrease = f_start - best;
  if (decrease > scale) scale = decrease;
  return f - best <= t * scale;
}

// A problem: its group, variant, n and m.
using ProblemKey = std::tuple<std::string, std::string, int, int>;

ProblemKey key_of(const Outcome& o) {
  return {o.group, o.report.detail, o.report.n, o.m};
}

double own_s(const Outcome& o) {
  return o.report.measured.total_s - o.report.measured.fg_s;
}

// NaN for a solver that counts no iterations, or made none.
double own_s_per_iter(const Outcome& o) {
  const RunStats& s = o.report.stats;
  return s.counts_iterations && s.iterations > 0
             ? own_s(o) / (static_cast<double>(s.iterations) * o.report.solves)
             : kNotReported;
}

// What the runs of one solver are ordered by: own time per iteration, or own
// time where there are no iterations.
double run_order_key(const Outcome& o) {
  const double per_iter = own_s_per_iter(o);
  return std::isnan(per_iter) ? own_s(o) : per_iter;
}

// The machine's limits for n and m, measured in a child of its own.
MachineLimits limits_in_child(int n, int m, int repetitions) {
  MachineLimits lim;
  double peak = 0.0;
  auto child = [n, m, repetitions](int fd) {
    const MachineLimits l = measure_limits(n, m, repetitions);
    return write_all(fd, &l, sizeof l);
  };
  auto parent = [&lim](int fd) { return read_all(fd, &lim, sizeof lim); };
  if (!in_child(child, parent, peak)) lim = MachineLimits{};
  return lim;
}

// `runs` runs of solver on c, each in its own child and each followed by a
// measurement of the machine's limits: the run of median own time per
// iteration (the lower middle one for an even count), with the smallest and
// largest own time of all. The runs are the same computation, so they differ
// only in their times and memory; a run that fails is returned as it is.
Outcome run_median(const Case& c, const Solver& solver, int runs, int repetitions) {
  std::vector<Outcome> all;
  for (int r = 0; r < runs; ++r) {
    Outcome o = run_case(c, solver);
    if (o.report.n < 0 || o.report.not_run) return o;
    o.limits = limits_in_child(o.report.n, o.m, repetitions);
    all.push_back(std::move(o));
  }
  std::sort(all.begin(), all.end(),
            [](const Outcome& a, const Outcome& b) { return run_order_key(a) < run_order_key(b); });
  const std::size_t shown = (all.size() - 1) / 2;
  Outcome median = std::move(all[shown]);
  median.runs = runs;
  median.own_min = own_s_per_iter(all.front());
  median.own_max = own_s_per_iter(all.back());
  for (std::size_t r = 0; r < all.size(); ++r) {
    if (r != shown) median.own_traces.push_back(std::move(all[r].own_traces[0]));
  }
  return median;
}

// The median over the runs of the own time at evaluation k (1-based).
double own_at(const Outcome& o, int k) {
  std::vector<double> times;
  for (const std::vector<double>& run : o.own_traces) {
    if (static_cast<int>(run.size()) >= k) times.push_back(run[k - 1]);
  }
  return times.empty() ? kNotReported : median(times);
}

double ratio_or_nan(double value, double reference) {
  return reference > 0.0 && !std::isnan(value) ? value / reference : kNotReported;
}

// Best f per problem; each run's evaluations and own time to the targets,
// and its own time per iteration, over kestrin's.
void compare(std::vector<Outcome>& outcomes) {
  struct Summary {
    double best = std::numeric_limits<double>::infinity();
    double f_start = kNotReported;
    double reference_own = kNotReported;
    const Outcome* reference = nullptr;
  };
  std::map<ProblemKey, Summary> problems;
  for (const Outcome& o : outcomes) {
    Summary& p = problems[key_of(o)];
    const Measured& m = o.report.measured;
    // Runs whose x leaves the box do not set the best.
    if (m.has_x && m.violation == 0.0 && m.f < p.best) p.best = m.f;
    if (std::isnan(p.f_start)) p.f_start = m.f_start;
    if (o.solver == kReferenceSolver) {
      p.reference_own = own_s_per_iter(o);
      p.reference = &o;
    }
  }
  for (Outcome& o : outcomes) {
    const Summary& p = problems[key_of(o)];
    if (!std::isfinite(p.best)) continue;
    o.best_f = p.best;
    for (int t = 0; t < kTargets; ++t) {
      for (std::size_t k = 0; k < o.trace.size(); ++k) {
        if (within_best(o.trace[k], p.best, p.f_start, kTargetTolerances[t])) {
          o.reached[t].evaluations = static_cast<int>(k) + 1;
          o.reached[t].own_s = own_at(o, o.reached[t].evaluations);
          break;
        }
      }
    }
  }
  for (Outcome& o : outcomes) {
    const Summary& p = problems[key_of(o)];
    o.own_ratio = ratio_or_nan(own_s_per_iter(o), p.reference_own);
    if (p.reference == nullptr) continue;
    for (int t = 0; t < kTargets; ++t) {
      Reached& r = o.reached[t];
      const Reached& ref = p.reference->reached[t];
      if (r.evaluations > 0 && ref.evaluations > 0) {
        r.evaluations_ratio = static_cast<double>(r.evaluations) / ref.evaluations;
        r.own_ratio = ratio_or_nan(r.own_s, ref.own_s);
      }
    }
  }
}

// " (min - max)" of the own times per iteration, in ms, when several runs were made.
std::string own_spread(const Outcome& o) {
  if (o.runs < 2 || std::isnan(o.own_min)) return "";
  return " (" + fmt("%.5f", o.own_min * 1e3) + " - " + fmt("%.5f", o.own_max * 1e3) + ")";
}

std::string csv_text(const std::string& s) {
  return "\"" + s + "\"";
}

// The CSV fields of the targets, each followed by a comma: per tolerance,
// evaluations, own seconds and their ratios to kestrin's (empty when not
// reached or without a kestrin row that reached it).
std::string targets_csv(const Outcome& o) {
  std::string out;
  for (const Reached& r : o.reached) {
    out += (r.evaluations > 0 ? std::to_string(r.evaluations) : "") + ",";
    out += fmt_or("%.6f", r.own_s, "") + "," + fmt_or("%.4f", r.evaluations_ratio, "") + ",";
    out += fmt_or("%.4f", r.own_ratio, "") + ",";
  }
  return out;
}

// Every evaluation of every run shown: f and the solver's own time up to its
// request (the median of the runs), so that runs of separate invocations (a
// slow solver on a core of its own) can be set against one best f later.
void write_traces(const std::string& path, const std::vector<Outcome>& outcomes) {
  std::ofstream out(path);
  out << "problem,variant,solver,n,m,evaluation,f,own_s\n";
  for (const Outcome& o : outcomes) {
    for (std::size_t k = 0; k < o.trace.size(); ++k) {
      out << o.group << "," << csv_text(o.report.detail) << "," << csv_text(o.solver) << ","
          << o.report.n << "," << o.m << "," << k + 1 << "," << fmt("%.17g", o.trace[k]) << ","
          << fmt("%.9f", own_at(o, static_cast<int>(k) + 1)) << "\n";
    }
  }
}

struct LimitsKey {
  int n, m;
  bool operator<(const LimitsKey& o) const { return n != o.n ? n < o.n : m < o.m; }
};

void usage() {
  std::cerr << "usage: kestrin-bench [--quick] [--csv FILE] [--markdown FILE] [--only GROUP]"
               " [--solver NAME]... [--runs N] [--repetitions N] [--grid G] [--factr F]"
               " [--gradtol G] [--traces FILE]\nsolvers:";
  for (const Solver& s : solvers()) {
    std::cerr << " \"" << s.name << "\"" << (s.run == nullptr ? " (not built)" : "");
  }
  std::cerr << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse(argc, argv, opt)) {
    usage();
    return 2;
  }
  for (const std::string& name : opt.solvers) {
    bool known = false;
    bool built = false;
    for (const Solver& s : solvers()) {
      known = known || name == s.name;
      built = built || (name == s.name && s.run != nullptr);
    }
    if (!known) {
      std::cerr << "no solver \"" << name << "\" in this bench\n";
      usage();
      return 2;
    }
    if (!built) {
      std::cerr << "\"" << name
                << "\" is not built: its library was not found when the bench was"
                   " configured\n";
      return 2;
    }
  }

  std::vector<Case> list = cases(opt.quick, opt.grid, opt.tolerances);
  std::vector<Outcome> outcomes;
  std::vector<std::string> groups;
  std::vector<std::string> not_built;  // wanted, but their library was not found at configure time
  bool all_ok = true;
  for (const Case& c : list) {
    if (!opt.only.empty() && c.group != opt.only) continue;
    for (const Solver& solver : solvers()) {
      if (!wanted(solver, c, opt)) continue;
      if (solver.run == nullptr) {
        if (!contains(not_built, solver.name)) {
          std::cerr << solver.name << ": not built (its library was not found)\n";
          not_built.push_back(solver.name);
        }
        continue;
      }
      std::cerr << "running " << c.group << " m=" << c.options.m << " with " << solver.name
                << " ..." << std::endl;
      Outcome o = run_median(c, solver, opt.runs, opt.repetitions);
      if (o.report.n < 0) {
        std::cerr << "  the run did not complete\n";
        all_ok = false;
        continue;
      }
      if (o.report.not_run) {
        std::cerr << "  not run: the problem has bounds, the solver takes none\n";
        continue;
      }
      const Measured& m = o.report.measured;
      if (!m.has_x) {
        std::cerr << "  the adapter returned no final x\n";
        all_ok = false;
      }
      if (o.report.stats.evaluations != m.evaluations) {
        std::cerr << "  the solver counts " << o.report.stats.evaluations
                  << " evaluations, the trace " << m.evaluations << "\n";
      }
      outcomes.push_back(std::move(o));
      if (groups.empty() || groups.back() != c.group) groups.push_back(c.group);
    }
  }
  compare(outcomes);

  // The machine's limits for every (n, m) that was run: the median of the
  // measurements after the runs shown.
  std::map<LimitsKey, MachineLimits> limits;
  {
    std::map<LimitsKey, std::vector<MachineLimits>> measured;
    for (const Outcome& o : outcomes) measured[LimitsKey{o.report.n, o.m}].push_back(o.limits);
    for (auto& [key, list] : measured) {
      std::vector<double> triad, gbps, dot;
      for (const MachineLimits& l : list) {
        triad.push_back(l.triad_s);
        gbps.push_back(l.triad_gbps);
        dot.push_back(l.dot_ns_per_elem);
      }
      limits[key] = MachineLimits{median(triad), median(gbps), median(dot)};
    }
  }

  std::ostringstream md;
  md << "## Machine limits\n\n"
     << "| n | m | triad over 2mn doubles, ms | triad GB/s | sequential dot, ns/element |"
        " one ordered sum over n, ms |\n"
     << "|---:|---:|---:|---:|---:|---:|\n";
  for (const auto& [key, lim] : limits) {
    md << "| " << key.n << " | " << key.m << " | " << fmt("%.3f", lim.triad_s * 1e3) << " | "
       << fmt("%.2f", lim.triad_gbps) << " | " << fmt("%.3f", lim.dot_ns_per_elem) << " | "
       << fmt("%.3f", lim.dot_ns_per_elem * key.n * 1e-6) << " |\n";
  }
  md << "\n";

  std::ostringstream csv;
  csv << "problem,variant,solver,n,m,ending,task,info,iterations,evaluations,solver_evaluations,"
         "evals_to_1e5,own_s_to_1e5,evals_to_1e5_per_kestrin,own_to_1e5_per_kestrin,"
         "evals_to_1e8,own_s_to_1e8,evals_to_1e8_per_kestrin,own_to_1e8_per_kestrin,"
         "skipped,segments,f,best_f,f_start,solver_f,pgnorm,solver_pgnorm,"
         "bound_violation,total_s,fg_s,own_s_per_iter,own_per_kestrin,stream_s,own_per_stream,"
         "triad_gbps,dot_ns_per_elem,peak_bytes,baseline_bytes,required_bytes,memory_ratio,runs,"
         "own_s_per_iter_min,own_s_per_iter_max\n";

  for (const std::string& group : groups) {
    md << "## " << group << "\n\n";
    // The problem variants of the group, e.g. the grid sizes.
    std::vector<std::string> variants;
    for (const Outcome& o : outcomes) {
      if (o.group == group && !contains(variants, o.report.detail)) {
        variants.push_back(o.report.detail);
      }
    }
    std::string joined;
    for (const std::string& v : variants) joined += (joined.empty() ? "" : ", ") + v;
    md << "_" << joined << "_\n\n";
    md << "| solver | n | m | ending | iter | evals | f | proj g | total s |"
          " f+g s | own ms/iter | own / kestrin | own / stream | peak MiB |"
          " run MiB / required |\n"
       << "|---|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    // The evaluations and own time to the targets, in a table of their own.
    std::ostringstream targets;
    targets << "| solver | n | m | own ms/iter | own / kestrin | evals to 1e-5 | / kestrin |"
               " own s to 1e-5 | / kestrin | evals to 1e-8 | / kestrin | own s to 1e-8 |"
               " / kestrin |\n"
            << "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const Outcome& o : outcomes) {
      if (o.group != group) continue;
      const RunStats& s = o.report.stats;
      const Measured& me = o.report.measured;
      const int m = o.m;
      const int n = o.report.n;
      const MachineLimits& lim = o.limits;
      const double own = own_s_per_iter(o);
      const double ratio = lim.triad_s > 0 ? own / lim.triad_s : kNotReported;
      const double run_bytes = o.peak_bytes - o.report.baseline_bytes;
      const double mem_ratio = s.required_bytes > 0 ? run_bytes / s.required_bytes : kNotReported;
      const std::string iterations = s.counts_iterations ? std::to_string(s.iterations) : "-";
      md << "| " << o.solver << " | " << n << " | " << m << " | " << s.ending << " | " << iterations
         << " | " << me.evaluations << " | " << fmt_or("%.10g", me.f, "-") << " | "
         << fmt_or("%.3g", me.pgnorm, "-") << " | " << fmt("%.3f", me.total_s) << " | "
         << fmt("%.3f", me.fg_s) << " | " << fmt_or("%.5f", own * 1e3, "-") << own_spread(o)
         << " | " << fmt_or("%.2f", o.own_ratio, "-") << " | " << fmt_or("%.2f", ratio, "-")
         << " | " << fmt("%.1f", o.peak_bytes / 1048576.0) << " | "
         << fmt_or("%.3f", mem_ratio, "-") << " |\n";
      targets << "| " << o.solver << " | " << n << " | " << m << " | "
              << fmt_or("%.5f", own * 1e3, "-") << " | " << fmt_or("%.2f", o.own_ratio, "-");
      for (const Reached& r : o.reached) {
        targets << " | " << (r.evaluations > 0 ? std::to_string(r.evaluations) : "-") << " | "
                << fmt_or("%.2f", r.evaluations_ratio, "-") << " | " << fmt_or("%.4g", r.own_s, "-")
                << " | " << fmt_or("%.2f", r.own_ratio, "-");
      }
      targets << " |\n";
      csv << group << "," << csv_text(o.report.detail) << "," << csv_text(o.solver) << "," << n
          << "," << m << "," << csv_text(s.ending) << "," << s.task << "," << s.info << ","
          << (s.counts_iterations ? std::to_string(s.iterations) : "") << "," << me.evaluations
          << "," << s.evaluations << "," << targets_csv(o) << s.skipped << "," << s.segments << ","
          << fmt_or("%.17g", me.f, "") << "," << fmt_or("%.17g", o.best_f, "") << ","
          << fmt_or("%.17g", me.f_start, "") << "," << fmt_or("%.17g", s.f, "") << ","
          << fmt_or("%.6g", me.pgnorm, "") << "," << fmt_or("%.6g", s.pgnorm, "") << ","
          << fmt("%.6g", me.violation) << "," << fmt("%.6f", me.total_s) << ","
          << fmt("%.6f", me.fg_s) << "," << fmt_or("%.9f", own, "") << ","
          << fmt_or("%.4f", o.own_ratio, "") << "," << fmt("%.9f", lim.triad_s) << ","
          << fmt_or("%.4f", ratio, "") << "," << fmt("%.3f", lim.triad_gbps) << ","
          << fmt("%.4f", lim.dot_ns_per_elem) << "," << fmt("%.0f", o.peak_bytes) << ","
          << fmt("%.0f", o.report.baseline_bytes) << "," << fmt("%.0f", s.required_bytes) << ","
          << fmt_or("%.4f", mem_ratio, "") << "," << o.runs << "," << fmt_or("%.9f", o.own_min, "")
          << "," << fmt_or("%.9f", o.own_max, "") << "\n";
    }
    for (const std::string& name : not_built) {
      md << "| " << name << " | - | - | not built | - | - | - | - | - | - | - | - | - | - | - |\n";
      targets << "| " << name << " | not built | - | - | - | - | - | - | - | - | - | - | - |\n";
    }
    md << "\n" << targets.str() << "\n";
  }
  md << "evals: evaluations of f and g, counted by the bench. f, proj g: at the solver's final x,\n"
        "evaluated by the bench; proj g = max_i |P(x_i - g_i) - x_i|, P the projection onto the\n"
        "bounds. total s: the solver's run, from its call to its return (less a caller's\n"
        "allocation of the workspace before the first call). own ms/iter: (total - f+g) /\n"
        "iterations (\"-\" for a solver that counts none); with --runs N every figure is of the\n"
        "run of median own time per iteration (of own time, without iterations), and (smallest -\n"
        "largest) of the N runs follows it. own / kestrin: that over the kestrin row's of the\n"
        "same problem. own / stream: that over the triad measured right after the run (the\n"
        "machine limits above: their medians). run MiB / required: (peak - resident at the\n"
        "child's start) over the solver's documented workspace plus the problem's own vectors\n"
        "(x0, x, g, l, u, nbd, the objective's data). The small groups solve each problem many\n"
        "times in one run, from x0 each time: total s and f+g s are the sums over the solves,\n"
        "own ms/iter their own time over all their iterations, the rest the last solve's.\n"
        "evals to t: the first evaluation (1-based) whose f is within t of the best final f of\n"
        "all runs of the same problem, n and m: f - best <= t * max(|best|, f_start - best),\n"
        "f_start = f at x0 projected onto the bounds; \"-\" if none is. own s to t: the solver's\n"
        "own time (outside f and g) from its call to the request of that evaluation, the median\n"
        "of the --runs runs. / kestrin: over the kestrin row's of the same problem.\n";

  if (opt.markdown.empty()) {
    std::cout << md.str();
  } else {
    std::ofstream(opt.markdown) << md.str();
  }
  if (!opt.csv.empty()) std::ofstream(opt.csv) << csv.str();
  if (!opt.traces.empty()) write_traces(opt.traces, outcomes);
  return all_ok && !outcomes.empty() ? 0 : 1;
}
