// Replays snapshot cases without libFuzzer: every file named, or every file
// in a named directory. Exits 0 when every case held; a failed check aborts.
// --write-seeds DIR writes the genuine cases (all of them with --all, else
// every tenth, the seed corpus kept in the repository).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/replay_files.hpp"
#include "fuzz/snapshot_case.hpp"

namespace {

int write_seeds(const std::string& dir, bool all) {
  const auto cases = kestrin::fuzz::genuine_snapshot_cases();
  std::size_t written = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (!all && i % 10 != 0) continue;
    char name[64];
    std::snprintf(name, sizeof name, "/genuine-%05zu", i);
    FILE* f = std::fopen((dir + name).c_str(), "wb");
    if (f == nullptr || std::fwrite(cases[i].data(), 1, cases[i].size(), f) != cases[i].size()) {
      std::fprintf(stderr, "cannot write %s%s\n", dir.c_str(), name);
      return 2;
    }
    std::fclose(f);
    ++written;
  }
  std::printf("%zu genuine cases written to %s\n", written, dir.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--write-seeds") == 0 && i + 1 < argc) {
      const std::string dir = argv[++i];
      return write_seeds(dir, i + 1 < argc && std::strcmp(argv[i + 1], "--all") == 0);
    }
    if (std::strcmp(argv[i], "-v") == 0) {
      verbose = true;
    } else {
      kestrin::fuzz::collect(argv[i], files);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s [-v] file-or-directory... | --write-seeds DIR [--all]\n",
                 argv[0]);
    return 2;
  }
  std::vector<std::uint8_t> data;
  std::size_t resumed = 0;
  for (const std::string& path : files) {
    if (!kestrin::fuzz::read_file(path, data)) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 2;
    }
    if (verbose) {
      std::printf("%s\n", path.c_str());
      std::fflush(stdout);
    }
    if (kestrin::fuzz::run_snapshot_case(data.data(), data.size())) ++resumed;
  }
  std::printf("%zu cases passed (%zu resumed, %zu refused)\n", files.size(), resumed,
              files.size() - resumed);
  return 0;
}
