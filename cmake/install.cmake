# Installation: headers, the shared libraries (SONAME libkestrin.so.0 and
# libkestrin_host.so.0), the module a host loads by name
# (lib/kestrin/kestrin.so), a CMake package giving kestrin::kestrin,
# kestrin::host, kestrin::module (a MODULE target: its file, not something to
# link) and, when the C++ API is built, kestrin::cpp, and pkg-config files.
# Everything is relocatable: the CMake files find their prefix from their own
# location, and the .pc files are written at install time with the prefix of
# that installation (cmake --install --prefix, DESTDIR).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KESTRIN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kestrin CACHE STRING
    "Where the CMake package files go, relative to the prefix")

install(FILES include/kestrin.h include/kestrin_module.h include/kestrin.inc
              include/kestrin_constants.f90 include/kestrin_host.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(DIRECTORY include/kestrin DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

set_target_properties(kestrin_host PROPERTIES EXPORT_NAME host)
set(_kestrin_installed kestrin kestrin_host)
if(TARGET kestrin_cpp)
  set_target_properties(kestrin_cpp PROPERTIES EXPORT_NAME cpp)
  list(APPEND _kestrin_installed kestrin_cpp)
endif()

# Installed libraries find each other in their own directory. Each shared
# library is a component of its own (the Debian packages have one library
# each, cmake/package.cmake); the namelinks go with the headers.
set_target_properties(${_kestrin_installed} PROPERTIES INSTALL_RPATH "$ORIGIN")
set(_kestrin_component_kestrin lib)
set(_kestrin_component_kestrin_host host)
set(_kestrin_component_kestrin_cpp cpp)
foreach(target ${_kestrin_installed})
  install(TARGETS ${target} EXPORT kestrin-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${_kestrin_component_${target}}
            NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${_kestrin_component_${target}})
endforeach()
# kestrin::reproducible: the library's floating-point flags for the caller's
# own code (nothing to install but its usage requirements).
set_target_properties(kestrin_reproducible PROPERTIES EXPORT_NAME reproducible)
install(TARGETS kestrin_reproducible EXPORT kestrin-targets)
# The command-line program, finding the libraries beside it after install.
if(TARGET kestrin-solve)
  set_target_properties(kestrin-solve PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS kestrin-solve RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
# The module is for dlopen only: outside the linker's search path, no namelink,
# not in the exported targets (kestrin-config.cmake describes it as a MODULE).
set(KESTRIN_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/kestrin)
install(TARGETS kestrin_module LIBRARY DESTINATION ${KESTRIN_INSTALL_MODULEDIR} COMPONENT module
        NAMELINK_SKIP)
install(EXPORT kestrin-targets NAMESPACE kestrin:: FILE kestrin-targets.cmake
        DESTINATION ${KESTRIN_INSTALL_CMAKEDIR} COMPONENT development)
# kestrin::mpi in an export set of its own: the package loads it only where
# MPI is found, so the rest of the package does not need MPI.
if(TARGET kestrin_mpi)
  set_target_properties(kestrin_mpi PROPERTIES EXPORT_NAME mpi INSTALL_RPATH "$ORIGIN")
  install(TARGETS kestrin_mpi EXPORT kestrin-mpi-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT mpi NAMELINK_COMPONENT development)
  install(EXPORT kestrin-mpi-targets NAMESPACE kestrin:: FILE kestrin-mpi-targets.cmake
          DESTINATION ${KESTRIN_INSTALL_CMAKEDIR} COMPONENT development)
endif()

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kestrin-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kestrin-config.cmake
  INSTALL_DESTINATION ${KESTRIN_INSTALL_CMAKEDIR} PATH_VARS KESTRIN_INSTALL_MODULEDIR)
# The SONAME carries the major version, so a package of another major version
# is not a compatible one.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kestrin-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kestrin-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/kestrin-config-version.cmake
        DESTINATION ${KESTRIN_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config: kestrin (the core, with the standalone print routines of
# kestrin-host, so that `pkg-config --cflags --libs kestrin` builds a program
# that runs), kestrin-host and, with the C++ API, kestrin-cpp (its Cflags ask
# for C++20). Outside the linker's default directories the Libs carry an
# rpath to the prefix's library folder.

foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(KESTRIN_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(KESTRIN_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()

set(_kestrin_pc_files kestrin kestrin-host)
if(TARGET kestrin_cpp)
  list(APPEND _kestrin_pc_files kestrin-cpp)
endif()
if(TARGET kestrin_mpi)
  list(APPEND _kestrin_pc_files kestrin-mpi)
endif()
# At install time, before the .pc files are written: the prefix, and the
# rpath unless the library folder is one the linker searches anyway.
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(libdir \"${CMAKE_INSTALL_LIBDIR}\")
  if(NOT IS_ABSOLUTE \"\${libdir}\")
    set(libdir \"\${prefix}/\${libdir}\")
  endif()
  set(KESTRIN_PC_RPATH \"-Wl,-rpath,\\\${libdir}\")
  set(implicit_dirs [[${CMAKE_C_IMPLICIT_LINK_DIRECTORIES}]])
  list(FIND implicit_dirs \"\${libdir}\" implicit)
  if(implicit GREATER -1)
    set(KESTRIN_PC_RPATH \"\")
  endif()
" COMPONENT development)
string(REPLACE ";" " " KESTRIN_PC_FP_FLAGS "${KESTRIN_FP_FLAGS}")
foreach(pc ${_kestrin_pc_files})
  # Fill in everything known now; @prefix@ and @KESTRIN_PC_RPATH@ are left for
  # install time.
  set(prefix "@prefix@")
  set(KESTRIN_PC_RPATH "@KESTRIN_PC_RPATH@")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc.in @ONLY)
  install(CODE "configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc.in\" \"${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc\" @ONLY)"
          COMPONENT development)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endforeach()
unset(prefix)
unset(KESTRIN_PC_RPATH)
