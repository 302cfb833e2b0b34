# Cross-builds for 64-bit Windows with Debian's mingw-w64 (posix threads: std::thread and
# std::mutex need them). The libraries come from scripts/windows-deps.sh, which writes the list
# of its install folders into the cache (KORVANE_WINDOWS_DEPS, default ~/.cache/korvane-windows);
# that script also builds each dependency with this file, before the list exists.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-ar CACHE FILEPATH "")
# -O2 as the Linux build has it: GCC 12's -O3 warns of overlapping copies inside std::string that
# cannot happen (-Wrestrict), and the same level keeps the replay's figures alike.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "")
set(CMAKE_RANLIB ${_triple}-ranlib CACHE FILEPATH "")

if(DEFINED ENV{KORVANE_WINDOWS_DEPS})
  set(KORVANE_WINDOWS_DEPS "$ENV{KORVANE_WINDOWS_DEPS}")
else()
  set(KORVANE_WINDOWS_DEPS "$ENV{HOME}/.cache/korvane-windows")
endif()
set(_prefixes /usr/${_triple})
if(EXISTS "${KORVANE_WINDOWS_DEPS}/prefixes.cmake")
  include("${KORVANE_WINDOWS_DEPS}/prefixes.cmake")  # sets KORVANE_WINDOWS_PREFIXES
  list(APPEND _prefixes ${KORVANE_WINDOWS_PREFIXES})
endif()
# scripts/windows-deps.sh names what it has built so far while it builds the rest.
if(DEFINED ENV{KORVANE_WINDOWS_EXTRA_PREFIXES})
  list(APPEND _prefixes $ENV{KORVANE_WINDOWS_EXTRA_PREFIXES})
endif()
set(CMAKE_FIND_ROOT_PATH ${_prefixes})
set(CMAKE_PREFIX_PATH ${_prefixes})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# OpenSSL is built static: FindOpenSSL then adds the Windows libraries it needs (ws2_32, crypt32).
set(OPENSSL_USE_STATIC_LIBS TRUE)

# pkg-config (pixman) reads the cross folders only, never the build machine's.
set(_pc "")
foreach(_p IN LISTS _prefixes)
  string(APPEND _pc "${_p}/lib/pkgconfig:")
endforeach()
set(ENV{PKG_CONFIG_LIBDIR} "${_pc}")
set(ENV{PKG_CONFIG_PATH} "")

# Qt's tools (moc, rcc, uic) run on the build machine: Debian's Qt 6 of the same version.
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")

# The tests run under wine, through a wrapper that sets up its prefix and quiets it.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh")
