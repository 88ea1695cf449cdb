// timer_: processor time used by the process, for callers that time a run.
// Nothing in the library calls it.
#include <sys/resource.h>

#include "kestrin_module.h"

extern "C" void timer_(double* ttime) {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) {
    *ttime = -1.0;
    return;
  }
  // Whole seconds plus microseconds, user plus system, at single precision.
  const float user = static_cast<float>(usage.ru_utime.tv_sec) +
                     static_cast<float>(usage.ru_utime.tv_usec) * 1.0e-6f;
  const float system = static_cast<float>(usage.ru_stime.tv_sec) +
                       static_cast<float>(usage.ru_stime.tv_usec) * 1.0e-6f;
  *ttime = static_cast<double>(user + system);
}
