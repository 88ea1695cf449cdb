# cmake --install of BUILD_DIR into WORK/prefix, then the consumer project
# built against it with find_package(kestrin COMPONENTS mpi) and with
# pkg-config kestrin-mpi; both run under mpirun with 2 ranks and must print
# the same.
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
foreach(file include/kestrin/mpi.hpp ${LIBDIR}/cmake/kestrin/kestrin-mpi-targets.cmake
             ${LIBDIR}/pkgconfig/kestrin-mpi.pc)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "cmake --install did not install ${file}")
  endif()
endforeach()

set(sanitize_flags "")
if(SANITIZE)
  set(sanitize_flags -fsanitize=${SANITIZE})
endif()

run(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/cmake-build -G ${GENERATOR}
            -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=Release
            "-DCMAKE_CXX_FLAGS=${sanitize_flags}"
            -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
            -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
run(COMMAND ${CMAKE_COMMAND} --build ${WORK}/cmake-build)
run(COMMAND ${MPIEXEC} --oversubscribe -np 2 ${WORK}/cmake-build/consumer OUTPUT from_cmake)

set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run(COMMAND ${PKG_CONFIG} --cflags --libs kestrin-mpi OUTPUT flags)
string(STRIP "${flags}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(COMMAND ${CXX_COMPILER} -std=c++20 ${sanitize_flags} ${CONSUMER}/consumer.cpp -o ${WORK}/consumer-pc ${flags}
            -Wl,-rpath,${prefix}/${LIBDIR})
run(COMMAND ${MPIEXEC} --oversubscribe -np 2 ${WORK}/consumer-pc OUTPUT from_pc)

if(NOT from_cmake STREQUAL from_pc OR NOT from_cmake MATCHES "^converged")
  message(FATAL_ERROR "find_package build: ${from_cmake}\npkg-config build: ${from_pc}")
endif()
message("${from_cmake}")
