#!/bin/sh
# Stands in for a code-signing command (MIRUNE_SIGN_COMMAND): records the
# SHA-256 of each file it is given instead of signing it, so that a test can
# check that everything shipped went through the hook and was not changed
# after it (a signature would no longer hold).
#   MIRUNE_SIGN_COMMAND="sh tests/wine/record_signing.sh LIST" ... FILE
set -eu
sha256sum "$2" >>"$1"
