// The host print routines for standalone programs: each item is written as
// one line, the label followed by its values, to this thread's sink when one
// is set and otherwise to this thread's stream (standard output by default).
#include <cstdio>
#include <type_traits>

#include "kestrin_host.h"

namespace {

struct Route {
  kestrin_host_sink sink = nullptr;
  void* context = nullptr;
  FILE* stream = nullptr;
};

// Per thread, so that runs in different threads never share an output.
thread_local Route route;

FILE* current_stream() {
  return route.stream != nullptr ? route.stream : stdout;
}

template <class T>
void emit(const char* label, const int* nchar, const T* data, const int* ndata, size_t label_len) {
  size_t len = label_len;
  if (nchar != nullptr && *nchar >= 0 && static_cast<size_t>(*nchar) < len) {
    len = static_cast<size_t>(*nchar);
  }
  const int count = (ndata != nullptr && *ndata > 0) ? *ndata : 0;
  if (route.sink != nullptr) {
    const int* ints = nullptr;
    const double* reals = nullptr;
    if (count > 0) {
      if constexpr (std::is_same_v<T, int>) {
        ints = data;
      } else {
        reals = data;
      }
    }
    route.sink(route.context, label, len, ints, reals, count);
    return;
  }
  FILE* out = current_stream();
  // Threads may share a stream (standard output by default): hold its lock
  // for the whole item so that no other thread's output lands inside it.
  flockfile(out);
  std::fwrite(label, 1, len, out);
  for (int i = 0; i < count; ++i) {
    if constexpr (std::is_same_v<T, int>) {
      std::fprintf(out, " %d", data[i]);
    } else {
      std::fprintf(out, " %.17g", data[i]);
    }
  }
  std::fputc('\n', out);
  funlockfile(out);
}

}  // namespace

extern "C" {

KESTRIN_HOST_API void intpr_(const char* label, const int* nchar, const int* data, const int* ndata,
                             size_t label_len) {
  emit(label, nchar, data, ndata, label_len);
}

KESTRIN_HOST_API void dblepr_(const char* label, const int* nchar, const double* data,
                              const int* ndata, size_t label_len) {
  emit(label, nchar, data, ndata, label_len);
}

KESTRIN_HOST_API void kestrin_host_set_sink(kestrin_host_sink sink, void* context) {
  route.sink = sink;
  route.context = context;
}

KESTRIN_HOST_API void kestrin_host_get_sink(kestrin_host_sink* sink, void** context) {
  if (sink != nullptr) *sink = route.sink;
  if (context != nullptr) *context = route.context;
}

KESTRIN_HOST_API void kestrin_host_set_stream(FILE* stream) {
  route.stream = stream;
}

}  // extern "C"
