include(GoogleTest)

# korvane_add_gtest(<target> SOURCES ... LIBS ... [QT])
# One GoogleTest binary whose cases CTest discovers one by one. QT runs them on the offscreen
# platform, so widget tests need no display.
function(korvane_add_gtest target)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  korvane_enable_warnings(${target})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} korvane_test_support GTest::gtest GTest::gmock
                        GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    KORVANE_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  set(_env "")
  if(ARG_QT)
    list(APPEND _env "QT_QPA_PLATFORM=offscreen")
  endif()
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${_env}" TIMEOUT 120)
endfunction()
