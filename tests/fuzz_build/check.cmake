# cmake -DKORVANE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DC_COMPILER=clang -DCXX_COMPILER=clang++
#       -DGUI=ON|OFF [TA-Lib settings as for the subproject check] -P check.cmake
# With the fuzz targets on, the libraries are instrumented for coverage; a program and a test
# linking them must still link and run, not only the fuzz targets. Configures the checkout so,
# builds one of each and runs the program.
include("${CMAKE_CURRENT_LIST_DIR}/../check_support.cmake")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# Without libFuzzer there is nothing to check: say so in the words the test takes as a skip.
file(WRITE "${WORK_DIR}/probe.cpp" "#include <cstddef>\n#include <cstdint>\n"
  "extern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
execute_process(COMMAND "${CXX_COMPILER}" -fsanitize=fuzzer probe.cpp -o probe
                WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
  message("fuzz build: SKIPPED: ${CXX_COMPILER} cannot link a libFuzzer target here")
  return()
endif()

korvane_check_talib_args(talib_args)
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${KORVANE_DIR}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
          "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
          "-DCMAKE_BUILD_TYPE=Debug" "-DKORVANE_BUILD_FUZZ=ON" "-DKORVANE_BUILD_TESTS=ON"
          "-DKORVANE_BUILD_GUI=${GUI}" ${talib_args}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the fuzz build failed")
endif()

set(targets engine_number_text_tests fuzz_credential_file)
if(GUI)
  list(APPEND targets korvane-replay)
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}/build" --parallel 2 --target ${targets}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building ${targets} with the fuzz targets on failed")
endif()

if(GUI)
  korvane_check_replay_help("${WORK_DIR}/build/bin/korvane-replay" problem)
  if(problem)
    message(FATAL_ERROR "korvane-replay of the fuzz build: ${problem}")
  endif()
endif()
