#!/usr/bin/env bash
# Sets up a fresh Debian machine (packages, configure, build) and runs the
# main job on the embedded default: one machine, no services.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
tavrel_install_deps
tavrel_build
"${TAVREL_BUILD_DIR:-build}/bin/quvirel" --versions
