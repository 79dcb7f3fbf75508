#!/usr/bin/env bash
# Builds the packaged application (FROZEN) in a build folder of its own, makes
# the package with CPack, unpacks it into a temporary folder as a user would
# install it, and runs the installed program's --selftest, which must pass.
#   scripts/package.sh [BUILD_DIR]    (default: build-package)
# MIRUNE_JOBS sets the build's parallel jobs (default: the number of cores).
# The package is left in BUILD_DIR/package/.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
build=${1:-build-package}
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=${MIRUNE_JOBS:-$(nproc)}

cmake -S "$source_dir" -B "$build" -DMIRUNE_FROZEN=ON -DMIRUNE_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$build" --target mirune_programs -j "$jobs"
rm -rf "$build/package"
(cd "$build" && cpack -B "$build/package" >/dev/null)
archive=$(ls "$build"/package/mirune-*.tar.gz)
echo "package: $archive"

# The installed program must find its resources from its own place and must
# not touch the user's real home: a scratch home and a fresh install folder.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/mirune-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/install" "$scratch/home" "$scratch/tmp"
tar -xzf "$archive" -C "$scratch/install" --strip-components=1
cd "$scratch"
report="$scratch/selftest.txt"
status=0
env -u MIRUNE_SOURCE_ROOT HOME="$scratch/home" TMPDIR="$scratch/tmp" MIRUNE_SELFTEST_OUT="$report" \
  "$scratch/install/bin/mirune" --selftest || status=$?
if [ "$status" -ne 0 ] || [ "$(tail -n 1 "$report")" != "SELFTEST: PASS" ]; then
  echo "the installed package failed its self-test (exit $status)" >&2
  exit 1
fi
grep -q "（配布版）" "$report" || { echo "the installed program is not the packaged build" >&2; exit 1; }
echo "installed package: SELFTEST: PASS"
