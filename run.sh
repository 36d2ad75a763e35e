#!/usr/bin/env bash
# Installs what is missing, builds, and converts the given files and folders.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
tessalind_install_missing
# The build's own lines go to a log, shown only when the build fails.
tessalind_build "$tessalind_root/build" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release
exec "$tessalind_root/build/tessalind" "$@"
