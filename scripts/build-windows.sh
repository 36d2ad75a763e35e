#!/usr/bin/env bash
# Builds the Windows x64 program, build-windows/tessalind.exe, on Debian 12: the cross-built
# dependencies first (once per machine and recipe), then the program, static and stripped,
# with ffmpeg.exe and ffprobe.exe beside it; then its installer and zip, which ship those same
# two programs and their licences, build-windows/tessalind-<version>-win64.exe and .zip.
# stdout: the installer's path, the zip's, and last the program's.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The icon tools, NSIS and zip.
source "$root/scripts/setup.sh"
tessalind_install_missing "${tessalind_test_packages[@]}"
prefix=$(bash "$root/scripts/build-windows-deps.sh" | tail -n 1)
cmake -S "$root" -B "$root/build-windows" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DTESSALIND_WINDOWS_PREFIX="$prefix" >&2
cmake --build "$root/build-windows" -j "$(nproc)" >&2
x86_64-w64-mingw32-strip "$root/build-windows/tessalind.exe"
(cd "$root/build-windows" && cpack -G "NSIS;ZIP" >&2)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$root/build-windows/CMakeCache.txt")
echo "$root/build-windows/tessalind-$version-win64.exe"
echo "$root/build-windows/tessalind-$version-win64.zip"
echo "$root/build-windows/tessalind.exe"
