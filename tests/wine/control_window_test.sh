#!/usr/bin/env bash
# The installed mirune.exe under Wine on an X display (scripts/windows_test.sh
# starts Xvfb): its control window appears, found by its title; a job's tool
# is running; closing the window as a window manager does ends the program
# and every tool it started.
#   DISPLAY=:N tests/wine/control_window_test.sh INSTALL_DIR STANDINS_DIR
# WINEPREFIX and the rest of the Wine environment come from the caller.
set -euo pipefail
cd "$(dirname "$0")/../.."
install_dir=$1
standins=$2
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)

# The stand-in Codex goes where npm installs the real one on Windows.
appdata=$(find "$WINEPREFIX/drive_c/users" -mindepth 3 -maxdepth 3 -path '*/AppData/Roaming' ! -path '*/Public/*' |
  head -n 1)
mkdir -p "$appdata/npm"
cp "$standins/mirune_standin.exe" "$appdata/npm/"
cp "$standins/standin.cmd" "$appdata/npm/codex.cmd"

port=$((20000 + RANDOM % 20000))
MIRUNE_STANDIN_CODEX=hang "$wine" "$install_dir/mirune.exe" --port "$port" &
program=$!
trap 'kill $program 2>/dev/null || true' EXIT

wait_for() {  # wait_for SECONDS COMMAND...: until the command succeeds
  local seconds=$1
  shift
  for _ in $(seq 1 $((seconds * 4))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.25
  done
  return 1
}
# The stand-ins' processes, from /proc (Wine's processes are Linux processes
# whose command line names the Windows program).
tools() { grep -las '[m]irune_standin' /proc/[0-9]*/cmdline | cut -d/ -f3 || true; }
tools_running() { [ -n "$(tools)" ]; }
no_tools() { [ -z "$(tools)" ]; }
# http METHOD URL [BODY]: the reply's body; fails on an error status.
http() {
  python3 - "$@" <<'PY'
import sys, urllib.request
method, url = sys.argv[1], sys.argv[2]
body = sys.argv[3].encode() if len(sys.argv) > 3 else None
origin = url.split("/api/")[0]
request = urllib.request.Request(url, data=body, method=method,
                                 headers={"Content-Type": "application/json", "Origin": origin})
print(urllib.request.urlopen(request, timeout=5).read().decode())
PY
}
program_gone() { ! kill -0 "$program" 2>/dev/null; }

wait_for 60 xdotool search --name '^ミルネ$' || { echo "no window titled ミルネ appeared"; exit 1; }
window=$(xdotool search --name '^ミルネ$' | head -n 1)
echo "control window: $window"
wait_for 30 http GET "http://127.0.0.1:$port/api/settings" || { echo "the service does not answer"; exit 1; }

http POST "http://127.0.0.1:$port/api/generate" '{"selection": {"name": "window"}, "count": 2}'
wait_for 60 tools_running || { echo "the job's tool never started"; exit 1; }
echo "tools running: $(tools | wc -l)"

python3 tests/wine/close_window.py "$window"
wait_for 30 program_gone || { echo "mirune.exe still runs after its window was closed"; exit 1; }
wait_for 15 no_tools || { echo "tools left running: $(tools)"; exit 1; }
echo "closed: the program and its tools ended"
