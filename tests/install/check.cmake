# cmake -DBUILD_DIR=... -DWORK_DIR=... -DVERSION=... -P check.cmake
# Installs the build into a fresh prefix, as a user or the package would, and checks what a user
# meets there: the three programs under their installed names, their manual pages, the desktop
# entry starting a program that is there, the shared images and the package documents.
include("${CMAKE_CURRENT_LIST_DIR}/../check_support.cmake")
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
unset(ENV{DESTDIR})
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (exit ${rc})")
endif()

set(failures "")
macro(fail text)
  string(APPEND failures "\n  ${text}")
endmacro()

foreach(program korvane korvane-launcher korvane-replay)
  if(NOT EXISTS "${prefix}/bin/${program}" OR IS_DIRECTORY "${prefix}/bin/${program}")
    fail("bin/${program} is not installed")
  endif()
  # The page must be this program's: its title line and its NAME entry.
  set(page "${prefix}/share/man/man1/${program}.1.gz")
  if(NOT EXISTS "${page}")
    fail("share/man/man1/${program}.1.gz is not installed")
    continue()
  endif()
  execute_process(COMMAND gzip -dc "${page}" OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  string(TOUPPER "${program}" title)
  if(NOT rc EQUAL 0)
    fail("${page} does not decompress")
  elseif(NOT text MATCHES "(^|\n)\\.TH ${title} 1 " OR NOT text MATCHES "\\.SH NAME\n${program} \\\\- ")
    fail("${page} is not the manual page of ${program}")
  endif()
endforeach()
# A name as generic as this belongs to no one package.
if(EXISTS "${prefix}/bin/launcher")
  fail("the launcher is installed as bin/launcher")
endif()

set(entry "${prefix}/share/applications/korvane-launcher.desktop")
if(NOT EXISTS "${entry}")
  fail("the desktop entry is not installed")
else()
  file(STRINGS "${entry}" lines REGEX "^(Try)?Exec=")
  if(NOT lines)
    fail("the desktop entry starts nothing")
  endif()
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[A-Za-z]+=([^ ]+).*" "\\1" command "${line}")
    if(NOT EXISTS "${prefix}/bin/${command}")
      fail("the desktop entry's ${line} names no installed program")
    endif()
  endforeach()
endif()

# An installed program knows itself by share/korvane beside its bin/ and copies the images from it.
foreach(file share/korvane/q2.png share/korvane/q3.jpg share/doc/korvane/copyright
             share/doc/korvane/changelog.gz)
  if(NOT EXISTS "${prefix}/${file}")
    fail("${file} is not installed")
  endif()
endforeach()
if(EXISTS "${prefix}/share/doc/korvane/changelog.gz")
  execute_process(COMMAND gzip -dc "${prefix}/share/doc/korvane/changelog.gz"
                  OUTPUT_VARIABLE changelog)
  string(REGEX MATCH "^[^\n]*" top "${changelog}")
  if(NOT top MATCHES "^korvane \\(${VERSION}\\) ")
    fail("the changelog's newest entry is '${top}', not version ${VERSION}")
  endif()
endif()

# The installed replay runs from the prefix, away from the build tree.
if(EXISTS "${prefix}/bin/korvane-replay")
  korvane_check_replay_help("${prefix}/bin/korvane-replay" problem WORKING_DIRECTORY "${WORK_DIR}")
  if(problem)
    fail("the installed korvane-replay ${problem}")
  endif()
endif()

if(failures)
  message(FATAL_ERROR "the installed tree in ${prefix}:${failures}")
endif()
