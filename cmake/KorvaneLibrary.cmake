# korvane_add_library(<name> <source>...): the static library korvane_<name>, also known as
# korvane::<name>. Its public headers live in include/korvane/<name>/ and are included with that
# prefix; headers beside the sources stay private to the library.
function(korvane_add_library name)
  add_library(korvane_${name} STATIC ${ARGN})
  add_library(korvane::${name} ALIAS korvane_${name})
  target_include_directories(korvane_${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  korvane_enable_warnings(korvane_${name})
endfunction()
