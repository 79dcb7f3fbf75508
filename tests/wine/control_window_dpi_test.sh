#!/usr/bin/env bash
# The installed mirune.exe's control window at 100 % and at 200 % (Wine takes
# the scale from LogPixels when a program starts), photographed for a person
# to look at: the 200 % window must come out twice the size of the 100 % one,
# which it does only when the program sizes itself by its DPI.
#   DISPLAY=:N tests/wine/control_window_dpi_test.sh INSTALL_DIR SCREENSHOTS
# Writes SCREENSHOTS/control-window-100.png and control-window-200.png.
# WINEPREFIX and the rest of the Wine environment come from the caller.
set -euo pipefail
cd "$(dirname "$0")/../.."
install_dir=$1
screenshots=$2
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
mkdir -p "$screenshots"

# Wine draws the frame itself (there is no window manager on the display), so
# the title bar and its icon are in the picture; a fresh prefix links no
# Japanese face, so IPAex Gothic (fonts/, the project's own copy under the
# lineup's name) stands in for the faces the window asks for. The faces stay
# for the steps after this one; the scale and the frame are put back.
reg() { "$wine" reg "$@" >/dev/null 2>&1; }
program=
restore() {
  [ -z "$program" ] || kill "$program" 2>/dev/null || true
  reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f || true
  reg delete 'HKCU\Software\Wine\X11 Driver' /v Decorated /f || true
}
trap restore EXIT
cp fonts/GenEiAntiqueNv6-M.ttf "$WINEPREFIX/drive_c/windows/Fonts/ipaexg.ttf"
reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Fonts' /v 'IPAexGothic (TrueType)' /t REG_SZ /d ipaexg.ttf /f
for face in "MS Shell Dlg" "MS Shell Dlg 2" "MS UI Gothic" "Yu Gothic UI" "Meiryo UI"; do
  reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' /v "$face" /t REG_SZ /d IPAexGothic /f
done
reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v Tahoma /t REG_MULTI_SZ \
  /d 'ipaexg.ttf,IPAexGothic' /f
reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f

source tests/wine/wait_for.sh
gone() { ! kill -0 "$1" 2>/dev/null; }

# shoot DPI PERCENT: the window at that scale photographed; its size left in WIDTH and HEIGHT.
shoot() {
  local dpi=$1 percent=$2 window
  reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f
  "$wine" "$install_dir/mirune.exe" --port 0 >/dev/null 2>&1 &
  program=$!
  wait_for 120 xdotool search --name '^ミルネ$' || { echo "no window titled ミルネ appeared at $percent %"; return 1; }
  window=$(xdotool search --name '^ミルネ$' | head -n 1)
  eval "$(xdotool getwindowgeometry --shell "$window")"
  /usr/bin/python3 tests/wine/window_shot.py "$X" "$Y" "$WIDTH" "$HEIGHT" "$screenshots/control-window-$percent.png" 60
  python3 tests/wine/close_window.py "$window"
  wait_for 60 gone "$program" || { echo "mirune.exe did not end at $percent %"; return 1; }
  program=
}

shoot 96 100
width_100=$WIDTH height_100=$HEIGHT
shoot 192 200
echo "100 %: $width_100 x $height_100; 200 %: $WIDTH x $HEIGHT; pictures in $screenshots"
# Twice the size, give or take the frame's rounding.
for pair in "$width_100 $WIDTH" "$height_100 $HEIGHT"; do
  read -r one two <<<"$pair"
  [ $((two * 100)) -ge $((one * 190)) ] && [ $((two * 100)) -le $((one * 210)) ] ||
    { echo "the 200 % window is not twice the 100 % one"; exit 1; }
done
