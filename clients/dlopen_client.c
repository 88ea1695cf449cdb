// Loads the core's module at run time, as a host environment loads a compiled
// package, and solves the bounded problem through the kestrin_ it finds by
// name; before that it checks that the module's dnrm2_ is the library's own
// (highest index visited, not the BLAS count). The print routines come from
// this executable, which exports them (-rdynamic) so that the module's
// undefined intpr_ and dblepr_ bind here.
// Usage: kestrin_dlopen_client [path to kestrin.so]
#include <dlfcn.h>
#include <stdio.h>

#include "box_rosenbrock.h"

#ifndef KESTRIN_LIBRARY_PATH
#define KESTRIN_LIBRARY_PATH "kestrin.so"
#endif

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : KESTRIN_LIBRARY_PATH;
  // RTLD_NOW: an unresolved print routine is reported here, not at the first message.
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 2;
  }
  dlerror();
  kestrin_entry_fn entry;
  // POSIX sanctions this conversion of the object pointer dlsym returns.
  *(void**)&entry = dlsym(handle, "kestrin_");
  const char* error = dlerror();
  if (error != NULL || entry == NULL) {
    fprintf(stderr, "no kestrin_ in %s: %s\n", path, error != NULL ? error : "null symbol");
    dlclose(handle);
    return 2;
  }
  // Indices 1 and 3 of (3, 9, 4, 9, 12): 5. The BLAS meaning, three elements
  // at stride 2, would give 13.
  double (*norm)(const int*, const double*, const int*);
  *(void**)&norm = dlsym(handle, "dnrm2_");
  const double vec[5] = {3, 9, 4, 9, 12};
  const int nlast = 3, istep = 2;
  if (norm == NULL || norm(&nlast, vec, &istep) != 5.0) {
    fprintf(stderr, "%s: dnrm2_ is %s\n", path, norm == NULL ? "missing" : "not the library's");
    dlclose(handle);
    return 2;
  }
  int status = box_rosenbrock_solve(entry);
  fflush(stdout);
  dlclose(handle);
  return status;
}
