# cmake --install of BUILD_DIR into WORK/prefix, then the consumer project
# built against that prefix with find_package(kestrin) and with pkg-config:
# a C program, C and C++ programs that also use LAPACK (kestrin before LAPACK
# and after; their LAPACK results must equal those of the same program built
# without kestrin; with pkg-config a Fortran one too), and a host that loads
# the module with dlopen. Every program must run as built (no
# LD_LIBRARY_PATH), and the two builds of each must print the same.
# A cross build's consumer is built with its TOOLCHAIN (the scratch prefix
# one more find root) and its programs run through its EMULATOR; with
# WITH_LAPACK off (no LAPACK for the target) the LAPACK programs are left out.
cmake_minimum_required(VERSION 3.25)

set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
unset(ENV{LD_LIBRARY_PATH})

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
foreach(file include/kestrin.h include/kestrin_module.h include/kestrin_host.h include/kestrin.inc
             include/kestrin_constants.f90
             ${LIBDIR}/libkestrin.so.${VERSION} ${LIBDIR}/libkestrin_host.so.${VERSION}
             ${LIBDIR}/libkestrin.so.${SOVERSION} ${LIBDIR}/libkestrin_host.so.${SOVERSION}
             ${LIBDIR}/libkestrin.so ${LIBDIR}/libkestrin_host.so ${LIBDIR}/kestrin/kestrin.so
             ${LIBDIR}/cmake/kestrin/kestrin-config.cmake
             ${LIBDIR}/cmake/kestrin/kestrin-config-version.cmake
             ${LIBDIR}/pkgconfig/kestrin.pc ${LIBDIR}/pkgconfig/kestrin-host.pc)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "cmake --install did not install ${file}")
  endif()
endforeach()
set(with_cpp FALSE)
if(EXISTS ${libdir}/libkestrin_cpp.so.${VERSION})
  set(with_cpp TRUE)
  if(NOT EXISTS ${libdir}/pkgconfig/kestrin-cpp.pc)
    message(FATAL_ERROR "libkestrin_cpp is installed without kestrin-cpp.pc")
  endif()
endif()

set(sanitize_flags "")
if(SANITIZE)
  set(sanitize_flags -fsanitize=${SANITIZE})
endif()

# The programs both builds make, and what each must print (besides the core's
# reports): a solved problem, or the singular values.
if(NOT DEFINED WITH_LAPACK)
  set(WITH_LAPACK ON)
endif()
set(c_programs consumer)
set(cpp_programs)
if(WITH_LAPACK)
  list(APPEND c_programs svd_reference kestrin_then_lapack lapack_then_kestrin module_host)
  if(with_cpp)
    set(cpp_programs cpp_then_lapack lapack_then_cpp)
  endif()
endif()
set(cross_args)
if(TOOLCHAIN)
  set(cross_args --toolchain ${TOOLCHAIN} "-DCMAKE_FIND_ROOT_PATH=${prefix};${FIND_ROOT_PATH}")
endif()

# Runs WORK/BUILD/PROGRAM for every program and keeps its output in
# out_BUILD_PROGRAM.
function(run_programs build)
  foreach(program ${c_programs} ${cpp_programs})
    run(COMMAND ${EMULATOR} ${WORK}/${build}/${program} OUTPUT out)
    if(program STREQUAL "svd_reference")
      set(expect "^svd:[^\n]*\n$")
    else()
      set(expect ": solved\n")
    endif()
    if(NOT out MATCHES "${expect}")
      message(FATAL_ERROR "${build}/${program} printed:\n${out}")
    endif()
    set(out_${build}_${program} "${out}" PARENT_SCOPE)
  endforeach()
endfunction()

# ---- with find_package(kestrin) ----------------------------------------------
# The package registries and the system prefixes are left out, so that only
# the scratch prefix can provide kestrin.
run(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/cmake-build -G ${GENERATOR}
            -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
            -DCMAKE_BUILD_TYPE=Release
            "-DCMAKE_C_FLAGS=${sanitize_flags}" "-DCMAKE_CXX_FLAGS=${sanitize_flags}"
            -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
            -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
            -DKESTRIN_EXPECTED_VERSION=${VERSION} -DKESTRIN_CONSUMER_LAPACK=${WITH_LAPACK}
            ${cross_args}
    OUTPUT configured)
if(NOT configured MATCHES "kestrin ${VERSION} from ${libdir}/cmake/kestrin")
  message(FATAL_ERROR "find_package(kestrin) did not take the scratch prefix:\n${configured}")
endif()
if(with_cpp AND NOT configured MATCHES "kestrin::cpp is available")
  message(FATAL_ERROR "libkestrin_cpp is installed but the package has no kestrin::cpp")
endif()
run(COMMAND ${CMAKE_COMMAND} --build ${WORK}/cmake-build)
# kestrin::reproducible hands the library's floating-point flags to the
# objective's object, and to nothing that does not ask for them.
file(READ ${WORK}/cmake-build/compile_commands.json commands)
string(REGEX MATCH "\"command\": \"[^\"]*box_problem\\.c[^\"]*\"" box_command "${commands}")
string(REGEX MATCH "\"command\": \"[^\"]*consumer\\.c\"" consumer_command "${commands}")
if(NOT box_command MATCHES "-ffp-contract=off" OR NOT box_command MATCHES "-fno-fast-math"
   OR consumer_command MATCHES "-ffp-contract")
  message(FATAL_ERROR "kestrin::reproducible gave these compile commands:\n${box_command}\n"
                      "${consumer_command}")
endif()
# The consumer's build tree has the prefix's library folder in its RPATH.
run_programs(cmake-build)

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
# What docs/getting-started.md says to write: pkg-config --cflags --libs kestrin (it brings
# the print routines and an rpath), kestrin-cpp for the C++ API.
run(COMMAND ${PKG_CONFIG} --cflags --libs kestrin OUTPUT pc_flags)
if(NOT pc_flags MATCHES "-L${libdir}( |$)" OR NOT pc_flags MATCHES "-lkestrin_host"
   OR NOT pc_flags MATCHES "-Wl,-rpath,${libdir}")
  message(FATAL_ERROR "pkg-config --cflags --libs kestrin gives: ${pc_flags}")
endif()
# The library brings its own level-1 operations: no BLAS in any link flags.
run(COMMAND ${PKG_CONFIG} --static --libs kestrin OUTPUT pc_static)
if(pc_flags MATCHES "blas" OR pc_static MATCHES "blas")
  message(FATAL_ERROR "a BLAS in the link flags: ${pc_flags} / ${pc_static}")
endif()
run(COMMAND ${PKG_CONFIG} --variable=module kestrin OUTPUT pc_module)
string(STRIP "${pc_module}" pc_module)
if(NOT pc_module STREQUAL "${libdir}/kestrin/kestrin.so")
  message(FATAL_ERROR "pkg-config --variable=module kestrin gives: ${pc_module}")
endif()
run(COMMAND ${PKG_CONFIG} --variable=module_header kestrin OUTPUT pc_module_header)
string(STRIP "${pc_module_header}" pc_module_header)
if(NOT pc_module_header STREQUAL "${prefix}/include/kestrin_module.h")
  message(FATAL_ERROR "pkg-config --variable=module_header kestrin gives: ${pc_module_header}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
set(lapack_flags -llapack -lblas -lm)

set(pc ${WORK}/pc-build)
file(MAKE_DIRECTORY ${pc})
# box_problem.c uses the header's constants: compiled with kestrin's Cflags,
# and, being the objective, with the library's floating-point flags.
run(COMMAND ${PKG_CONFIG} --variable=reproducible_cflags kestrin OUTPUT pc_fp_flags)
string(STRIP "${pc_fp_flags}" pc_fp_flags)
if(NOT pc_fp_flags STREQUAL "-ffp-contract=off -fno-fast-math")
  message(FATAL_ERROR "pkg-config --variable=reproducible_cflags kestrin gives: ${pc_fp_flags}")
endif()
run(COMMAND ${PKG_CONFIG} --cflags kestrin OUTPUT pc_cflags)
string(APPEND pc_cflags " ${pc_fp_flags}")
separate_arguments(pc_cflags UNIX_COMMAND "${pc_cflags}")
foreach(source box_problem svd_check)
  run(COMMAND ${C_COMPILER} ${sanitize_flags} ${pc_cflags} -c ${CONSUMER}/${source}.c
      -o ${pc}/${source}.o)
endforeach()
set(cc ${C_COMPILER} ${sanitize_flags})
run(COMMAND ${cc} ${CONSUMER}/consumer.c ${pc}/box_problem.o ${pc_flags} -o ${pc}/consumer)
if(WITH_LAPACK)
run(COMMAND ${cc} -DNO_KESTRIN ${CONSUMER}/lapack_consumer.c ${pc}/svd_check.o ${lapack_flags}
            -o ${pc}/svd_reference)
set(lapack_objects ${CONSUMER}/lapack_consumer.c ${pc}/box_problem.o ${pc}/svd_check.o)
run(COMMAND ${cc} ${lapack_objects} ${pc_flags} ${lapack_flags} -o ${pc}/kestrin_then_lapack)
run(COMMAND ${cc} ${lapack_objects} ${lapack_flags} ${pc_flags} -o ${pc}/lapack_then_kestrin)
run(COMMAND ${cc} "-DKESTRIN_MODULE_PATH=\"${pc_module}\"" -rdynamic ${CONSUMER}/module_host.c
            ${pc}/box_problem.o ${pc}/svd_check.o ${lapack_flags} -ldl -o ${pc}/module_host)
endif()
if(with_cpp AND WITH_LAPACK)
  run(COMMAND ${PKG_CONFIG} --cflags --libs kestrin-cpp OUTPUT pc_cpp)
  if(NOT pc_cpp MATCHES "-lkestrin_cpp .*-lkestrin( |\n|$)" OR NOT pc_cpp MATCHES "-std=c\\+\\+20")
    message(FATAL_ERROR "pkg-config --cflags --libs kestrin-cpp gives: ${pc_cpp}")
  endif()
  separate_arguments(pc_cpp UNIX_COMMAND "${pc_cpp}")
  set(cxx ${CXX_COMPILER} ${sanitize_flags})
  set(cpp_objects ${CONSUMER}/consumer.cpp ${pc}/svd_check.o)
  run(COMMAND ${cxx} ${cpp_objects} ${pc_cpp} ${lapack_flags} -o ${pc}/cpp_then_lapack)
  run(COMMAND ${cxx} ${cpp_objects} ${lapack_flags} ${pc_cpp} -o ${pc}/lapack_then_cpp)
endif()
run_programs(pc-build)

# A Fortran program with LAPACK, kestrin linked before it and after.
if(NOT Fortran_COMPILER AND NOT TOOLCHAIN)
  message(FATAL_ERROR "no Fortran compiler was found when the build was configured "
                      "(apt-get install gfortran, then reconfigure)")
endif()
if(Fortran_COMPILER AND WITH_LAPACK)
set(fc ${Fortran_COMPILER} ${sanitize_flags} -cpp ${CONSUMER}/lapack_consumer.f90)
run(COMMAND ${fc} -DNO_KESTRIN ${lapack_flags} -o ${pc}/fortran_reference)
run(COMMAND ${fc} ${pc_flags} ${lapack_flags} -o ${pc}/fortran_kestrin_then_lapack)
run(COMMAND ${fc} ${lapack_flags} ${pc_flags} -o ${pc}/fortran_lapack_then_kestrin)
run(COMMAND ${EMULATOR} ${pc}/fortran_reference OUTPUT fortran_reference)
foreach(program fortran_kestrin_then_lapack fortran_lapack_then_kestrin)
  run(COMMAND ${EMULATOR} ${pc}/${program} OUTPUT out)
  if(NOT fortran_reference MATCHES "^svd:[^\n]*\n$" OR NOT out STREQUAL fortran_reference)
    message(FATAL_ERROR "${program} got other singular values than LAPACK alone:\n"
                        "${out}\n${fortran_reference}")
  endif()
endforeach()
endif()

# ---- both builds --------------------------------------------------------------
if(NOT out_cmake-build_consumer MATCHES "consumer: task [78],[^\n]*: solved\n")
  message(FATAL_ERROR "the consumer did not solve its problem:\n${out_cmake-build_consumer}")
endif()
foreach(program ${c_programs} ${cpp_programs})
  if(NOT out_cmake-build_${program} STREQUAL out_pc-build_${program})
    message(FATAL_ERROR "the two builds of ${program} print differently:\n"
                        "${out_cmake-build_${program}}\n---\n${out_pc-build_${program}}")
  endif()
endforeach()
# Linking kestrin leaves the program's LAPACK alone: the same singular values,
# to the last bit, as without kestrin.
string(REGEX MATCH "svd:[^\n]*" reference "${out_cmake-build_svd_reference}")
set(lapack_programs)
if(WITH_LAPACK)
  set(lapack_programs kestrin_then_lapack lapack_then_kestrin module_host ${cpp_programs})
endif()
foreach(program ${lapack_programs})
  string(REGEX MATCH "svd:[^\n]*" values "${out_cmake-build_${program}}")
  if(NOT values STREQUAL reference)
    message(FATAL_ERROR "${program} got other singular values than LAPACK alone:\n"
                        "${values}\n${reference}")
  endif()
endforeach()
# Each build depends on the libraries by their SONAMEs, not by a path.
if(READELF)
  foreach(build cmake-build pc-build)
    set(needs consumer "kestrin kestrin_host")
    if(cpp_programs)
      list(APPEND needs cpp_then_lapack "kestrin_cpp")
    endif()
    while(needs)
      list(POP_FRONT needs program libs)
      run(COMMAND ${READELF} -d ${WORK}/${build}/${program} OUTPUT dynamic)
      separate_arguments(libs)
      foreach(lib ${libs})
        if(NOT dynamic MATCHES "NEEDED\\)[^\n]*\\[lib${lib}\\.so\\.${SOVERSION}\\]")
          message(FATAL_ERROR "${build}/${program} does not need lib${lib}.so.${SOVERSION}:\n${dynamic}")
        endif()
      endforeach()
    endwhile()
  endforeach()
endif()
message(STATUS "installed into ${prefix}; both builds of ${c_programs} ${cpp_programs} ran:\n"
               "${out_cmake-build_consumer}${out_cmake-build_svd_reference}")
