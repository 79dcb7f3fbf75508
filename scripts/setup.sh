#!/usr/bin/env bash
# Installs what ミルネ needs to build, run and test on Debian, then builds.
# Idempotent: packages already present are left alone, the build is incremental.
#   scripts/setup.sh          build tools and libraries, then build
#   scripts/setup.sh --test   also the tools the tests need (Xvfb, Chromium, playwright-core, MinGW-w64, Wine)
set -euo pipefail
cd "$(dirname "$0")/.."

want_test=0
[ "${1:-}" = "--test" ] && want_test=1

packages=(build-essential cmake pkg-config
  libcpp-httplib-dev nlohmann-json3-dev libyaml-cpp-dev libre2-dev libstb-dev libwebp-dev
  libfltk1.3-dev zlib1g-dev fonts-ipaexfont-gothic xdg-utils
  googletest libgtest-dev libbenchmark-dev)
if [ "$want_test" = 1 ]; then
  packages+=(xvfb xauth xdotool libgtk-3-0 chromium)
  # The Windows halves cross-built and run under Wine (scripts/windows_test.sh).
  # RE2's Unicode tables are made again from unicode-data (python3-six, perl).
  packages+=(g++-mingw-w64-x86-64 wine64 dpkg-dev unicode-data python3-six perl)
  # Node.js may come from elsewhere with its own npm (which conflicts with
  # Debian's npm package): install Debian's only when none is there.
  command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ "$want_test" = 1 ] && [ ! -d tests/page/node_modules/playwright-core ]; then
  (cd tests/page && npm install --no-audit --no-fund)
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
