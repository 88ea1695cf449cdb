// The library's only output channel: one labelled item per call of the host
// print routines intpr_ / dblepr_. Callers test the print level themselves.
#pragma once

#include <string_view>

namespace kestrin::print {

// The label alone (through intpr_, no values).
void label(std::string_view text);
// The label with one integer (intpr_).
void integer(std::string_view text, int value);
// The label with one double (dblepr_).
void real(std::string_view text, double value);
// The label with the first `count` doubles of `values` (dblepr_).
void reals(std::string_view text, const double* values, int count);

}  // namespace kestrin::print
