#!/usr/bin/env bash
# install_cli.sh CACHE — installs the pinned Codex CLI from npm into CACHE/codex-<version> (once; later calls
# find it there) and prints the path of its `codex`. Exit status 77 when the npm registry cannot be reached
# (the real-CLI test then skips), 1 on any other failure. Several callers at once install it once.
set -euo pipefail
VERSION=0.177.3  # the one pin of the real Codex CLI under test: change it here to try another version
[ $# -eq 1 ] || { echo "usage: $0 CACHE" >&2; exit 2; }
mkdir -p "$1"
CACHE=$(cd "$1" && pwd)
DIR=$CACHE/codex-$VERSION
BIN=$DIR/node_modules/.bin/codex
command -v npm >/dev/null || { echo "install_cli.sh: npm is needed (scripts/setup.sh --test installs it)" >&2; exit 1; }

installed() {
  [ -x "$BIN" ] && grep -q "\"version\": \"$VERSION\"" "$DIR/node_modules/@openai/codex/package.json" 2>/dev/null
}

exec 9>"$CACHE/.lock"
flock 9
if ! installed; then
  rm -rf "$DIR"
  mkdir -p "$DIR"
  log=$CACHE/npm-$VERSION.log
  if ! (cd "$DIR" && npm install --no-audit --no-fund --loglevel=error "@openai/codex@$VERSION") >"$log" 2>&1; then
    rm -rf "$DIR"
    if grep -qE 'ENOTFOUND|EAI_AGAIN|ECONNREFUSED|ECONNRESET|ETIMEDOUT|ENETUNREACH|EHOSTUNREACH|network' "$log"; then
      echo "install_cli.sh: the npm registry cannot be reached, so @openai/codex@$VERSION cannot be installed:" >&2
      grep -m3 -E 'ENOTFOUND|EAI_AGAIN|ECONN|ETIMEDOUT|UNREACH|network' "$log" >&2
      exit 77
    fi
    echo "install_cli.sh: npm install @openai/codex@$VERSION failed:" >&2
    cat "$log" >&2
    exit 1
  fi
  installed || { echo "install_cli.sh: npm left no codex at $BIN" >&2; exit 1; }
fi
echo "$BIN"
