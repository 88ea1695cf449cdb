// The inputs a replay program runs: the files named on its command line, a
// directory standing for every file below it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrin::fuzz {

// The whole file at path in out; false when it cannot be opened.
bool read_file(const std::string& path, std::vector<std::uint8_t>& out);

// path itself, or every file below it in name order (hidden ones skipped),
// appended to files; a path that does not exist adds nothing.
void collect(const std::string& path, std::vector<std::string>& files);

}  // namespace kestrin::fuzz
