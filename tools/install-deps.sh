#!/usr/bin/env bash
# Installs the Debian packages that building and testing gdop need, when
# they are missing. Needs root (or sudo) on a Debian 12 machine.
set -euo pipefail

packages=(
  cmake ninja-build gcc g++ pkg-config python3
  libgtest-dev googletest
  clang clang-format libclang-rt-14-dev llvm valgrind
  libcli11-dev libtomlplusplus-dev libgeotiff-dev libtiff-dev
  libplplot-dev plplot-driver-cairo fonts-dejavu-core gdal-bin
  libbenchmark-dev
  libgdal-dev python3-gdal libgeographiclib-dev liberfa-dev
  pybind11-dev python3-pybind11 python3-dev python3-numpy python3-pytest
  python3-xarray python3-dask python3-distributed python3-sgp4 python3-skyfield
  python3-matplotlib python3-selenium chromium chromium-driver
  python3-venv python3-pip python3-setuptools python3-wheel python3-geopandas python3-rioxarray python3-netcdf4
  libcpp-httplib-dev libjs-leaflet
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
