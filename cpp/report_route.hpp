// Routes the core's printed items to one run's stream for the duration of one
// call into the core, on the calling thread only.
#pragma once

#include <exception>
#include <iosfwd>
#include <string>
#include <vector>

#include "kestrin_host.h"

namespace kestrin::detail {

// Installs this run's sink in the host print layer of the calling thread and
// puts back, when it goes out of scope, the sink that was there before (an
// outer run's, when a run is started from another run's callback, or one the
// user set with kestrin_host_set_sink).
//
// The core cannot let an exception pass through it: a stream that throws has
// its exception kept here, the rest of that call's items are dropped, and the
// caller rethrows failure() once the core has returned.
inline constexpr std::size_t kMaxNotes = 1000;

class ReportRoute {
 public:
  // Items go to stream (nullptr: standard output), or with notes to the end
  // of that list instead, one line per item without its surrounding blanks.
  // A run that prints nothing keeps what the core says at every level that
  // way (at most kMaxNotes of them, then one line saying that more were
  // dropped).
  explicit ReportRoute(std::ostream* stream, std::vector<std::string>* notes = nullptr);
  ~ReportRoute();
  ReportRoute(const ReportRoute&) = delete;
  ReportRoute& operator=(const ReportRoute&) = delete;

  std::exception_ptr failure() const { return failure_; }

  // One item as the host print layer writes it: the label, then each value
  // after a blank (integers in decimal, reals with 17 significant digits).
  static void format(std::string& line, const char* label, std::size_t label_len, const int* ints,
                     const double* reals, int ndata);

 private:
  static void deliver(void* context, const char* label, std::size_t label_len, const int* ints,
                      const double* reals, int ndata);

  struct Installed {
    kestrin_host_sink sink = nullptr;
    void* context = nullptr;
  };

  std::ostream* stream_;
  std::vector<std::string>* notes_;
  std::exception_ptr failure_;
  Installed previous_;
};

}  // namespace kestrin::detail
