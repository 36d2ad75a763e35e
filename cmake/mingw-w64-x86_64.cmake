# Cross-compiles for Windows x64 with Debian's MinGW-w64 toolchain.
#
#   prefix=$(scripts/build-windows-deps.sh)
#   cmake -S . -B build-windows \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DTESSALIND_WINDOWS_PREFIX="$prefix"
#
# TESSALIND_WINDOWS_PREFIX is where build-windows-deps.sh installed the static
# zlib, TagLib, libFLAC, GoogleTest and nlohmann-json; ffmpeg.exe and ffprobe.exe
# are in its bin folder. Test programs run under Wine.
#
# Wine's background services keep the output pipe of the program that started
# them open until wineserver quits, which costs ctest and test discovery
# seconds per program. Starting them first, detached, avoids that:
#   wineserver -p; wine64 wineboot </dev/null >/dev/null 2>&1
#   ctest ...; wineserver -k

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TESSALIND_MINGW_TRIPLET x86_64-w64-mingw32)

# The -posix flavour: the -win32 one has no std::thread or std::mutex.
set(CMAKE_C_COMPILER ${TESSALIND_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSALIND_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSALIND_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${TESSALIND_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TESSALIND_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${TESSALIND_MINGW_TRIPLET}-strip CACHE FILEPATH "")

set(TESSALIND_WINDOWS_PREFIX "" CACHE PATH
    "Prefix holding the cross-built dependencies (from scripts/build-windows-deps.sh)")
# try_compile projects read this file again but not our cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSALIND_WINDOWS_PREFIX)

# The prefix comes first so its zlib wins over anything in the MinGW sysroot.
set(CMAKE_FIND_ROOT_PATH ${TESSALIND_WINDOWS_PREFIX} /usr/${TESSALIND_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the cross-built .pc files only, never the host's.
if(TESSALIND_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${TESSALIND_WINDOWS_PREFIX}/lib/pkgconfig")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/${TESSALIND_MINGW_TRIPLET}/lib/pkgconfig")
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The programs must start on a bare Windows, without MinGW's DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Debian installs the 64-bit loader outside PATH; /usr/bin/wine only wraps it.
find_program(TESSALIND_WINE NAMES wine64 wine PATHS /usr/lib/wine
             DOC "Wine loader that runs the cross-built test programs")
# build-windows-deps.sh leaves an initialised Wine prefix beside the dependency
# prefix; reusing it spares every test run Wine's slow first start.
if(DEFINED ENV{WINEPREFIX})
  set(_tessalind_wineprefix "$ENV{WINEPREFIX}")
elseif(TESSALIND_WINDOWS_PREFIX AND IS_DIRECTORY "${TESSALIND_WINDOWS_PREFIX}/../wine")
  get_filename_component(_tessalind_wineprefix "${TESSALIND_WINDOWS_PREFIX}/../wine" ABSOLUTE)
else()
  set(_tessalind_wineprefix "")
endif()
set(TESSALIND_WINEPREFIX "${_tessalind_wineprefix}" CACHE PATH
    "Wine prefix the tests run in; empty means Wine's default")
if(TESSALIND_WINE)
  # Quiet, but for the line of a Wine process that dies at its start (see tests/CMakeLists.txt).
  set(_tessalind_wine_env WINEDEBUG=-all,err+virtual)
  if(TESSALIND_WINEPREFIX)
    list(APPEND _tessalind_wine_env WINEPREFIX=${TESSALIND_WINEPREFIX})
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env ${_tessalind_wine_env} ${TESSALIND_WINE})
endif()
