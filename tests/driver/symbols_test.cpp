// Which library exports what. The module a host loads by name (kestrin.so)
// exports all 24 routines, dnrm2_ with its own meaning (highest index visited,
// not the BLAS count); libkestrin, which programs link, exports kestrin_ alone,
// so that nothing of a program's (LAPACK's calls of the BLAS dnrm2_, a LINPACK
// dpofa_) binds to the core. This executable links the module.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "kestrin_module.h"

namespace {

// Indices 1 and 3 are visited (up to index 4 with step 2): norm of (3, 4) = 5.
// The BLAS meaning (4 elements with stride 2: 3, 4, 12, 0) would give 13.
const double kVec[7] = {3, 9, 4, 9, 12, 9, 0};
const int kNlast = 4;
const int kStep = 2;

const std::array<const char*, 24> kRoutines = {
    "kestrin_", "mainlb_", "timer_",  "errclb_", "active_", "projgr_", "matupd_", "formt_",
    "bmv_",     "formk_",  "hpsolb_", "cauchy_", "freev_",  "cmprlb_", "subsm_",  "lnsrlb_",
    "dcsrch_",  "dcstep_", "prn1lb_", "prn2lb_", "prn3lb_", "dpofa_",  "dtrsl_",  "dnrm2_"};

// The file that defines the code at addr, as the dynamic linker sees it.
std::string defining_file(void* addr) {
  Dl_info info{};
  return dladdr(addr, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "";
}

TEST(Symbols, LinkedDnrm2IsTheModules) {
  EXPECT_EQ(dnrm2_(&kNlast, kVec, &kStep), 5.0);
}

TEST(Symbols, ModuleHandleHasEveryRoutineAndOurDnrm2) {
  void* handle = dlopen(KESTRIN_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  for (const char* name : kRoutines) {
    void* sym = dlsym(handle, name);
    ASSERT_NE(sym, nullptr) << name;
    EXPECT_EQ(defining_file(sym), defining_file(dlsym(handle, "kestrin_"))) << name;
  }
  using Norm = double (*)(const int*, const double*, const int*);
  auto norm = reinterpret_cast<Norm>(dlsym(handle, "dnrm2_"));
  EXPECT_EQ(norm(&kNlast, kVec, &kStep), 5.0);
  // Internal routines are not exported.
  EXPECT_EQ(dlsym(handle, "_ZN7kestrin14cholesky_upperENS_4Mat1IdEEi"), nullptr);
  dlclose(handle);
}

TEST(Symbols, LinkedLibraryOffersOnlyTheEntryRoutine) {
  void* handle = dlopen(KESTRIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  void* entry = dlsym(handle, "kestrin_");
  ASSERT_NE(entry, nullptr);
  const std::string library = defining_file(entry);
  // A name the handle resolves at all comes from one of the library's
  // dependencies (the BLAS dnrm2_, say), never from the library itself.
  for (const char* name : kRoutines) {
    if (std::string(name) == "kestrin_") continue;
    void* sym = dlsym(handle, name);
    if (sym != nullptr) {
      EXPECT_NE(defining_file(sym), library) << name;
    }
  }
  dlclose(handle);
}

}  // namespace
