#!/usr/bin/env bash
# The installer as a person on a Japanese Windows meets it, over an earlier
# install: run with a Japanese locale, driven page by page with the keyboard
# (installer_pages.py: the question to replace the earlier install, the
# desktop shortcut ticked, the folder FOLDER given with /D=), each page
# photographed into SCREENSHOTS; the finish page's ミルネを起動する starts
# the installed program, whose control window appears and is closed. Then the
# earlier install is gone and the new one is complete (install_check.sh).
#   DISPLAY=:N tests/wine/installer_japanese_test.sh INSTALLER FOLDER SCREENSHOTS LOCALES
# LOCALES keeps the glibc locale ja_JP.UTF-8 made here (Debian's locales
# package has its source): without it Wine cannot turn the Japanese folder
# name into a Unix one. WINEPREFIX and the rest of the Wine environment come
# from the caller; the Japanese faces registered here stay in the prefix.
set -euo pipefail
cd "$(dirname "$0")/../.."
installer=$1
folder=$2
screenshots=$3
locales=$4
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
mkdir -p "$screenshots" "$locales"

if [ ! -e "$locales/ja_JP.UTF-8/LC_CTYPE" ]; then
  localedef -i ja_JP -f UTF-8 "$locales/ja_JP.UTF-8" ||
    { echo "cannot make the ja_JP.UTF-8 locale (Debian's locales package)"; exit 1; }
fi

# A fresh prefix links no Japanese face: IPAex Gothic (fonts/, the project's
# own copy) stands in for the faces Windows' dialogs and NSIS's Japanese pages
# ask for (ＭＳ Ｐゴシック).
cp fonts/GenEiAntiqueNv6-M.ttf "$WINEPREFIX/drive_c/windows/Fonts/ipaexg.ttf"
fonts_reg=$(mktemp)
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts]\r\n'
  printf '"IPAexGothic (TrueType)"="ipaexg.ttf"\r\n\r\n'
  printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes]\r\n'
  for face in "MS Shell Dlg" "MS Shell Dlg 2" "MS UI Gothic" "Tahoma" "ＭＳ Ｐゴシック" "MS PGothic"; do
    printf '"%s"="IPAexGothic"\r\n' "$face"
  done
} | iconv -f UTF-8 -t UTF-16 >"$fonts_reg"
"$wine" regedit /S "Z:${fonts_reg//\//\\}"
rm -f "$fonts_reg"

earlier=$(bash tests/wine/install_check.sh folder)
[ -n "$earlier" ] && [ "$earlier" != "$folder" ] || { echo "no earlier install elsewhere to install over"; exit 1; }

# /D= must come last and unquoted, spaces and all, but Wine quotes an
# argument with a space in it: the folder goes as words, which Wine joins.
read -ra folder_words <<<"/D=$folder"
LOCPATH=$locales LC_ALL=ja_JP.UTF-8 LANG=ja_JP.UTF-8 "$wine" "$installer" "${folder_words[@]}" >/dev/null 2>&1 &
setup=$!
trap 'kill $setup 2>/dev/null || true' EXIT

/usr/bin/python3 tests/wine/installer_pages.py "$screenshots"
bash tests/wine/started_window.sh "$screenshots/7-control-window.png"
for _ in $(seq 1 240); do
  kill -0 "$setup" 2>/dev/null || break
  sleep 0.25
done
! kill -0 "$setup" 2>/dev/null || { echo "the installer did not end after its finish page"; exit 1; }

earlier_dir="$WINEPREFIX/drive_c${earlier#[Cc]:}"
earlier_dir=${earlier_dir//\\//}
[ ! -e "$earlier_dir/mirune.exe" ] || { echo "the earlier install in $earlier is still there"; exit 1; }
echo "the earlier install in $earlier was removed first"
bash tests/wine/install_check.sh installed "$folder" --desktop --codepage cp932
echo "pages photographed in $screenshots"
