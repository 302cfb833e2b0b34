# KORVANE_SANITIZE=address,undefined or thread: every target of this project (TA-Lib's sources
# included) is built and linked with the sanitizers. UBSan stops at its first finding, so a report
# fails the test instead of scrolling by.
if(NOT KORVANE_SANITIZE)
  return()
endif()
if(MSVC)
  message(FATAL_ERROR "KORVANE_SANITIZE is for GCC and Clang")
endif()
if(KORVANE_SANITIZE STREQUAL "address,undefined")
  set(_korvane_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(KORVANE_SANITIZE STREQUAL "thread")
  set(_korvane_sanitize_flags -fsanitize=thread)
else()
  message(FATAL_ERROR "KORVANE_SANITIZE is '${KORVANE_SANITIZE}': use address,undefined or thread")
endif()
add_compile_options(${_korvane_sanitize_flags} -fno-omit-frame-pointer)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC's own documentation warns that sanitizer code makes -Wmaybe-uninitialized misfire (it does,
  # inside libstdc++'s std::regex); the normal build keeps the warning.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
endif()
add_link_options(${_korvane_sanitize_flags})
message(STATUS "Sanitizers: ${KORVANE_SANITIZE}")
