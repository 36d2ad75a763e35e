#!/usr/bin/env bash
# Installs what is missing, builds, and converts the given files and folders.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
tessalind_install_missing
tessalind_build "$tessalind_root/build" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
exec "$tessalind_root/build/tessalind" "$@"
