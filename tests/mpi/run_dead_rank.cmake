# ctest driver for the dead and hung rank: the job must fail, not hang and not
# report success, and mpirun must say why.
#   cmake -DMPIEXEC=... -DPROGRAM=... -DMODE=die|hang -P run_dead_rank.cmake
set(args --oversubscribe -np 2)
if(MODE STREQUAL "hang")
  list(APPEND args --timeout 5)
endif()
execute_process(COMMAND ${MPIEXEC} ${args} ${PROGRAM} ${MODE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "mpirun exited 0: the job went on past a ${MODE} rank")
endif()
if(out MATCHES "the run ended")
  message(FATAL_ERROR "a rank finished its run although rank 1 never answered")
endif()
if(MODE STREQUAL "die" AND NOT "${out}${err}" MATCHES "signal 9")
  message(FATAL_ERROR "mpirun did not report the killed rank")
endif()
if(MODE STREQUAL "hang" AND NOT "${out}${err}" MATCHES "time limit")
  message(FATAL_ERROR "mpirun did not report its time limit")
endif()
