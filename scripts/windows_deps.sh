#!/usr/bin/env bash
# Builds the libraries that Debian has no Windows build of from Debian's own
# source packages, with the MinGW-w64 toolchain, into PREFIX (static, no
# tools or tests). Sources come through apt with a private configuration:
# the system's Debian entries as deb-src, lists and downloads kept in WORK,
# nothing of the system's apt state changed. A library already in PREFIX is
# not built again.
#   scripts/windows_deps.sh WORK PREFIX
set -euo pipefail
cd "$(dirname "$0")/.."
toolchain=$(pwd)/cmake/mingw-w64.cmake
mkdir -p "$1" "$2"
work=$(cd "$1" && pwd)
prefix=$(cd "$2" && pwd)
jobs=${MIRUNE_JOBS:-$(nproc)}

# source package, then the CMake options that leave out everything but the library
declare -A options=(
  [yaml-cpp]="-DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF -DYAML_BUILD_SHARED_LIBS=OFF"
  [re2]="-DRE2_BUILD_TESTING=OFF"
  [cpp-httplib]="-DHTTPLIB_USE_OPENSSL_IF_AVAILABLE=OFF -DHTTPLIB_USE_ZLIB_IF_AVAILABLE=OFF
    -DHTTPLIB_USE_BROTLI_IF_AVAILABLE=OFF"
  [libwebp]="-DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF
    -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF
    -DWEBP_BUILD_EXTRAS=OFF"
)
wanted=(yaml-cpp re2 libwebp libdeflate cpp-httplib)

# Debian's RE2 source leaves out its generated Unicode tables; they are made
# again, as Debian's own build does, from the unicode-data package.
make_re2_tables() {
  local tree=$1
  [ -f "$tree/re2/perl_groups.cc" ] || perl "$tree/re2/make_perl_groups.pl" >"$tree/re2/perl_groups.cc"
  for table in casefold groups; do
    [ -f "$tree/re2/unicode_$table.cc" ] ||
      (cd "$tree/re2" && /usr/bin/python3 "make_unicode_$table.py" >"unicode_$table.cc")
  done
}

# libdeflate builds with its own Makefile, which knows MinGW: only the static
# library, installed under the usual name so that the linker finds -ldeflate.
build_libdeflate() {
  local tree=$1
  make -C "$tree" -j "$jobs" CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar libdeflatestatic.lib >/dev/null
  install -d "$prefix/lib" "$prefix/include"
  install -m644 "$tree/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
  install -m644 "$tree/libdeflate.h" "$prefix/include/libdeflate.h"
}

missing=()
for package in "${wanted[@]}"; do
  [ -f "$prefix/.built-$package" ] || missing+=("$package")
done
[ "${#missing[@]}" -gt 0 ] || exit 0

apt_dir="$work/apt"
mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
rm -f "$apt_dir"/parts/*
: >"$apt_dir/sources.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] && sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p' "$f" >>"$apt_dir/parts/debian-src.list"
done
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && grep -qi debian "$f" && sed 's/^Types: *deb$/Types: deb-src/' "$f" >"$apt_dir/parts/$(basename "$f")"
done
apt=(apt-get -q -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/parts"
  -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root)
"${apt[@]}" update >/dev/null

for package in "${missing[@]}"; do
  src="$work/src/$package"
  rm -rf "$src" "$work/build/$package"
  mkdir -p "$src"
  (cd "$src" && "${apt[@]}" source "$package" >/dev/null)
  tree=$(find "$src" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  [ "$package" != re2 ] || make_re2_tables "$tree"
  if [ "$package" = libdeflate ]; then
    build_libdeflate "$tree"
    touch "$prefix/.built-$package"
    echo "built $package for Windows"
    continue
  fi
  # shellcheck disable=SC2086
  cmake -S "$tree" -B "$work/build/$package" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF ${options[$package]} >/dev/null
  cmake --build "$work/build/$package" -j "$jobs" >/dev/null
  cmake --install "$work/build/$package" >/dev/null
  touch "$prefix/.built-$package"
  echo "built $package for Windows"
done
