#!/bin/sh
# Installs the Debian packages that building and testing KVAL needs, when they are
# missing: the compilers, CMake, Ninja, GoogleTest and pkg-config. With --all also the
# tools of the whole CI run (clang and its runtime for the fuzz targets, Google
# Benchmark, valgrind, python3, locales; pybind11, pytest and pip for the Python
# module; gdal-bin for the in-place edit and data location tests; mypy, Dask and pandas for the Python
# examples). Without root rights it uses sudo, or prints the exact install command and
# fails.
set -eu

packages="cmake ninja-build gcc g++ libgtest-dev pkg-config"
if [ "${1:-}" = "--all" ]; then
  packages="$packages clang libclang-rt-14-dev libbenchmark-dev locales valgrind python3"
  packages="$packages python3-dev python3-pip python3-pytest python3-pybind11 pybind11-dev"
  # A second reader of images: the in-place edit test opens edited ones with gdalinfo, the
  # data location test compares where their data lie with what gdalinfo tells.
  packages="$packages gdal-bin"
  # The guide's snippets and the Python examples are type-checked; the index example runs
  # on a local Dask cluster into a pandas table.
  packages="$packages mypy python3-dask python3-distributed python3-pandas"
fi

missing=""
for package in $packages; do
  dpkg -s "$package" >/dev/null 2>&1 || missing="$missing $package"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1; then
  as_root="sudo"
else
  echo "missing packages; as root run: apt-get install -y$missing" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$as_root apt-get update -q
# shellcheck disable=SC2086
$as_root apt-get install -y -q $missing
