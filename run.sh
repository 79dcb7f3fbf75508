#!/bin/sh
# Sets up ミルネ on Debian or Ubuntu (packages, then the build) and starts it.
# Works on a fresh system as root or as a user with sudo; a second run only
# rebuilds what changed.
set -e
cd "$(dirname "$0")"
bash scripts/setup.sh
exec ./build/launcher/mirune "$@"
