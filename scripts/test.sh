#!/usr/bin/env bash
# Runs every test: unit and end-to-end tests through CTest (the page tests in
# headless Chromium among them, under Xvfb for the windowed ones).
set -euo pipefail
cd "$(dirname "$0")/.."
export CTEST_OUTPUT_ON_FAILURE=1
if command -v xvfb-run >/dev/null && [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a ctest --test-dir build -j "$(nproc)" --timeout 300
else
  ctest --test-dir build -j "$(nproc)" --timeout 300
fi
