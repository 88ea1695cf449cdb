/*
 * A host that loads the module by name, as a statistics environment loads a
 * compiled package, with the BLAS and LAPACK of its own already in the
 * process: every routine is found in the module's handle, the module's dnrm2_
 * has the library's meaning, the host's own dnrm2_ and LAPACK keep theirs, and
 * the module's kestrin_ solves the box problem. The host supplies the print
 * routines (exported from the executable).
 * Usage: module_host [PATH-TO-kestrin.so], by default the one it was built for.
 */
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>

#include "box_problem.h"
#include "svd_check.h"

void intpr_(const char* label, const int* nchar, const int* data, const int* ndata, size_t len) {
  (void)label, (void)nchar, (void)data, (void)ndata, (void)len;
}
void dblepr_(const char* label, const int* nchar, const double* data, const int* ndata,
             size_t len) {
  (void)label, (void)nchar, (void)data, (void)ndata, (void)len;
}

static const char* const routines[] = {
    "kestrin_", "mainlb_", "timer_",  "errclb_", "active_", "projgr_", "matupd_", "formt_",
    "bmv_",     "formk_",  "hpsolb_", "cauchy_", "freev_",  "cmprlb_", "subsm_",  "lnsrlb_",
    "dcsrch_",  "dcstep_", "prn1lb_", "prn2lb_", "prn3lb_", "dpofa_",  "dtrsl_",  "dnrm2_"};

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : KESTRIN_MODULE_PATH;
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == NULL) {
    printf("module host: cannot load %s: %s\n", path, dlerror());
    return 1;
  }
  int status = 0;
  for (size_t i = 0; i < sizeof routines / sizeof routines[0]; ++i) {
    if (dlsym(handle, routines[i]) == NULL) {
      printf("module host: no %s in %s\n", routines[i], path);
      status = 1;
    }
  }
  // The library's meaning: indices 1 and 3 of (3, 9, 4, 9, 12), norm 5.
  double (*norm)(const int*, const double*, const int*);
  *(void**)&norm = dlsym(handle, "dnrm2_");
  const double vec[5] = {3, 9, 4, 9, 12};
  const int nlast = 3, istep = 2;
  const double ours = norm != NULL ? norm(&nlast, vec, &istep) : -1.0;
  printf("module host: the module's dnrm2_ gives %g\n", ours);
  if (ours != 5.0) status = 1;
  status |= svd_check();
  kestrin_entry entry;
  *(void**)&entry = dlsym(handle, "kestrin_");
  if (entry != NULL) status |= box_problem_solve(entry, "module host", 1);
  dlclose(handle);
  return status;
}
