#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
tessalind_install_missing
tessalind_build "$tessalind_root/build-test" -DTESSALIND_WERROR=ON -DBUILD_TESTING=ON
cd "$tessalind_root/build-test"
ctest --output-on-failure -j "$(nproc)" </dev/null
