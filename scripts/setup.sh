#!/usr/bin/env bash
# Installs what ミルネ needs to build, run and test on Debian 12 (or a Debian-based
# system such as Ubuntu), then builds. Every package is named here: nothing relies
# on a package's "recommends", so a minimal system ends up with all of it.
# Idempotent: packages already present are left alone, the build is incremental.
#   scripts/setup.sh          build tools and libraries, then build
#   scripts/setup.sh --test   also what the tests need (Xvfb, xdotool, Chromium,
#                             Node.js with playwright-core, the fake Codex service's
#                             python3, openssl and zstd, MinGW-w64 and Wine)
set -euo pipefail
cd "$(dirname "$0")/.."

want_test=0
[ "${1:-}" = "--test" ] && want_test=1

# Build tools and the libraries linked in; ca-certificates lets npm and any
# download reach its registry over TLS; the IPAex font draws the lineup labels
# and the control window's Japanese, Symbola the emoji and symbols IPAex has
# none of (fonts/ ships a copy of each); xdg-utils opens the browser and folders;
# GTK 2 is what FLTK 1.3 loads at run time for its native folder dialog
# (without it FLTK falls back to a plain dialog of its own).
packages=(build-essential cmake pkg-config ca-certificates
  libcpp-httplib-dev nlohmann-json3-dev libyaml-cpp-dev libre2-dev libstb-dev libwebp-dev
  libfltk1.3-dev zlib1g-dev libdeflate-dev fonts-ipaexfont-gothic fonts-symbola xdg-utils libgtk2.0-0
  googletest libgtest-dev libbenchmark-dev)
if [ "$want_test" = 1 ]; then
  # A virtual display and the tool that drives windows on it; Debian's
  # Chromium for the page tests.
  packages+=(xvfb xauth xdotool chromium)
  # The real-Codex test: its fake service (python3, openssl for its own CA,
  # zstd for the CLI's compressed requests).
  packages+=(python3 openssl zstd)
  # An independent PNG reader for the recipe carried inside saved pictures,
  # and an independent YAML reader for character_db.yaml.
  packages+=(python3-pil python3-yaml)
  # The Windows program cross-built, packaged with NSIS and run under Wine
  # (scripts/windows_test.sh).
  # RE2's Unicode tables are made again from unicode-data (python3-six, perl).
  packages+=(g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64 dpkg-dev unicode-data python3-six perl nsis)
  # The installer is also run with a Japanese locale, which Wine needs from
  # glibc to name Japanese folders: the test makes ja_JP.UTF-8 from the
  # definitions in locales (no locale-gen, nothing of the system's changed).
  packages+=(locales)
  # Node.js may come from elsewhere with its own npm (which conflicts with
  # Debian's npm package): install Debian's only when none is there.
  command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || {
      echo "setup: these packages are missing and installing them needs root (or sudo): ${missing[*]}" >&2
      exit 1
    }
    as_root=(sudo)
  fi
  echo "setup: installing ${missing[*]}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# playwright-core at the version the lock file pins (one that runs on Debian 12's
# Node.js 18); the page tests drive Debian's Chromium with it, never a download.
if [ "$want_test" = 1 ] && [ ! -d tests/page/node_modules/playwright-core ]; then
  (cd tests/page && npm ci --no-audit --no-fund)
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
