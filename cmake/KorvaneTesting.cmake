include(GoogleTest)

# korvane_add_gtest(<target> SOURCES ... LIBS ... [QT])
# One GoogleTest binary whose cases CTest discovers one by one. QT runs them on the offscreen
# platform, so widget tests need no display. A sanitizer build adds the sanitizers' options.
function(korvane_add_gtest target)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  korvane_enable_warnings(${target})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} korvane_test_support GTest::gtest GTest::gmock
                        GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    KORVANE_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  if(KORVANE_SANITIZE)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/sanitizers/sanitizer_options.cpp)
    set_property(SOURCE ${PROJECT_SOURCE_DIR}/tests/sanitizers/sanitizer_options.cpp
      TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS
      KORVANE_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/tests/sanitizers/lsan.supp")
  endif()
  # gtest_discover_tests flattens its PROPERTIES: an empty ENVIRONMENT would swallow the next
  # name (TIMEOUT), a list would spill over; so at most one entry, and none when there is none.
  set(_props TIMEOUT 120)
  if(ARG_QT)
    list(APPEND _props ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
  # NO_PRETTY_VALUES: a case's CTest name is its suite, test and case name only, never the printed
  # parameter, so names stay short and the same from build to build (ctest -R, --rerun-failed).
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES ${_props})
endfunction()
