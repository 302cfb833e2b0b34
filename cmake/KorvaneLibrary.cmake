# korvane_add_library(<name> <source>...): the static library korvane_<name>, also known as
# korvane::<name>, whose public headers are its folder's and whose warnings are the project's.
function(korvane_add_library name)
  add_library(korvane_${name} STATIC ${ARGN})
  add_library(korvane::${name} ALIAS korvane_${name})
  target_include_directories(korvane_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  korvane_enable_warnings(korvane_${name})
endfunction()
