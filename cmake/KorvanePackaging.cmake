# Install rules and the Debian package. `cmake --install <build>` puts the three programs in bin/
# (the launcher as korvane-launcher: a bare "launcher" could clash with any other package), their
# manual pages in share/man/man1/, the header images in share/korvane/ (copied into each user's
# data folder on first start), the copyright and changelog in share/doc/korvane/, the launcher's
# desktop entry in share/applications/ and its icon in share/icons/hicolor/.
# `cpack -G DEB` (run in the build folder) makes the .deb. A build without the windows (a batch
# machine that runs sweeps) installs the replay alone, with its page and the package documents,
# and makes no package.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

include(GNUInstallDirs)

set(KORVANE_PACKAGE_MAINTAINER "Korvane maintainers <maintainers@korvane.invalid>" CACHE STRING
    "Name and mail address that answer for the Debian package")

# Debian wants manual pages and the changelog compressed at the highest level, without a time
# stamp in the header, so the package is the same from build to build.
find_program(KORVANE_GZIP gzip REQUIRED)
set(_korvane_gzipped)
function(korvane_gzip source output)
  cmake_path(GET output STEM LAST_ONLY _plain)
  cmake_path(GET output PARENT_PATH _dir)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${_dir}/${_plain}
    COMMAND ${KORVANE_GZIP} -9 -n -f ${_dir}/${_plain}
    DEPENDS ${source}
    VERBATIM)
  set(_korvane_gzipped ${_korvane_gzipped} ${output} PARENT_SCOPE)
endfunction()

set(_korvane_doc_dir ${PROJECT_BINARY_DIR}/package-docs)
if(KORVANE_BUILD_GUI)
  set(_korvane_programs korvane korvane-launcher korvane-replay)
else()
  set(_korvane_programs korvane-replay)
endif()
set(_korvane_man_pages)
foreach(program IN LISTS _korvane_programs)
  korvane_gzip(${PROJECT_SOURCE_DIR}/assets/man/${program}.1 ${_korvane_doc_dir}/man1/${program}.1.gz)
  list(APPEND _korvane_man_pages ${_korvane_doc_dir}/man1/${program}.1.gz)
endforeach()
korvane_gzip(${PROJECT_SOURCE_DIR}/assets/debian/changelog ${_korvane_doc_dir}/changelog.gz)
add_custom_target(korvane_package_docs ALL DEPENDS ${_korvane_gzipped})

install(FILES ${_korvane_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_korvane_doc_dir}/changelog.gz ${PROJECT_SOURCE_DIR}/assets/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(NOT KORVANE_BUILD_GUI)
  install(TARGETS korvane-replay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  return()
endif()

install(TARGETS korvane korvane-replay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The build tree keeps the name `launcher`; the launcher finds the desk beside itself either way.
# install(TARGETS) cannot rename, so the strip it would do is done here (the launcher has no
# run-time search path to rewrite: its libraries are the system's or linked in).
install(PROGRAMS $<TARGET_FILE:launcher> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME korvane-launcher)
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\"
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/korvane-launcher\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")
install(FILES ${PROJECT_SOURCE_DIR}/assets/q2.png ${PROJECT_SOURCE_DIR}/assets/q3.jpg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/korvane)
install(FILES ${PROJECT_SOURCE_DIR}/assets/korvane-launcher.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/assets/korvane.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/assets/korvane-256.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME korvane.png)

set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VENDOR "Korvane")
set(CPACK_PACKAGE_CONTACT "${KORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Desktop averaging-ladder trader for OKX USDT-margined perpetual swaps")
# One line per line of the package's long description; Debian tools show it 80 columns wide.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "The desk (korvane) runs a long-only averaging ladder on OKX swaps. The launcher"
  "(korvane-launcher) keeps the API credential in an encrypted file bound to this"
  "machine and starts the desk. The replay (korvane-replay) runs past candles"
  "through the same ladder and reports what it would have done.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY korvane)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries (Qt, libcurl, OpenSSL, spdlog, fmt, pixman) come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What no library link shows: CA certificates for the exchange's TLS, xdg-open for the links,
# a font for the windows' Chinese texts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates, xdg-utils, fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation")
include(CPack)
