#!/usr/bin/env bash
# Sets up a fresh Debian machine (packages, configure, build) and runs every
# test through ctest.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
tavrel_install_deps
tavrel_build
cd "${TAVREL_BUILD_DIR:-build}"
ctest --output-on-failure -j "$(nproc)" --timeout 600
