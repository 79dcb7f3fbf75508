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

# Port 0: the system chooses a free one, and the program names it in the
# start line it prints once it serves. A port picked here could be taken by
# the time the program binds it, and its search would then serve on another.
output=$(mktemp)
MIRUNE_STANDIN_CODEX=hang "$wine" "$install_dir/mirune.exe" --port 0 >"$output" 2>&1 &
program=$!
trap 'kill $program 2>/dev/null || true; rm -f "$output"' EXIT

source tests/wine/wait_for.sh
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
print(urllib.request.urlopen(request, timeout=30).read().decode())
PY
}
program_gone() { ! kill -0 "$program" 2>/dev/null; }
# Sets port from "ミルネを起動しました：http://127.0.0.1:<port>（…）"; the
# character after the digits shows that the number is whole.
port_named() {
  port=$(grep -aoE 'http://127\.0\.0\.1:[0-9]+[^0-9]' "$output" | head -n 1 | grep -oE '[0-9]+' | tail -n 1)
  [ -n "$port" ]
}

# Generous: a machine four times slower than a quick one still gets there.
wait_for 120 port_named || { echo "mirune.exe named no port; its output: $(cat "$output")"; exit 1; }
echo "serving on port $port"
wait_for 120 xdotool search --name '^ミルネ$' || { echo "no window titled ミルネ appeared"; exit 1; }
window=$(xdotool search --name '^ミルネ$' | head -n 1)
echo "control window: $window"
wait_for 60 http GET "http://127.0.0.1:$port/api/settings" || { echo "the service does not answer on $port"; exit 1; }

http POST "http://127.0.0.1:$port/api/generate" '{"selection": {"name": "window"}, "count": 2}'
wait_for 120 tools_running || { echo "the job's tool never started"; exit 1; }
echo "tools running: $(tools | wc -l)"

python3 tests/wine/close_window.py "$window"
wait_for 60 program_gone || { echo "mirune.exe still runs after its window was closed"; exit 1; }
wait_for 60 no_tools || { echo "tools left running: $(tools)"; exit 1; }
echo "closed: the program and its tools ended"
