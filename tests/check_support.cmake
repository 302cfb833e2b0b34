# What the build checks run with `cmake -P` share.

# The TA-Lib settings the check was given, as -D arguments for the build it configures.
function(korvane_check_talib_args out_var)
  set(args)
  foreach(setting TALIB_SOURCE_DIR TALIB_INCLUDE_DIR TALIB_LIBRARY)
    if(DEFINED ${setting} AND NOT "${${setting}}" STREQUAL "")
      list(APPEND args "-D${setting}=${${setting}}")
    endif()
  endforeach()
  set(${out_var} "${args}" PARENT_SCOPE)
endfunction()

# Runs `program --help` [in WORKING_DIRECTORY dir]; `out_var` is what went wrong, else empty.
function(korvane_check_replay_help program out_var)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "WORKING_DIRECTORY" "")
  set(where)
  if(arg_WORKING_DIRECTORY)
    set(where WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}")
  endif()
  execute_process(COMMAND "${program}" --help ${where}
                  OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT err MATCHES "usage: korvane-replay")
    set(${out_var} "--help exited ${rc}: ${err}" PARENT_SCOPE)
  else()
    set(${out_var} "" PARENT_SCOPE)
  endif()
endfunction()
