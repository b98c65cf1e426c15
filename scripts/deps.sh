#!/usr/bin/env bash
# Installs the Debian packages the build needs. Run as root it installs
# what is missing with apt-get; otherwise it prints the apt-get line and
# fails. Sourced by run.sh and test.sh.
set -euo pipefail

TAVREL_PACKAGES=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev libssl-dev zlib1g-dev libexpat1-dev rapidjson-dev libcurl4-openssl-dev libopenblas-dev libopenmpi-dev openmpi-bin
  g++-mingw-w64-x86-64 wine wine64
  llvm-19-dev
  iproute2
  openssh-client
  clang-format
  python3
)

tavrel_missing_packages() {
  local p
  for p in "${TAVREL_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      printf '%s\n' "$p"
    fi
  done
}

tavrel_install_deps() {
  local missing
  mapfile -t missing < <(tavrel_missing_packages)
  if [ "${#missing[@]}" -eq 0 ]; then
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
}

# Debug information as line tables only: enough for backtraces and the
# sanitizers' reports at a quarter of the disk that full information takes
# (a whole tree of tests and benchmarks is several gigabytes with -g).
TAVREL_DEBUG_FLAGS=(
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
)

# Configures and builds into build/ (or $TAVREL_BUILD_DIR).
tavrel_build() {
  local dir="${TAVREL_BUILD_DIR:-build}"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${TAVREL_DEBUG_FLAGS[@]}"
  cmake --build "$dir" -j "$(nproc)"
}
