// Host print routines for the guard tests: print nothing, but read every
// byte of the label and every value, so that an item pointing past one of
// the caller's arrays faults on its guard page like any other access.
#include <cstddef>

#include "kestrin_host.h"

namespace {

// Where the reads go, so that they are not optimized away.
volatile unsigned long long g_sink = 0;

void read_label(const char* label, size_t label_len) {
  unsigned long long s = 0;
  for (size_t i = 0; i < label_len; ++i) s += static_cast<unsigned char>(label[i]);
  g_sink = g_sink + s;
}

}  // namespace

extern "C" {

void intpr_(const char* label, const int* nchar, const int* data, const int* ndata,
            size_t label_len) {
  read_label(label, label_len);
  unsigned long long s = static_cast<unsigned long long>(*nchar);
  for (int i = 0; i < *ndata; ++i) s += static_cast<unsigned long long>(data[i]);
  g_sink = g_sink + s;
}

void dblepr_(const char* label, const int* nchar, const double* data, const int* ndata,
             size_t label_len) {
  read_label(label, label_len);
  double s = static_cast<double>(*nchar);
  for (int i = 0; i < *ndata; ++i) s += data[i];
  g_sink = g_sink + (s == s ? 1u : 2u);
}

}  // extern "C"
