include(GoogleTest)

# Paths of the checkout compiled into the tests. Under wine a Unix path reaches a Windows program
# through drive Z:, which maps the root; a test that enters a folder on C: still finds them.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(KORVANE_TEST_HOST_ROOT "Z:")
else()
  set(KORVANE_TEST_HOST_ROOT "")
endif()
set(KORVANE_TEST_SOURCE_DIR "${KORVANE_TEST_HOST_ROOT}${PROJECT_SOURCE_DIR}")

# korvane_add_gtest(<target> SOURCES ... LIBS ... [QT] [SESSION_BUS] [POSIX])
# One GoogleTest binary whose cases CTest discovers one by one. QT runs them on the offscreen
# platform, so widget tests need no display. SESSION_BUS runs each case on a D-Bus session bus
# of its own (dbus-run-session), with no services but those the test brings. POSIX: the program
# tests what only POSIX has (fork and kill, dlsym interposition, FIFOs and descriptors, rlimits,
# /proc); its cases carry the label "posix". The Windows build leaves such programs and the
# session-bus ones out and lists them (KORVANE_POSIX_ONLY_TESTS), and runs every other program
# whole under its emulator (wine), one start per program. A sanitizer build adds the
# sanitizers' options.
function(korvane_add_gtest target)
  cmake_parse_arguments(ARG "QT;SESSION_BUS;POSIX" "" "SOURCES;LIBS" ${ARGN})
  if(WIN32 AND (ARG_POSIX OR ARG_SESSION_BUS))
    set_property(GLOBAL APPEND PROPERTY KORVANE_POSIX_ONLY_TESTS ${target})
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  if(ARG_SESSION_BUS)
    find_program(KORVANE_DBUS_RUN_SESSION dbus-run-session REQUIRED)
    # gtest_discover_tests runs the binary, and each case, behind the target's emulator.
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR
      "${KORVANE_DBUS_RUN_SESSION};--config-file=${PROJECT_SOURCE_DIR}/tests/support/private_session_bus.conf;--")
  endif()
  korvane_enable_warnings(${target})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} korvane_test_support GTest::gtest GTest::gmock
                        GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    KORVANE_TEST_DATA_DIR="${KORVANE_TEST_SOURCE_DIR}/tests/data")
  if(KORVANE_SANITIZE)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/sanitizers/sanitizer_options.cpp)
    set_property(SOURCE ${PROJECT_SOURCE_DIR}/tests/sanitizers/sanitizer_options.cpp
      TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS
      KORVANE_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/tests/sanitizers/lsan.supp")
  endif()
  # gtest_discover_tests flattens its PROPERTIES: an empty ENVIRONMENT would swallow the next
  # name (TIMEOUT), a list would spill over; so at most one entry, and none when there is none.
  if(WIN32)
    add_test(NAME ${target} COMMAND ${target} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${target} PROPERTIES TIMEOUT 900 LABELS windows)
    if(ARG_QT)
      set_tests_properties(${target} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
    return()
  endif()
  set(_props TIMEOUT 120)
  if(ARG_QT)
    list(APPEND _props ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
  if(ARG_POSIX OR ARG_SESSION_BUS)
    list(APPEND _props LABELS posix)
  endif()
  # NO_PRETTY_VALUES: a case's CTest name is its suite, test and case name only, never the printed
  # parameter, so names stay short and the same from build to build (ctest -R, --rerun-failed).
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES ${_props})
endfunction()
