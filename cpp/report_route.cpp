#include "cpp/report_route.hpp"

#include <cstdio>
#include <iostream>
#include <string>

namespace kestrin::detail {
namespace {

void keep_note(std::vector<std::string>& notes, const std::string& line) {
  if (notes.size() > kMaxNotes) return;
  if (notes.size() == kMaxNotes) {
    notes.emplace_back("(further notes dropped)");
    return;
  }
  const std::size_t first = line.find_first_not_of(" \n");
  if (first == std::string::npos) return;
  const std::size_t last = line.find_last_not_of(" \n");
  notes.push_back(line.substr(first, last - first + 1));
}

}  // namespace

ReportRoute::ReportRoute(std::ostream* stream, std::vector<std::string>* notes)
    : stream_(stream != nullptr ? stream : &std::cout), notes_(notes) {
  // Whatever routes this thread's items now (an outer run, or a sink the
  // user set) is put back when this route ends.
  kestrin_host_get_sink(&previous_.sink, &previous_.context);
  kestrin_host_set_sink(&ReportRoute::deliver, this);
}

ReportRoute::~ReportRoute() {
  kestrin_host_set_sink(previous_.sink, previous_.context);
}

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
    if (route->notes_ != nullptr) {
      keep_note(*route->notes_, line);
      return;
    }
    // One write per item: standard output, shared by default, then gets each
    // item whole even when several threads report at once.
    route->stream_->write(line.data(), static_cast<std::streamsize>(line.size()));
  } catch (...) {
    route->failure_ = std::current_exception();
  }
}

}  // namespace kestrin::detail
