# cmake -DKORVANE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX_COMPILER=... -DGUI=ON|OFF
#       [-DTALIB_SOURCE_DIR=... | -DTALIB_INCLUDE_DIR=... -DTALIB_LIBRARY=...] -P check.cmake
# Configures the outer project (every folder of the checkout, tests included) with the TA-Lib
# the calling build found, builds its program and runs it.
include("${CMAKE_CURRENT_LIST_DIR}/../check_support.cmake")
file(REMOVE_RECURSE "${WORK_DIR}")
korvane_check_talib_args(talib_args)
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}" -B "${WORK_DIR}" -G "${GENERATOR}"
          "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_BUILD_TYPE=Debug"
          "-DKORVANE_DIR=${KORVANE_DIR}" "-DKORVANE_BUILD_TESTS=ON" "-DKORVANE_BUILD_GUI=${GUI}"
          ${talib_args}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the outer project failed")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}" --target outer --parallel 2
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the outer project failed")
endif()
execute_process(COMMAND "${WORK_DIR}/outer" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "0.25 b2s=\n")
  message(FATAL_ERROR "the outer program printed '${out}' (exit ${rc})")
endif()
