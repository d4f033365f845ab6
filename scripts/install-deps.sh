#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent and quiet when everything is already there.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libgdal-dev gdal-bin libxml2-dev nlohmann-json3-dev zlib1g-dev
  libboost-regex-dev libeigen3-dev libcgal-dev libopencv-dev libsqlite3-dev sqlite3 libsvm-dev
  libpython3.11-dev libssl-dev
  clang libclang-rt-14-dev libomp-dev
  python3-numpy python3-gdal python3-opencv python3-sklearn time
  proj-data grass-core
  libhdf5-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
echo "installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
