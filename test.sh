#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
tessalind_install_missing

step() { printf '\n=== %s\n' "$*" >&2; }

step "The program as shipped: every test"
tessalind_build "$tessalind_root/build-test" -DTESSALIND_WERROR=ON -DBUILD_TESTING=ON
(cd "$tessalind_root/build-test" && ctest --output-on-failure -j "$(nproc)" </dev/null)

# Without TagLib only the start-up warning and the skipped tag step differ.
step "The build without TagLib"
cmake -S "$tessalind_root" -B "$tessalind_root/build-test-notaglib" -DTESSALIND_WERROR=ON \
  -DBUILD_TESTING=ON -DTESSALIND_WITH_TAGLIB=OFF >&2
cmake --build "$tessalind_root/build-test-notaglib" -j "$(nproc)" \
  --target tessalind tag_transfer_test cli_test >&2
(cd "$tessalind_root/build-test-notaglib" &&
  ctest --output-on-failure --no-tests=error -j "$(nproc)" -R 'NoTagLib|cli_test' </dev/null)

step "The hostile batch under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$tessalind_root" -B "$tessalind_root/build-test-sanitize" -DTESSALIND_WERROR=ON \
  -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" >&2
cmake --build "$tessalind_root/build-test-sanitize" -j "$(nproc)" --target tessalind hostile_test output_check_test >&2
(cd "$tessalind_root/build-test-sanitize" &&
  ctest --output-on-failure --no-tests=error -R 'hostile_test|output_check_test' </dev/null)

if [ -f "$tessalind_root/fuzz/run.sh" ]; then
  step "Fuzzing the report reader and the ID3 reader"
  bash "$tessalind_root/fuzz/run.sh"
fi
