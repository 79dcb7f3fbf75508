#!/usr/bin/env bash
# Runs every test: through CTest the unit and end-to-end tests, the page tests
# in headless Chromium and the windowed ones under Xvfb; then the Windows halves
# cross-built and run under Wine (scripts/windows_test.sh). Every test must run here: a
# test that would skip itself for want of a display or Chromium fails instead
# (MIRUNE_REQUIRE_ALL), since scripts/setup.sh --test installs both.
set -euo pipefail
cd "$(dirname "$0")/.."
export CTEST_OUTPUT_ON_FAILURE=1 MIRUNE_REQUIRE_ALL=1
status=0
if [ -z "${DISPLAY:-}" ]; then
  # -noreset: by default Xvfb starts itself over whenever its last client
  # leaves, and a window opened in that moment finds no display.
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --test-dir build -j "$(nproc)" --timeout 300 || status=$?
else
  ctest --test-dir build -j "$(nproc)" --timeout 300 || status=$?
fi
bash scripts/windows_test.sh || status=$?
exit "$status"
