// The library's dnrm2_ (highest index visited, not a count) coexists with the
// BLAS routine of the same name: a program that links the library before the
// BLAS, and a host that looks the name up in the library's handle, get the
// library's meaning.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "kestrin.h"

namespace {

// Indices 1 and 3 are visited (up to index 4 with step 2): norm of (3, 4) = 5.
// The BLAS meaning (4 elements with stride 2: 3, 4, 12, 0) would give 13.
const double kVec[7] = {3, 9, 4, 9, 12, 9, 0};
const int kNlast = 4;
const int kStep = 2;

TEST(Symbols, LinkedDnrm2IsTheLibrarys) {
  EXPECT_EQ(dnrm2_(&kNlast, kVec, &kStep), 5.0);
}

TEST(Symbols, Dnrm2FoundInTheLibraryHandleIsTheLibrarys) {
  void* handle = dlopen(KESTRIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  using Norm = double (*)(const int*, const double*, const int*);
  auto norm = reinterpret_cast<Norm>(dlsym(handle, "dnrm2_"));
  ASSERT_NE(norm, nullptr);
  EXPECT_EQ(norm(&kNlast, kVec, &kStep), 5.0);
  // Internal routines are not exported.
  EXPECT_EQ(dlsym(handle, "_ZN7kestrin14cholesky_upperENS_4Mat1IdEEi"), nullptr);
  dlclose(handle);
}

}  // namespace
