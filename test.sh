#!/bin/sh
# Sets up ミルネ and everything its tests need on Debian or Ubuntu, builds it and
# runs every test (unit, end to end, the page in headless Chromium, the
# packaged self-test). Works on a fresh system as root or as a user with sudo.
set -e
cd "$(dirname "$0")"
bash scripts/setup.sh --test
exec bash scripts/run_tests.sh
