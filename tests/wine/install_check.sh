#!/usr/bin/env bash
# What ミルネ's installer leaves in a Wine prefix, read from the files and the
# registry as Windows sees them (the installer's own promises: the README's
# Windows section):
#   install_check.sh installed FOLDER [--desktop] [--codepage CP]
#     the programs and the uninstaller in FOLDER (a Windows path); the
#     Start-menu folder ミルネ, whose ミルネ.lnk starts FOLDER\mirune.exe in
#     FOLDER with that program's icon, beside ミルネのアンインストール.lnk; a
#     desktop shortcut alike with --desktop, else none; the uninstall key with
#     what Apps & features shows.
#   install_check.sh removed FOLDER
#     none of that left, nor FOLDER's parent when that was a folder of its own
#     inside Program Files; no key below Software\ミルネ either.
#   install_check.sh folder
#     prints the folder of the install there is (its key's InstallLocation).
# CP is the code page the shortcuts' paths were written in, the installing
# program's (cp932 under a Japanese locale). WINEPREFIX and the rest of the
# Wine environment come from the caller.
set -euo pipefail
source "$(dirname "$0")/wait_for.sh"
cd "$(dirname "$0")/../.."
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
mode=$1
folder=${2:-}
shift $(($# < 2 ? $# : 2))
desktop=0
codepage=cp1252
while [ $# -gt 0 ]; do
  case $1 in
    --desktop) desktop=1 ;;
    --codepage) codepage=$2; shift ;;
    *) echo "install_check: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/ミルネ"
desktop_link="$WINEPREFIX/drive_c/users/Public/Desktop/ミルネ.lnk"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Mirune'
unix_path() { local path=${1#[Cc]:}; printf '%s/drive_c%s' "$WINEPREFIX" "${path//\\//}"; }
fail() { echo "$*"; exit 1; }

# check_link FILE TARGET: the shortcut starts TARGET in FOLDER, with TARGET's icon.
check_link() {
  local fields
  [ -f "$1" ] || fail "no shortcut $1"
  fields=$(python3 tests/wine/lnk_target.py --codepage "$codepage" "$1") || fail "unreadable shortcut $1"
  for expected in "target=$2" "working_dir=$folder" "arguments=" "icon_index=0"; do
    grep -qxF -- "$expected" <<<"$fields" || fail "$(basename "$1"): not $expected but:"$'\n'"$fields"
  done
  case $2 in
    *\\mirune.exe) grep -qxF "icon=$2" <<<"$fields" || fail "$(basename "$1"): not mirune.exe's icon:"$'\n'"$fields" ;;
  esac
  echo "$(basename "$1") starts $2"
}

# The key's values as .reg lines: "reg query" prints through the console's
# code page, where Wine turns the Japanese into ???; an export is UTF-16.
key_values() {
  local file status=0
  file=$(mktemp)
  "$wine" reg export "$uninstall_key" "Z:${file//\//\\}" /reg:64 /y >/dev/null 2>&1 &&
    iconv -f UTF-16 -t UTF-8 "$file" | tr -d '\r' || status=1
  rm -f "$file"
  return "$status"
}
reg_string() { local text=${1//\\/\\\\}; printf '"%s"' "${text//\"/\\\"}"; }

check_key() {
  local values size on_disk
  values=$(key_values) || fail "no uninstall key $uninstall_key"
  for expected in \
    "\"DisplayName\"=$(reg_string 'ミルネ')" \
    "\"Publisher\"=$(reg_string 'ミルネ')" \
    "\"DisplayIcon\"=$(reg_string "$folder\\mirune.exe,0")" \
    "\"InstallLocation\"=$(reg_string "$folder")" \
    "\"UninstallString\"=$(reg_string "\"$folder\\Uninstall.exe\"")" \
    "\"QuietUninstallString\"=$(reg_string "\"$folder\\Uninstall.exe\" /S")" \
    '"NoModify"=dword:00000001' '"NoRepair"=dword:00000001'; do
    grep -qxF -- "$expected" <<<"$values" || fail "uninstall key: no $expected in"$'\n'"$values"
  done
  grep -qE '^"DisplayVersion"="[0-9]+\.[0-9]+\.[0-9]+"$' <<<"$values" || fail "uninstall key: no version in"$'\n'"$values"
  # Kilobytes of what was installed, as Apps & features shows it.
  size=$((16#$(sed -n 's/^"EstimatedSize"=dword://p' <<<"$values")))
  on_disk=$(du -sk --apparent-size "$(unix_path "$folder")" | cut -f1)
  [ $((size * 10)) -ge $((on_disk * 9)) ] && [ $((size * 10)) -le $((on_disk * 11)) ] ||
    fail "uninstall key: EstimatedSize $size KB, but $on_disk KB are installed"
  echo "uninstall key: ミルネ, $size KB, icon and uninstaller in $folder"
}

installed() {
  local dir
  dir=$(unix_path "$folder")
  for file in mirune mirune-server mirune-codex mirune-gemini mirune-lineup Uninstall; do
    [ -f "$dir/$file.exe" ] || fail "not installed: $dir/$file.exe"
  done
  [ -f "$dir/app/static/index.html" ] && [ -f "$dir/character_catalog.yaml" ] || fail "the resources are missing in $dir"
  check_link "$start_menu/ミルネ.lnk" "$folder\\mirune.exe"
  check_link "$start_menu/ミルネのアンインストール.lnk" "$folder\\Uninstall.exe"
  if [ "$desktop" = 1 ]; then
    check_link "$desktop_link" "$folder\\mirune.exe"
  else
    [ ! -e "$desktop_link" ] || fail "a desktop shortcut that was not asked for"
  fi
  check_key
}

removed() {
  local dir parent
  dir=$(unix_path "$folder")
  parent=$(dirname "$dir")
  [ ! -e "$dir" ] || fail "still there: $dir ($(ls -A "$dir" | head -n 5 | tr '\n' ' '))"
  [ -d "$WINEPREFIX/drive_c/Program Files" ] || fail "Program Files went too"
  if [ "$parent" != "$WINEPREFIX/drive_c/Program Files" ]; then
    [ ! -e "$parent" ] || fail "the emptied parent folder is still there: $parent"
  fi
  # The uninstaller's copy may still be removing the shortcuts after the
  # program's folder is gone: wait for them to go, bounded.
  wait_for 60 test ! -e "$start_menu" ||
    fail "the Start-menu folder is still there: $(ls -A "$start_menu" 2>&1 | tr '\n' ' ')"
  wait_for 60 test ! -e "$desktop_link" || fail "the desktop shortcut is still there"
  ! "$wine" reg query "$uninstall_key" /reg:64 >/dev/null 2>&1 || fail "the uninstall key is still there"
  ! "$wine" reg query 'HKLM\Software\ミルネ' /reg:64 >/dev/null 2>&1 || fail 'HKLM\Software\ミルネ is still there'
  echo "removed: $folder, its shortcuts and its keys"
}

case $mode in
  installed) installed ;;
  removed) removed ;;
  folder) key_values | sed -n 's/^"InstallLocation"="\(.*\)"$/\1/p' | sed 's/\\\\/\\/g' ;;
  *) echo "install_check: installed, removed or folder, not $mode" >&2; exit 2 ;;
esac
