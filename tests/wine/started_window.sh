#!/usr/bin/env bash
# A mirune.exe that something else started (the shell from a shortcut, the
# installer's finish page) shows its control window, titled ミルネ; closing
# the window as a window manager does ends the program.
#   DISPLAY=:N tests/wine/started_window.sh [PICTURE.png]
# PICTURE.png, when named, is a photograph of the window. WINEPREFIX and the
# rest of the Wine environment come from the caller; only this prefix's
# programs count.
set -euo pipefail
cd "$(dirname "$0")/../.."
picture=${1:-}

source tests/wine/wait_for.sh
# This prefix's running mirune.exe, from /proc (a Wine process's command line
# is its Windows one).
programs() {
  local pid
  for pid in $(grep -las 'mirune\.exe' /proc/[0-9]*/cmdline | cut -d/ -f3); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"
  done
  return 0
}
ended() { for pid in "$@"; do ! kill -0 "$pid" 2>/dev/null || return 1; done; }

# A ミルネ started without --port hands over to one that already answers on
# 8765 to 8774 (another run on this machine) and ends without a window.
other_mirune() {
  python3 - <<'PY'
import json, urllib.request
for port in range(8765, 8775):
    try:
        body = urllib.request.urlopen(f"http://127.0.0.1:{port}/api/settings", timeout=2).read()
        if "out_dir" in json.loads(body):
            print(f"another ミルネ answers on port {port}, where this one would have started")
    except Exception:
        pass
PY
}

# Generous: a machine four times slower than a quick one still gets there.
wait_for 120 xdotool search --onlyvisible --name '^ミルネ$' ||
  { echo "no window titled ミルネ appeared"; other_mirune; exit 1; }
window=$(xdotool search --onlyvisible --name '^ミルネ$' | head -n 1)
started=$(programs)
[ -n "$started" ] || { echo "a window titled ミルネ, but no mirune.exe of this prefix runs"; exit 1; }
echo "control window $window of mirune.exe (process ${started//$'\n'/ })"
if [ -n "$picture" ]; then
  eval "$(xdotool getwindowgeometry --shell "$window")"
  /usr/bin/python3 tests/wine/window_shot.py "$X" "$Y" "$WIDTH" "$HEIGHT" "$picture" 60
fi
python3 tests/wine/close_window.py "$window"
# shellcheck disable=SC2086  # one process id a word
wait_for 60 ended $started || { echo "mirune.exe still runs after its window was closed"; exit 1; }
echo "closed: the program ended"
