# The loopback HTTP server, one library for the client tests and the benchmarks; included by
# whichever of tests/support and bench/ is configured first.
if(NOT TARGET korvane_loopback_http)
  add_library(korvane_loopback_http STATIC ${CMAKE_CURRENT_LIST_DIR}/loopback_http_server.cpp)
  add_library(korvane::loopback_http ALIAS korvane_loopback_http)
  target_include_directories(korvane_loopback_http PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(korvane_loopback_http PUBLIC Threads::Threads)
  if(WIN32)
    target_link_libraries(korvane_loopback_http PUBLIC ws2_32)
  endif()
  korvane_enable_warnings(korvane_loopback_http)
endif()
