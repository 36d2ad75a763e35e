#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
tessalind_install_missing "${tessalind_test_packages[@]}"

step() { printf '\n=== %s\n' "$*" >&2; }

step "The program as shipped: every test"
tessalind_build "$tessalind_root/build-test" -DTESSALIND_WERROR=ON -DBUILD_TESTING=ON
(cd "$tessalind_root/build-test" && ctest --output-on-failure -j "$(nproc)" -E '^windows\.' </dev/null)

# Without TagLib only the start-up warning and the skipped tag step differ.
step "The build without TagLib"
log=$tessalind_root/build-test-notaglib/build.log
tessalind_quietly "$log" cmake -S "$tessalind_root" -B "$tessalind_root/build-test-notaglib" \
  -DTESSALIND_WERROR=ON -DBUILD_TESTING=ON -DTESSALIND_WITH_TAGLIB=OFF
tessalind_quietly "$log" cmake --build "$tessalind_root/build-test-notaglib" -j "$(nproc)" \
  --target tessalind tag_transfer_test cli_test
(cd "$tessalind_root/build-test-notaglib" &&
  ctest --output-on-failure --no-tests=error -j "$(nproc)" -R 'NoTagLib|cli_test' </dev/null)

step "The hostile batch under AddressSanitizer and UndefinedBehaviorSanitizer"
log=$tessalind_root/build-test-sanitize/build.log
tessalind_quietly "$log" cmake -S "$tessalind_root" -B "$tessalind_root/build-test-sanitize" \
  -DTESSALIND_WERROR=ON -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
tessalind_quietly "$log" cmake --build "$tessalind_root/build-test-sanitize" -j "$(nproc)" \
  --target tessalind hostile_test output_check_test
(cd "$tessalind_root/build-test-sanitize" &&
  ctest --output-on-failure --no-tests=error -R 'hostile_test|output_check_test' </dev/null)

step "The Windows build under Wine: its unit tests, then the whole program"
windows_prefix=$(bash "$tessalind_root/scripts/build-windows-deps.sh" | tail -n 1)
tessalind_build "$tessalind_root/build-test-windows" -DTESSALIND_WERROR=ON -DBUILD_TESTING=ON \
  -DCMAKE_TOOLCHAIN_FILE="$tessalind_root/cmake/mingw-w64-x86_64.cmake" \
  -DTESSALIND_WINDOWS_PREFIX="$windows_prefix"
# One wineserver for the whole step, its services started here with no test's pipes open:
# a service started by a test's Wine would hold that test's output open until it quit.
export WINEPREFIX="$(dirname "$windows_prefix")/wine" WINEDEBUG=-all
# A server left running for this prefix serves as well; only a new one needs starting.
/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 || true
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
/usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1
(cd "$tessalind_root/build-test-windows" &&
  ctest --output-on-failure --no-tests=error -E '^installer_test$' </dev/null)
tessalind_quietly "$tessalind_root/build-test/build.log" cmake -S "$tessalind_root" \
  -B "$tessalind_root/build-test" \
  -DTESSALIND_WINDOWS_EXE="$tessalind_root/build-test-windows/tessalind.exe" \
  -DTESSALIND_WINEPREFIX="$WINEPREFIX"
(cd "$tessalind_root/build-test" &&
  ctest --output-on-failure --no-tests=error -j "$(nproc)" -R '^windows\.' </dev/null)
/usr/lib/wine/wineserver -k 2>/dev/null || true
# The installer and the zip, in a Wine prefix of their own.
(cd "$tessalind_root/build-test-windows" &&
  ctest --output-on-failure --no-tests=error -R '^installer_test$' </dev/null)

if [ -f "$tessalind_root/fuzz/run.sh" ]; then
  step "Fuzzing every reader of a user's bytes"
  bash "$tessalind_root/fuzz/run.sh"
fi
