// kestrin-bench: solves the benchmark problems and reports, for every run,
// the evaluations, iterations, final f and projected-gradient norm, the total
// time, the time inside f and g, the optimizer's own time per iteration and
// the peak memory; and, measured in the same run, the machine's limits those
// times are read against: a streaming triad over as many bytes as the
// correction storage (2mn doubles) and a strictly sequential dot product.
//
// Output: one markdown table per problem (standard output or --markdown
// FILE) and one CSV row per run (--csv FILE).
//
// Each run happens in a child process of its own, so that its peak resident
// memory (ru_maxrss from wait4) belongs to that run alone.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/problems.hpp"
#include "bench/run.hpp"
#include "kestrin_host.h"

namespace {

using namespace kestrin::bench;

enum class Api { kCore, kCpp };

struct Case {
  std::string group;  // the table it goes into
  std::function<Problem()> make;
  RunOptions options;
  Api api = Api::kCore;
};

struct Outcome {
  RunStats stats;
  std::string group;
  std::string variant;
  int m = 0;
  int n = 0;
  double baseline_bytes = 0.0;
  double peak_bytes = 0.0;
  bool ok = false;
};

// Resident bytes of this process now.
double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages_total = 0, pages_resident = 0;
  statm >> pages_total >> pages_resident;
  return static_cast<double>(pages_resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// What a child sends back.
struct ChildReport {
  RunStats stats;
  int n = 0;
  double baseline_bytes = 0.0;
  char detail[128] = {};
};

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

// Runs fn in a child process; returns its report and its peak resident bytes.
template <class Report>
bool in_child(const std::function<Report()>& fn, Report& report, double& peak_bytes) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(fds[0]);
    kestrin_host_set_sink(discard_print, nullptr);
    const Report r = fn();
    const bool ok = write_all(fds[1], &r, sizeof r);
    close(fds[1]);
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  size_t got = 0;
  char* p = reinterpret_cast<char*>(&report);
  while (got < sizeof report) {
    const ssize_t r = read(fds[0], p + got, sizeof report - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  peak_bytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
  return got == sizeof report && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Outcome run_case(const Case& c) {
  Outcome out;
  ChildReport rep;
  out.ok = in_child<ChildReport>(
      [&c]() {
        ChildReport r;
        r.baseline_bytes = resident_bytes();
        const Problem p = c.make();
        r.n = p.n;
        std::snprintf(r.detail, sizeof r.detail, "%s", p.detail.c_str());
        r.stats =
            c.api == Api::kCpp ? solve_with_cpp_api(p, c.options) : solve_with_core(p, c.options);
        return r;
      },
      rep, out.peak_bytes);
  out.stats = rep.stats;
  out.n = rep.n;
  out.baseline_bytes = rep.baseline_bytes;
  out.variant = std::string(rep.detail) + (c.api == Api::kCpp ? " (C++ API)" : "");
  return out;
}

std::string ending(const RunStats& s) {
  if (s.capped) return "iteration cap";
  switch (s.task) {
    case 7:
      return "converged: proj g";
    case 8:
      return "converged: reduction";
    case 5:
      return "line search failed";
    default:
      return "task " + std::to_string(s.task);
  }
}

std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

struct Options {
  bool quick = false;
  std::string csv;
  std::string markdown;
  std::string only;
  int repetitions = 7;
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
    } else if (a == "--only") {
      if (!value(o.only)) return false;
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

std::vector<Case> cases(bool quick) {
  std::vector<Case> list;
  const int n_big = quick ? 2000 : 1000000;
  std::vector<int> grids = quick ? std::vector<int>{30} : std::vector<int>{100, 300, 1000};
  const int grid_cap = quick ? 10000 : 5000;
  auto add = [&](std::string group, std::function<Problem()> make, int m, Api api, int cap) {
    Case c;
    c.group = std::move(group);
    c.make = std::move(make);
    c.options.m = m;
    c.options.max_iterations = cap;
    c.api = api;
    list.push_back(std::move(c));
  };
  for (int m : {5, 17}) {
    add(
        "rosenbrock", [=] { return extended_rosenbrock(n_big, false); }, m, Api::kCore, 10000);
  }
  if (cpp_api_available()) {
    add(
        "rosenbrock", [=] { return extended_rosenbrock(n_big, false); }, 5, Api::kCpp, 10000);
  }
  add(
      "rosenbrock-bounded", [=] { return extended_rosenbrock(n_big, true); }, 5, Api::kCore, 10000);
  if (cpp_api_available()) {
    add(
        "rosenbrock-bounded", [=] { return extended_rosenbrock(n_big, true); }, 5, Api::kCpp,
        10000);
  }
  for (int g : grids)
    add(
        "torsion", [=] { return torsion(g, g); }, 5, Api::kCore, grid_cap);
  for (int g : grids) {
    add(
        "journal-bearing", [=] { return journal_bearing(g, g); }, 5, Api::kCore, grid_cap);
  }
  for (int g : grids)
    add(
        "obstacle", [=] { return obstacle(g, g); }, 5, Api::kCore, grid_cap);
  for (int g : grids) {
    add(
        "minimal-surface", [=] { return minimal_surface(g, g); }, 5, Api::kCore, grid_cap);
  }
  add(
      "bounded-quadratic", [=] { return bounded_quadratic(n_big); }, 5, Api::kCore, 10000);
  return list;
}

struct LimitsKey {
  int n, m;
  bool operator<(const LimitsKey& o) const { return n != o.n ? n < o.n : m < o.m; }
};

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse(argc, argv, opt)) {
    std::cerr << "usage: kestrin-bench [--quick] [--csv FILE] [--markdown FILE] [--only GROUP]"
                 " [--repetitions N]\n";
    return 2;
  }

  std::vector<Case> list = cases(opt.quick);
  std::vector<Outcome> outcomes;
  std::vector<std::string> groups;
  bool all_ok = true;
  for (const Case& c : list) {
    if (!opt.only.empty() && c.group != opt.only) continue;
    std::cerr << "running " << c.group << " m=" << c.options.m
              << (c.api == Api::kCpp ? " (C++ API)" : "") << " ..." << std::endl;
    Outcome o = run_case(c);
    if (!o.ok) {
      std::cerr << "  the run did not complete\n";
      all_ok = false;
      continue;
    }
    o.group = c.group;
    o.m = c.options.m;
    outcomes.push_back(o);
    if (groups.empty() || groups.back() != c.group) groups.push_back(c.group);
  }

  // The machine's limits for every (n, m) that was run, each in a child of
  // its own as well.
  std::map<LimitsKey, MachineLimits> limits;
  for (const Outcome& o : outcomes) {
    const LimitsKey key{o.n, o.m};
    if (limits.count(key) != 0) continue;
    MachineLimits lim;
    double peak = 0.0;
    const int reps = opt.repetitions;
    if (in_child<MachineLimits>([=] { return measure_limits(key.n, key.m, reps); }, lim, peak)) {
      limits[key] = lim;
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
  csv << "problem,variant,n,m,ending,task,info,iterations,evaluations,skipped,segments,f,pgnorm,"
         "total_s,fg_s,own_s_per_iter,stream_s,own_per_stream,triad_gbps,dot_ns_per_elem,"
         "peak_bytes,baseline_bytes,required_bytes,memory_ratio\n";

  for (const std::string& group : groups) {
    md << "## " << group << "\n\n"
       << "| run | n | m | ending | iter | evals | f | proj g | total s | f+g s |"
          " own ms/iter | own / stream | peak MiB | run MiB / required |\n"
       << "|---|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const Outcome& o : outcomes) {
      if (o.group != group) continue;
      const RunStats& s = o.stats;
      const int m = o.m;
      const MachineLimits lim = limits[LimitsKey{o.n, m}];
      const double own = s.iterations > 0 ? (s.total_s - s.fg_s) / s.iterations : 0.0;
      const double ratio = lim.triad_s > 0 ? own / lim.triad_s : 0.0;
      const double run_bytes = o.peak_bytes - o.baseline_bytes;
      const double mem_ratio = run_bytes / s.required_bytes;
      md << "| " << o.variant << " | " << o.n << " | " << m << " | " << ending(s) << " | "
         << s.iterations << " | " << s.evaluations << " | " << fmt("%.10g", s.f) << " | "
         << fmt("%.3g", s.pgnorm) << " | " << fmt("%.3f", s.total_s) << " | " << fmt("%.3f", s.fg_s)
         << " | " << fmt("%.4f", own * 1e3) << " | " << fmt("%.2f", ratio) << " | "
         << fmt("%.1f", o.peak_bytes / 1048576.0) << " | " << fmt("%.3f", mem_ratio) << " |\n";
      csv << group << ",\"" << o.variant << "\"," << o.n << "," << m << ",\"" << ending(s) << "\","
          << s.task << "," << s.info << "," << s.iterations << "," << s.evaluations << ","
          << s.skipped << "," << s.segments << "," << fmt("%.17g", s.f) << ","
          << fmt("%.6g", s.pgnorm) << "," << fmt("%.6f", s.total_s) << "," << fmt("%.6f", s.fg_s)
          << "," << fmt("%.9f", own) << "," << fmt("%.9f", lim.triad_s) << "," << fmt("%.4f", ratio)
          << "," << fmt("%.3f", lim.triad_gbps) << "," << fmt("%.4f", lim.dot_ns_per_elem) << ","
          << fmt("%.0f", o.peak_bytes) << "," << fmt("%.0f", o.baseline_bytes) << ","
          << fmt("%.0f", s.required_bytes) << "," << fmt("%.4f", mem_ratio) << "\n";
    }
    md << "\n";
  }
  md << "own ms/iter: (total - f+g) / iterations. own / stream: that time over the triad's.\n"
        "run MiB / required: (peak - resident at the child's start) over the documented\n"
        "workspace plus the problem's own vectors (x0, x, g, l, u, nbd, the objective's data).\n";

  if (opt.markdown.empty()) {
    std::cout << md.str();
  } else {
    std::ofstream(opt.markdown) << md.str();
  }
  if (!opt.csv.empty()) std::ofstream(opt.csv) << csv.str();
  return all_ok && !outcomes.empty() ? 0 : 1;
}
