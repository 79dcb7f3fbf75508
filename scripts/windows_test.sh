#!/usr/bin/env bash
# Cross-builds the Windows halves of ミルネ and their unit tests with MinGW-w64
# (cmake/mingw-w64.cmake, cmake/windows/) and runs them under Wine in a fresh
# Wine prefix of a temporary folder, without a display. Ends with one line
# "Wine: N passed, N failed" and fails when any Windows test failed.
#   scripts/windows_test.sh [BUILD_DIR]    (default: build-windows)
# MIRUNE_JOBS sets the build's parallel jobs (default: the number of cores).
# Built with -O1 and no debug information: the build is most of the time.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
build=${1:-build-windows}
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=${MIRUNE_JOBS:-$(nproc)}

wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
[ -x "$wine" ] || { echo "Wine (wine64) is not installed" >&2; exit 1; }
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

scripts/windows_deps.sh "$build/deps" "$build/deps/prefix"
cmake -S cmake/windows -B "$build" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64.cmake" \
  -DMIRUNE_WINDOWS_PREFIX="$build/deps/prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 \
  -DMIRUNE_WINE="$wine" >/dev/null
cmake --build "$build" -j "$jobs"

# A prefix of our own: nothing of the user's Wine is touched, no Mono or
# Gecko installer is offered (they would want the network and a window), and
# no menu entries are written into the user's home.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/mirune-wine.XXXXXX")
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64
# Wine names files in the Unix locale's character set: a UTF-8 one, so that
# non-ASCII names work as they do on Windows (C.UTF-8 is always there).
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
started=$(date +%s)
"$wine" wineboot --init >/dev/null 2>&1
"$wineserver" -w

rm -rf "$build/reports"
mkdir -p "$build/reports"
status=0
CTEST_OUTPUT_ON_FAILURE=1 ctest --test-dir "$build" --timeout 300 -j "$jobs" || status=$?

# The test cases, counted from each binary's XML report (a binary that died
# before writing one counts as one failure).
passed=0
failed=0
for test in $(ctest --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p'); do
  report="$build/reports/$test.xml"
  if [ ! -s "$report" ]; then
    failed=$((failed + 1))
    continue
  fi
  counts=$(grep -m1 -o '<testsuites tests="[0-9]*" failures="[0-9]*" disabled="[0-9]*" errors="[0-9]*"' "$report" |
    tr -dc '0-9 ')
  read -r tests failures disabled errors <<<"$counts"
  passed=$((passed + tests - failures - disabled - errors))
  failed=$((failed + failures + errors))
done
echo "Windows tests under Wine took $(($(date +%s) - started)) s"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ] || status=1
echo "Wine: $passed passed, $failed failed"
exit "$status"
