// A host print layer that records every item, for tests that assert the
// exact sequence of labels and values.
#pragma once

#include <string>
#include <vector>

namespace kestrin::capture {

struct Item {
  std::string label;
  bool real = false;  // printed by dblepr_ (true) or intpr_ (false)
  std::vector<int> ints;
  std::vector<double> reals;
};

// The items printed by this thread since the last clear().
std::vector<Item>& items();
void clear();

}  // namespace kestrin::capture
