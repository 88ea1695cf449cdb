#include "cpp/report_route.hpp"

#include <cstdio>
#include <iostream>
#include <string>

namespace kestrin::detail {

ReportRoute::ReportRoute(std::ostream* stream) : stream_(stream != nullptr ? stream : &std::cout) {
  // Whatever routes this thread's items now (an outer run, or a sink the
  // user set) is put back when this route ends.
  kestrin_host_get_sink(&previous_.sink, &previous_.context);
  kestrin_host_set_sink(&ReportRoute::deliver, this);
}

ReportRoute::~ReportRoute() { kestrin_host_set_sink(previous_.sink, previous_.context); }

void ReportRoute::format(std::string& line, const char* label, std::size_t label_len,
                         const int* ints, const double* reals, int ndata) {
  line.assign(label, label_len);
  char value[40];
  for (int i = 0; i < ndata; ++i) {
    const int len = ints != nullptr ? std::snprintf(value, sizeof value, " %d", ints[i])
                                    : std::snprintf(value, sizeof value, " %.17g", reals[i]);
    line.append(value, static_cast<std::size_t>(len));
  }
  line.push_back('\n');
}

void ReportRoute::deliver(void* context, const char* label, std::size_t label_len, const int* ints,
                          const double* reals, int ndata) {
  auto* route = static_cast<ReportRoute*>(context);
  if (route->failure_) return;
  try {
    std::string line;
    format(line, label, label_len, ints, reals, ndata);
    // One write per item: standard output, shared by default, then gets each
    // item whole even when several threads report at once.
    route->stream_->write(line.data(), static_cast<std::streamsize>(line.size()));
  } catch (...) {
    route->failure_ = std::current_exception();
  }
}

}  // namespace kestrin::detail
