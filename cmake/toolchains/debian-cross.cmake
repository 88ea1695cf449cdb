# Shared part of the toolchain files for Debian's cross compilers
# (g++-TRIPLET, gfortran-TRIPLET) and qemu-user-static. The including file
# sets KESTRIN_CROSS_TRIPLET (aarch64-linux-gnu, ...) and
# KESTRIN_CROSS_QEMU (the qemu-user program for the architecture).
#
#   cmake -S . -B build-aarch64 --toolchain cmake/toolchains/aarch64-linux-gnu.cmake
#
# The target's libraries and headers are searched under /usr/TRIPLET (where
# Debian's libc6-dev-ARCH-cross puts them) and, for multiarch -dev packages
# of the target architecture, in the usual places with the triplet. Programs
# built here run through qemu-user with that root for their loader and
# libraries, which is what ctest and the build's own helper runs use.
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${KESTRIN_CROSS_TRIPLET}")

set(CMAKE_C_COMPILER ${KESTRIN_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KESTRIN_CROSS_TRIPLET}-g++)
# The Fortran client is built only with a Fortran compiler for the target:
# the host's gfortran would make objects the target linker refuses.
find_program(_kestrin_cross_fortran ${KESTRIN_CROSS_TRIPLET}-gfortran)
if(_kestrin_cross_fortran)
  set(CMAKE_Fortran_COMPILER ${_kestrin_cross_fortran})
endif()

# Roots given with -DCMAKE_FIND_ROOT_PATH=... (the target's GoogleTest built
# into a folder of its own, say) are searched first.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${KESTRIN_CROSS_TRIPLET})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(_kestrin_cross_qemu ${KESTRIN_CROSS_QEMU})
if(_kestrin_cross_qemu)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_kestrin_cross_qemu} -L /usr/${KESTRIN_CROSS_TRIPLET}
      CACHE STRING "Runs the target's programs on the build machine")
endif()
