# cmake --install of BUILD_DIR into WORK/prefix, then the consumer project
# built against that prefix with find_package(kestrin) and with pkg-config.
# Both builds must run, solve their problem and print the same output.
cmake_minimum_required(VERSION 3.25)

set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT" "COMMAND")
  execute_process(COMMAND ${arg_COMMAND} OUTPUT_VARIABLE out ERROR_VARIABLE err
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " shown "${arg_COMMAND}")
    message(FATAL_ERROR "${shown}\nended with status ${status}\n${out}\n${err}")
  endif()
  if(arg_OUTPUT)
    set(${arg_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

run(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(libdir ${prefix}/${LIBDIR})
foreach(file include/kestrin.h include/kestrin_host.h
             ${LIBDIR}/libkestrin.so.${VERSION} ${LIBDIR}/libkestrin_host.so.${VERSION}
             ${LIBDIR}/libkestrin.so.${SOVERSION} ${LIBDIR}/libkestrin_host.so.${SOVERSION}
             ${LIBDIR}/libkestrin.so ${LIBDIR}/libkestrin_host.so
             ${LIBDIR}/cmake/kestrin/kestrin-config.cmake
             ${LIBDIR}/cmake/kestrin/kestrin-config-version.cmake
             ${LIBDIR}/pkgconfig/kestrin.pc ${LIBDIR}/pkgconfig/kestrin-host.pc)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "cmake --install did not install ${file}")
  endif()
endforeach()

set(sanitize_flags "")
if(SANITIZE)
  set(sanitize_flags -fsanitize=${SANITIZE})
endif()

# ---- with find_package(kestrin) ----------------------------------------------
# The package registries and the system prefixes are left out, so that only
# the scratch prefix can provide kestrin.
run(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/cmake-build -G ${GENERATOR}
            -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_BUILD_TYPE=Release
            "-DCMAKE_C_FLAGS=${sanitize_flags}"
            -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
            -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
            -DKESTRIN_EXPECTED_VERSION=${VERSION}
    OUTPUT configured)
if(NOT configured MATCHES "kestrin ${VERSION} from ${libdir}/cmake/kestrin")
  message(FATAL_ERROR "find_package(kestrin) did not take the scratch prefix:\n${configured}")
endif()
# Where the C++ API was built and installed, the package must offer it too.
set(with_cpp FALSE)
if(EXISTS ${libdir}/libkestrin_cpp.so.${VERSION})
  set(with_cpp TRUE)
  if(NOT configured MATCHES "kestrin::cpp is available")
    message(FATAL_ERROR "libkestrin_cpp is installed but the package has no kestrin::cpp")
  endif()
endif()
run(COMMAND ${CMAKE_COMMAND} --build ${WORK}/cmake-build)
# The consumer's build tree has the prefix's library folder in its RPATH.
run(COMMAND ${WORK}/cmake-build/consumer OUTPUT cmake_out)

# ---- with pkg-config -----------------------------------------------------------
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config was not found when the build was configured "
                      "(apt-get install pkg-config, then reconfigure)")
endif()
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
run(COMMAND ${PKG_CONFIG} --modversion kestrin OUTPUT pc_version)
string(STRIP "${pc_version}" pc_version)
if(NOT pc_version STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config says kestrin ${pc_version}, expected ${VERSION}")
endif()
if(with_cpp)
  run(COMMAND ${PKG_CONFIG} --libs kestrin-cpp OUTPUT pc_cpp)
  if(NOT pc_cpp MATCHES "-lkestrin_cpp .*-lkestrin( |\n|$)")
    message(FATAL_ERROR "pkg-config kestrin-cpp gives: ${pc_cpp}")
  endif()
endif()
run(COMMAND ${PKG_CONFIG} --cflags --libs kestrin kestrin-host OUTPUT pc_flags)
if(NOT pc_flags MATCHES "-L${libdir}( |$)")
  message(FATAL_ERROR "pkg-config flags do not point into the scratch prefix: ${pc_flags}")
endif()
# The library brings its own level-1 operations: no BLAS in any link flags.
run(COMMAND ${PKG_CONFIG} --static --libs kestrin OUTPUT pc_static)
if(pc_flags MATCHES "blas" OR pc_static MATCHES "blas")
  message(FATAL_ERROR "a BLAS in the link flags: ${pc_flags} / ${pc_static}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
file(MAKE_DIRECTORY ${WORK}/pc-build)
run(COMMAND ${C_COMPILER} ${sanitize_flags} ${CONSUMER}/consumer.c ${pc_flags}
            -o ${WORK}/pc-build/consumer)
set(ENV{LD_LIBRARY_PATH} ${libdir})
run(COMMAND ${WORK}/pc-build/consumer OUTPUT pc_out)

# ---- both builds --------------------------------------------------------------
if(NOT cmake_out MATCHES "consumer: task [78],[^\n]*: solved\n")
  message(FATAL_ERROR "the consumer did not solve its problem:\n${cmake_out}")
endif()
if(NOT cmake_out STREQUAL pc_out)
  message(FATAL_ERROR "the two builds print differently:\n${cmake_out}\n---\n${pc_out}")
endif()
# Each build must depend on the library by its SONAME, not by a path.
if(READELF)
  foreach(build cmake-build pc-build)
    run(COMMAND ${READELF} -d ${WORK}/${build}/consumer OUTPUT dynamic)
    foreach(lib kestrin kestrin_host)
      if(NOT dynamic MATCHES "NEEDED\\)[^\n]*\\[lib${lib}\\.so\\.${SOVERSION}\\]")
        message(FATAL_ERROR "${build}/consumer does not need lib${lib}.so.${SOVERSION}:\n${dynamic}")
      endif()
    endforeach()
  endforeach()
endif()
message(STATUS "installed into ${prefix}; both consumer builds ran: ${cmake_out}")
