#!/usr/bin/env bash
# Builds the packaged Windows application (-DMIRUNE_FROZEN=ON, programs only)
# with MinGW-w64 and makes its NSIS installer with CPack; prints the
# installer's path. Incremental after the first run.
#   scripts/windows_package.sh BUILD_DIR LIBRARY_PREFIX
# LIBRARY_PREFIX holds the libraries of scripts/windows_deps.sh.
# MIRUNE_SIGN_COMMAND signs the release: a command line that is given one
# file's path as its last argument and signs that file in place (signtool
# sign /fd SHA256 /tr URL /td SHA256 ..., see the README). CPack runs it on
# every program once staged and stripped (packaging/windows/
# sign_programs.cmake), makensis on the uninstaller it embeds and on the
# finished installer (NSIS.template.in). Unset, nothing is signed.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
mkdir -p "$1"
build=$(cd "$1" && pwd)
prefix=$(cd "$2" && pwd)
jobs=${MIRUNE_JOBS:-$(nproc)}
if [ -n "${MIRUNE_SIGN_COMMAND:-}" ]; then
  read -r signer _ <<<"$MIRUNE_SIGN_COMMAND"
  command -v "$signer" >/dev/null || { echo "MIRUNE_SIGN_COMMAND: $signer is not found" >&2; exit 1; }
  export MIRUNE_SIGN_COMMAND
fi

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64.cmake" \
  -DMIRUNE_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DMIRUNE_FROZEN=ON -DMIRUNE_BUILD_TESTS=OFF \
  >/dev/null
cmake --build "$build" -j "$jobs" --target mirune_programs >&2
rm -f "$build"/mirune-*.exe
(cd "$build" && cpack -G NSIS >&2)
ls "$build"/mirune-*-Windows-*.exe
