// Replays fuzz inputs without libFuzzer: every file named on the command
// line, or every file in a named directory, is run as one case. Exits 0 when
// every case passed its checks; a failed check aborts. With -v each case is
// described on one line first, with -vv every decoded field is listed.
// --target NAME replays the inputs of a subsystem's routine target (driver,
// lmatrix, cauchy, subspace, linesearch, report, kernels) instead of whole
// runs of kestrin_.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_case.hpp"
#include "fuzz/replay_files.hpp"
#include "fuzz/routine_case.hpp"
#include "guard/guarded_memory.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define KESTRIN_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRIN_FUZZ_ASAN 1
#endif
#endif

int main(int argc, char** argv) {
  using kestrin::fuzz::Subsystem;
  bool verbose = false;
  bool full = false;
  bool routines = false;
  Subsystem subsystem = Subsystem::kCount;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--target") == 0 && i + 1 < argc) {
      subsystem = kestrin::fuzz::subsystem_named(argv[++i]);
      routines = true;
      if (subsystem == Subsystem::kCount) {
        std::fprintf(stderr, "unknown target %s\n", argv[i]);
        return 2;
      }
    } else if (std::strcmp(argv[i], "-v") == 0) {
      verbose = true;
    } else if (std::strcmp(argv[i], "-vv") == 0) {
      verbose = full = true;
    } else {
      kestrin::fuzz::collect(argv[i], files);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s [--target NAME] [-v | -vv] file-or-directory...\n", argv[0]);
    return 2;
  }
#ifndef KESTRIN_FUZZ_ASAN
  // A fault in a guard page names the argument (AddressSanitizer's own
  // report is more useful where it runs).
  if (routines) kestrin::guard::install_fault_handler();
#endif
  std::vector<std::uint8_t> data;
  for (const std::string& path : files) {
    if (!kestrin::fuzz::read_file(path, data)) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 2;
    }
    if (routines) {
      if (verbose) {
        std::printf("%s: %s\n", path.c_str(),
                    kestrin::fuzz::routine_of_case(subsystem, data.data(), data.size()));
        std::fflush(stdout);
      }
      kestrin::fuzz::run_routine_case(subsystem, data.data(), data.size());
      continue;
    }
    if (full) {
      std::printf("%s: ", path.c_str());
      kestrin::fuzz::print_case(data.data(), data.size(), stdout);
      std::fflush(stdout);
    } else if (verbose) {
      char line[512];
      kestrin::fuzz::describe_case(data.data(), data.size(), line, sizeof line);
      std::printf("%s: %s\n", path.c_str(), line);
      std::fflush(stdout);
    }
    kestrin::fuzz::run_case(data.data(), data.size());
  }
  std::printf("%zu cases passed\n", files.size());
  return 0;
}
