/*
 * Turns each host print call into one Item appended to a per-thread list, so a test clears the
 * list, runs the code on the same thread and reads items() in call order.
 */
#include <cstddef>

#include "capture.hpp"
#include "kestrin_host.h"

namespace kestrin::capture {

std::vector<Item>& items() {
  thread_local std::vector<Item> recorded;
  return recorded;
}

void clear() {
  items().clear();
}

}  // namespace kestrin::capture

extern "C" {

void intpr_(const char* label, const int* /*nchar*/, const int* data, const int* ndata,
            size_t label_len) {
  kestrin::capture::Item item;
  // The length comes from label_len alone; nchar is not consulted.
  item.label.assign(label, label_len);
  for (int i = 0; i < *ndata; ++i) item.ints.push_back(data[i]);
  kestrin::capture::items().push_back(std::move(item));
}

void dblepr_(const char* label, const int* /*nchar*/, const double* data, const int* ndata,
             size_t label_len) {
  kestrin::capture::Item item;
  item.label.assign(label, label_len);
  item.real = true;
  // A count of zero or less still records the item, with no values.
  for (int i = 0; i < *ndata; ++i) item.reals.push_back(data[i]);
  kestrin::capture::items().push_back(std::move(item));
}

}  // extern "C"
