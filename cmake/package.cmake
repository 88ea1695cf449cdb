# Debian packages, built by CPack (scripts/package.sh builds and checks them):
#   libkestrin0        libkestrin.so.0, the core library
#   libkestrin-host0   libkestrin_host.so.0, the print routines for programs
#   libkestrin-cpp0    libkestrin_cpp.so.0, the C++ API (when built)
#   libkestrin-mpi0    libkestrin_mpi.so.0, kestrin::mpi (when built)
#   libkestrin-dev     headers, namelinks, the CMake package, pkg-config files
#   kestrin-module     the module a host loads by name (lib/<triplet>/kestrin/kestrin.so)
#   kestrin-solve      the command-line program
# One shared library a package, named after its SONAME, as Debian's policy
# for libraries has it. Configure with -DCMAKE_INSTALL_PREFIX=/usr (the
# libraries then go to lib/<multiarch triplet>) and
# -DCMAKE_SKIP_INSTALL_RPATH=ON (no RUNPATH in system folders).
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME kestrin)
set(CPACK_PACKAGE_VENDOR "the kestrin developers")
# Whoever publishes the packages puts their own address here.
set(KESTRIN_PACKAGE_CONTACT "kestrin developers <kestrin-developers@kestrin.invalid>" CACHE STRING
    "The Maintainer of the Debian packages (name <address>)")
set(CPACK_PACKAGE_CONTACT "${KESTRIN_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The libraries of this build, for dpkg-shlibdeps: a package's dependency on
# another of these packages comes from the component dependencies below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/cpp ${PROJECT_BINARY_DIR}/mpi)

set(_kestrin_about
    "kestrin minimizes a smooth function of many variables subject to simple\n"
    "bounds with a limited-memory quasi-Newton method, through reverse\n"
    "communication: the caller evaluates the function and its gradient.\n"
    "Results are bit-identical across architectures and thread counts.")
string(REPLACE ";" "" _kestrin_about "${_kestrin_about}")

# component, package name, section, synopsis, components it depends on
set(_kestrin_packages
  "lib|libkestrin0|libs|core library|"
  "host|libkestrin-host0|libs|standard print routines for programs|"
  "cpp|libkestrin-cpp0|libs|C++ interface|lib,host"
  "mpi|libkestrin-mpi0|libs|runs summed over MPI ranks|cpp"
  "development|libkestrin-dev|libdevel|development files|lib,host,cpp,mpi,module"
  "module|kestrin-module|libs|module for hosts that load it by name|"
  "tools|kestrin-solve|math|command-line solver of built-in problems|cpp")
set(CPACK_COMPONENTS_ALL)
foreach(entry ${_kestrin_packages})
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 component)
  list(GET fields 1 package)
  list(GET fields 2 section)
  list(GET fields 3 synopsis)
  list(LENGTH fields nfields)
  set(depends "")
  if(nfields GREATER 4)
    list(GET fields 4 depends)
    string(REPLACE "," ";" depends "${depends}")
  endif()
  if(component STREQUAL "cpp" AND NOT TARGET kestrin_cpp)
    continue()
  endif()
  if(component STREQUAL "mpi" AND NOT TARGET kestrin_mpi)
    continue()
  endif()
  if(component STREQUAL "tools" AND NOT TARGET kestrin-solve)
    continue()
  endif()
  if(NOT TARGET kestrin_cpp)
    list(REMOVE_ITEM depends cpp)
  endif()
  if(NOT TARGET kestrin_mpi)
    list(REMOVE_ITEM depends mpi)
  endif()
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section})
  set(CPACK_COMPONENT_${upper}_DEPENDS ${depends})
  set(CPACK_DEBIAN_${upper}_DESCRIPTION "bounded quasi-Newton minimizer - ${synopsis}\n${_kestrin_about}")
  if(section STREQUAL "libs" AND NOT component STREQUAL "module")
    # ldconfig runs through its trigger once for all packages installed together.
    set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
  endif()
  # Every package carries the copyright and the changelog in its own folder.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

# The Debian changelog of this version, compressed as Debian wants it
# (gzip -9n: no name, no time stamp). The date is SOURCE_DATE_EPOCH's when
# that is set, so that two builds of one version make the same packages.
string(TIMESTAMP _kestrin_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/debian)
file(WRITE ${PROJECT_BINARY_DIR}/debian/changelog.Debian
     "kestrin (${PROJECT_VERSION}-1) unstable; urgency=medium\n\n"
     "  * Packaged with CPack from the kestrin ${PROJECT_VERSION} source tree.\n\n"
     " -- ${CPACK_PACKAGE_CONTACT}  ${_kestrin_date}\n")
find_program(KESTRIN_GZIP gzip)
if(KESTRIN_GZIP)
  execute_process(COMMAND ${KESTRIN_GZIP} -9nf ${PROJECT_BINARY_DIR}/debian/changelog.Debian)
endif()

# Each package's first description line is its own synopsis: CPack prepends
# the project's summary unless the summary is CPack's default one.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
include(CPack)
