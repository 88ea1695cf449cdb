# Runs two client programs and compares their traces.
#   MODE=twins    FIRST and SECOND are C clients: both must succeed and their
#                 standard output must be equal byte for byte.
#   MODE=fortran  FIRST is the Fortran client, SECOND a C client: the Fortran
#                 run must converge inside the box, and its trace must equal the
#                 C one line for line except the decimal "summary:" line.
# FIRST and SECOND are command lines (lists); OUT is a directory for the
# captured outputs, kept for inspection when the test fails. EMULATOR, when
# set (a cross build's CMAKE_CROSSCOMPILING_EMULATOR), runs both programs.
cmake_minimum_required(VERSION 3.25)

if(MODE STREQUAL "no-fortran")
  message(FATAL_ERROR "no Fortran compiler was found when the build was configured "
                      "(apt-get install gfortran, then reconfigure)")
endif()

file(MAKE_DIRECTORY ${OUT})

function(run_client name command)
  execute_process(COMMAND ${EMULATOR} ${command} OUTPUT_VARIABLE out ERROR_VARIABLE err
                  RESULT_VARIABLE status)
  file(WRITE ${OUT}/${name}.out "${out}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${command} ended with status ${status}\n${err}\n"
                        "output in ${OUT}/${name}.out")
  endif()
  if(NOT out MATCHES "\niterate +1 f = " OR NOT out MATCHES "\nfinal inside box: ")
    message(FATAL_ERROR "${command} printed no trace; output in ${OUT}/${name}.out")
  endif()
  set(${name}_out "${out}" PARENT_SCOPE)
endfunction()

function(require_equal first second)
  if(NOT first STREQUAL second)
    file(WRITE ${OUT}/first.cmp "${first}")
    file(WRITE ${OUT}/second.cmp "${second}")
    execute_process(COMMAND diff ${OUT}/first.cmp ${OUT}/second.cmp OUTPUT_VARIABLE diff)
    string(SUBSTRING "${diff}" 0 3000 diff)
    message(FATAL_ERROR "the traces differ (${OUT}/first.cmp, ${OUT}/second.cmp):\n${diff}")
  endif()
endfunction()

run_client(first "${FIRST}")
run_client(second "${SECOND}")

if(MODE STREQUAL "twins")
  require_equal("${first_out}" "${second_out}")
elseif(MODE STREQUAL "fortran")
  if(NOT first_out MATCHES "\nfinal task [78] ")
    message(FATAL_ERROR "the Fortran run did not converge; output in ${OUT}/first.out")
  endif()
  if(NOT first_out MATCHES "\nfinal inside box: yes\n")
    message(FATAL_ERROR "the Fortran run ended outside the box; output in ${OUT}/first.out")
  endif()
  # Everything but the decimal summary, whose number format is each language's own.
  string(REGEX REPLACE "\nsummary:[^\n]*" "" first_trace "${first_out}")
  string(REGEX REPLACE "\nsummary:[^\n]*" "" second_trace "${second_out}")
  require_equal("${first_trace}" "${second_trace}")
else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()
