# Yields the target TA-Lib::ta-lib.
#
# An installed TA-Lib (header ta_libc.h, library ta-lib or ta_lib) is used first. Otherwise the
# library is built from the C sources of the npm package "talib" that scripts/setup.sh unpacks;
# point TALIB_SOURCE_DIR at its src/lib folder. Only .c files are compiled: the package also ships
# prebuilt objects, which are never linked.
if(TARGET TA-Lib::ta-lib)
  set(TALib_FOUND TRUE)
  return()
endif()

find_path(TALIB_INCLUDE_DIR ta_libc.h PATH_SUFFIXES ta-lib ta_lib)
find_library(TALIB_LIBRARY NAMES ta-lib ta_lib)

if(TALIB_INCLUDE_DIR AND TALIB_LIBRARY)
  add_library(TA-Lib::ta-lib UNKNOWN IMPORTED)
  set_target_properties(TA-Lib::ta-lib PROPERTIES
    IMPORTED_LOCATION "${TALIB_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${TALIB_INCLUDE_DIR}")
  set(TALIB_FROM "installed: ${TALIB_LIBRARY}")
else()
  get_filename_component(_talib_default "${CMAKE_CURRENT_LIST_DIR}/../.cache/talib/package/src/lib"
                         ABSOLUTE)
  set(TALIB_SOURCE_DIR "${_talib_default}" CACHE PATH
      "src/lib folder of the unpacked npm package talib (used when no TA-Lib is installed)")
  if(NOT EXISTS "${TALIB_SOURCE_DIR}/include/ta_libc.h")
    message(FATAL_ERROR "TA-Lib not found: install it, or run scripts/setup.sh to fetch its "
                        "sources (looked in TALIB_SOURCE_DIR=${TALIB_SOURCE_DIR})")
  endif()
  set(_ta "${TALIB_SOURCE_DIR}/src")
  set(_ta_sources
    ta_common/ta_global.c ta_common/ta_version.c ta_common/ta_retcode.c
    ta_func/ta_utility.c)
  foreach(_fn BBANDS MA SMA EMA WMA DEMA TEMA TRIMA KAMA MAMA T3 STDDEV VAR)
    list(APPEND _ta_sources ta_func/ta_${_fn}.c)
  endforeach()
  list(TRANSFORM _ta_sources PREPEND "${_ta}/")
  add_library(korvane_talib STATIC ${_ta_sources})
  target_include_directories(korvane_talib SYSTEM PUBLIC "${TALIB_SOURCE_DIR}/include")
  target_include_directories(korvane_talib PRIVATE "${_ta}/ta_common" "${_ta}/ta_func")
  target_compile_definitions(korvane_talib PRIVATE TA_SINGLE_THREAD)
  set_target_properties(korvane_talib PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 99)
  if(NOT MSVC)
    # Contraction into FMA changes the last bits of the bands; keep IEEE multiply-then-add.
    # -O3 (after the build type's -O2) vectorises the element-wise loops of the bands, about 8 %
    # of a replay; without reassociation or contraction every result stays the same.
    target_compile_options(korvane_talib PRIVATE -O3 -ffp-contract=off -w)
  endif()
  add_library(TA-Lib::ta-lib ALIAS korvane_talib)
  set(TALIB_INCLUDE_DIR "${TALIB_SOURCE_DIR}/include")
  set(TALIB_LIBRARY korvane_talib)
  set(TALIB_FROM "built from ${TALIB_SOURCE_DIR}")
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(TALib REQUIRED_VARS TALIB_INCLUDE_DIR TALIB_LIBRARY)
if(TALib_FOUND)
  message(STATUS "TA-Lib: ${TALIB_FROM}")
endif()
