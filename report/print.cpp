#include "report/print.hpp"

#include "kestrin_host.h"

namespace kestrin::print {

namespace {
// Every call site prints the whole label.
constexpr int kWholeLabel = -1;
// A label alone still hands the host a valid data pointer.
constexpr int kNoData = 0;
}  // namespace

void label(std::string_view text) {
  const int count = 0;
  intpr_(text.data(), &kWholeLabel, &kNoData, &count, text.size());
}

void integer(std::string_view text, int value) {
  const int count = 1;
  intpr_(text.data(), &kWholeLabel, &value, &count, text.size());
}

void real(std::string_view text, double value) {
  const int count = 1;
  dblepr_(text.data(), &kWholeLabel, &value, &count, text.size());
}

void reals(std::string_view text, const double* values, int count) {
  dblepr_(text.data(), &kWholeLabel, values, &count, text.size());
}

}  // namespace kestrin::print
