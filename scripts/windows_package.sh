#!/usr/bin/env bash
# Builds the packaged Windows application (-DMIRUNE_FROZEN=ON, programs only)
# with MinGW-w64 and makes its NSIS installer with CPack; prints the
# installer's path. Incremental after the first run.
#   scripts/windows_package.sh BUILD_DIR LIBRARY_PREFIX
# LIBRARY_PREFIX holds the libraries of scripts/windows_deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
mkdir -p "$1"
build=$(cd "$1" && pwd)
prefix=$(cd "$2" && pwd)
jobs=${MIRUNE_JOBS:-$(nproc)}

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64.cmake" \
  -DMIRUNE_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DMIRUNE_FROZEN=ON -DMIRUNE_BUILD_TESTS=OFF \
  >/dev/null
cmake --build "$build" -j "$jobs" --target mirune_programs >&2
rm -f "$build"/mirune-*.exe
(cd "$build" && cpack -G NSIS >&2)
ls "$build"/mirune-*-Windows-*.exe
