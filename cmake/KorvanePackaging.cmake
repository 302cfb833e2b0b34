# Install rules and the Debian package. `cmake --install <build>` puts the two programs in bin/,
# the header images in share/korvane/ (copied into each user's data folder on first start), the
# launcher's desktop entry in share/applications/ and its icon in share/icons/hicolor/.
# `cpack -G DEB` (run in the build folder) makes the .deb.
if(NOT KORVANE_BUILD_GUI OR NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

include(GNUInstallDirs)

install(TARGETS korvane launcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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
set(CPACK_PACKAGE_CONTACT "Korvane maintainers <korvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Desktop averaging-ladder trader for OKX USDT-margined perpetual swaps")
set(CPACK_PACKAGE_DESCRIPTION
    "The desk (korvane) runs a long-only averaging strategy on OKX swaps; the launcher keeps the\
 API credential in a machine-bound encrypted file and starts the desk.")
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
