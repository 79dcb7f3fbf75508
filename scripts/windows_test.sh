#!/usr/bin/env bash
# The Windows program, built here and proven under Wine the way a Windows user
# meets it:
#   1. the libraries Debian has no MinGW build of, from Debian's source
#      packages (scripts/windows_deps.sh);
#   2. one build (cmake/mingw-w64.cmake) of the packaged programs and of the
#      unit tests (which link the development build kind, platform/env.h),
#      the tests run under Wine;
#   3. the NSIS installer of those programs (CPack), through the signing
#      hook with a stand-in that records what it was given;
#   4. in a fresh Wine prefix: the installer run silently, the installed
#      self-test, the end-to-end and page tests against the installed service
#      with the Windows stand-in tools, the control window under Xvfb, ミルネ
#      started from its Start-menu entry, the installer run again page by
#      page in Japanese over the first install, and the uninstaller.
# Ends with one line "Wine: N passed, N failed" (unit-test cases and the
# steps of 4) and fails when anything failed.
#   scripts/windows_test.sh [BUILD_DIR]    (default: build-windows)
# MIRUNE_JOBS sets the build's parallel jobs (default: the number of cores).
# Built with -O1 (the pixel loops with -O3) and no debug information: the
# build is most of the time. scripts/windows_package.sh makes a release build.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
build=${1:-build-windows}
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=${MIRUNE_JOBS:-$(nproc)}

wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
[ -x "$wine" ] || { echo "Wine (wine64) is not installed" >&2; exit 1; }
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

# ---- 1 to 3: the libraries, the build, the installer ---------------------------

scripts/windows_deps.sh "$build/deps" "$build/deps/prefix"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64.cmake" \
  -DMIRUNE_WINDOWS_PREFIX="$build/deps/prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 \
  -DMIRUNE_FROZEN=ON -DMIRUNE_WINE="$wine" >/dev/null
cmake --build "$build" -j "$jobs"
rm -f "$build"/mirune-*-Windows-*.exe "$build/signed.txt"
(cd "$build" && MIRUNE_SIGN_COMMAND="sh $source_dir/tests/wine/record_signing.sh $build/signed.txt" \
  cpack -G NSIS >/dev/null)
installer=$(ls "$build"/mirune-*-Windows-*.exe)

# ---- the Wine world ---------------------------------------------------------------

# A prefix of our own: nothing of the user's Wine is touched, no Mono or
# Gecko installer is offered (they would want the network and a window), no
# menu entries are written into the user's home, and no browser is started
# for the page the application opens. HOME too is our own, since Wine puts
# the Windows user's Documents there.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/mirune-wine.XXXXXX")
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEARCH=win64 HOME="$scratch/home"
# A program that crashes ends with its error at once instead of waiting in Wine's debugger.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe,winebrowser.exe,winedbg.exe=d"
mkdir -p "$HOME"
# Wine names files in the Unix locale's character set: a UTF-8 one, so that
# non-ASCII names work as they do on Windows (C.UTF-8 is always there).
export LC_ALL=C.UTF-8
unset WAYLAND_DISPLAY
xvfb_pid=
cleanup() {
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
started=$(date +%s)
# A display of our own for the whole run, as a Windows user always has a
# desktop: Wine makes the prefix's desktop with the display it finds when its
# server starts, and a window asked for later, from a server started without
# one, cannot be made. Xvfb picks a free display and names it once ready.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -noreset 3>"$scratch/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 600); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
[ -s "$scratch/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$scratch/display")
"$wine" wineboot --init >/dev/null 2>&1
"$wineserver" -w
# One Wine server for the whole run, kept by a Windows program that idles
# until the end: left to itself the server ends as its last program does, and
# a program started in that moment loses its connection ("wine client error:
# recvmsg: Connection reset by peer"). A server made persistent with
# `wineserver -p` instead left, now and then, the first test program after
# the prefix's start hanging at its exit.
cp "$build/mirune_standin.exe" "$scratch/keep_wine_up.exe"
"$wine" "$scratch/keep_wine_up.exe" sleep 100000 >/dev/null 2>&1 &
# The services Wine starts with its server settle before the first test:
# test programs that ended while they were still starting hung at their exit.
"$wine" cmd /c exit >/dev/null 2>&1
sleep 2

passed=0
failed=0

# Wine's own failure, not ours: a program whose connection to the Wine server
# broke ("wine client error: …: Connection reset by peer", seen now and then
# on a busy machine) never ran what it was asked to. Such a step or test is
# run once more, and the output says so; a failure of ours is never retried.
wine_dropped() { grep -m1 -E 'wine client error|wineserver: .*(reset|broken)' "$@" 2>/dev/null; }

# step NAME COMMAND...: one step of 4, counted; its output shown on failure.
step() {
  local name=$1 log="$scratch/step.log"
  shift
  local began=$SECONDS
  local ok=0 cause
  "$@" >"$log" 2>&1 && ok=1
  if [ "$ok" = 0 ] && cause=$(wine_dropped "$log"); then
    echo "again $name: Wine dropped a program's connection to its server (\"$cause\"); the step runs once more"
    "$@" >"$log" 2>&1 && ok=1
  fi
  if [ "$ok" = 1 ]; then
    passed=$((passed + 1))
    echo "ok    $name ($((SECONDS - began)) s)"
    # A step that ran tests of its own says how many.
    grep -E '^# (pass|fail) [0-9]+$|^[0-9]+ passed, [0-9]+ failed' "$log" | sed 's/^/      /' || true
  else
    failed=$((failed + 1))
    echo "FAIL  $name ($((SECONDS - began)) s)"
    sed 's/^/      /' "$log" | tail -n 60
  fi
}

# ---- 2: the unit tests -------------------------------------------------------------

rm -rf "$build/reports"
mkdir -p "$build/reports"
unit_status=0
CTEST_OUTPUT_ON_FAILURE=1 ctest --test-dir "$build" --timeout 300 -j "$jobs" || unit_status=$?
# A test program that failed only because Wine dropped its connection runs
# once more (its report is written anew); any other failure stands.
if [ "$unit_status" -ne 0 ] && [ -s "$build/Testing/Temporary/LastTestsFailed.log" ]; then
  again=()
  while IFS=: read -r _ test; do
    # The test's own part of CTest's log: from its "Testing:" line to its end time.
    if cause=$(awk -v t="$test" '$0 ~ "Testing: " t "$" {on=1} on {print} on && index($0, "\"" t "\" end time") {on=0}' \
        "$build/Testing/Temporary/LastTest.log" | wine_dropped); then
      echo "again $test: Wine dropped a program's connection to its server (\"$cause\"); the test runs once more"
      again+=("$test")
    fi
  done <"$build/Testing/Temporary/LastTestsFailed.log"
  if [ "${#again[@]}" -gt 0 ]; then
    all_failed=$(grep -c . "$build/Testing/Temporary/LastTestsFailed.log")
    again_status=0
    CTEST_OUTPUT_ON_FAILURE=1 ctest --test-dir "$build" --timeout 300 \
      -R "^($(IFS='|'; echo "${again[*]}"))\$" || again_status=$?
    # When every failure was Wine's, the run stands or falls with the retries.
    [ "${#again[@]}" -ne "$all_failed" ] || unit_status=$again_status
  fi
fi
# The test cases, counted from each binary's XML report (a binary that died
# before writing one counts as one failure).
for test in $(ctest --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p'); do
  report="$build/reports/$test.xml"
  if [ ! -s "$report" ]; then
    failed=$((failed + 1))
    continue
  fi
  counts=$(grep -m1 -o '<testsuites tests="[0-9]*" failures="[0-9]*" disabled="[0-9]*" errors="[0-9]*"' "$report" |
    tr -dc '0-9 ')
  read -r tests failures disabled errors <<<"$counts"
  passed=$((passed + tests - failures - disabled - errors))
  failed=$((failed + failures + errors))
done
[ "$unit_status" -eq 0 ] || [ "$failed" -gt 0 ] || failed=$((failed + 1))
echo "unit tests under Wine took $(($(date +%s) - started)) s"

# ---- 4: the installed program --------------------------------------------------------

install_dir="$WINEPREFIX/drive_c/Program Files/Mirune"
standins="$scratch/standins"
mkdir -p "$standins"
cp "$build/mirune_standin.exe" tests/stand_ins/win/standin.cmd "$standins/"

# /D= must come last and unquoted, spaces and all, but Wine quotes an
# argument with a space in it: the folder goes as words, which Wine joins.
install_program() {
  local folder_words
  read -ra folder_words <<<'/D=C:\Program Files\Mirune'
  timeout 300 "$wine" "$installer" /S "${folder_words[@]}"
  bash tests/wine/install_check.sh installed 'C:\Program Files\Mirune'
}

# Everything shipped went through the signing hook after its last change (a
# signature made before stripping would not hold): the installed programs
# and uninstaller, and the installer, are byte for byte what was "signed".
signed_as_shipped() {
  local file
  for file in "$install_dir"/*.exe "$installer"; do
    grep -q "^$(sha256sum <"$file" | cut -d' ' -f1) " "$build/signed.txt" ||
      { echo "not what was signed: $file"; cat "$build/signed.txt"; return 1; }
  done
  echo "$(wc -l <"$build/signed.txt") files signed, every one shipped as signed"
}

# The windowed program's standard output cannot be seen: its report goes to
# the file MIRUNE_SELFTEST_OUT names (a Windows path to the scratch folder).
selftest() {
  local report="$scratch/selftest.txt" code=0
  MIRUNE_SELFTEST_OUT="Z:${report//\//\\}" timeout 300 "$wine" "$install_dir/mirune.exe" --selftest || code=$?
  cat "$report"
  [ "$code" -eq 0 ] && grep -q '配布版' "$report" && [ "$(tail -n 1 "$report" | tr -d '\r')" = "SELFTEST: PASS" ]
}

# The five installed programs carry the project's icon, version and manifest
# (packaging/windows/program.rc.in), read from their files.
resources() {
  local programs=()
  for program in mirune mirune-server mirune-codex mirune-gemini mirune-lineup; do
    programs+=("$install_dir/$program.exe")
  done
  python3 tests/wine/pe_resources.py "${programs[@]}"
}

# The control window at 100 % and 200 %, photographed into MIRUNE_SCREENSHOTS
# (default: the build folder's screenshots/) for a person to look at.
control_window_scaled() {
  timeout 600 bash tests/wine/control_window_dpi_test.sh "$install_dir" "${MIRUNE_SCREENSHOTS:-$build/screenshots}"
}

end_to_end() {
  timeout 900 node tests/wine/e2e.mjs --wine-server "$install_dir/mirune-server.exe" --standins "$standins" \
    --compare-linux "$source_dir/build/service/mirune-server"
}

# The page tests that run against the Windows service: the first screen, one
# job with its pictures, the history.
page_tests="choosing parts|two candidates arrive|this run's results|after a restart the history|a cast reopens|no console errors"
page() {
  MIRUNE_REQUIRE_ALL=1 timeout 900 node tests/page/run.mjs --wine-server "$install_dir/mirune-server.exe" \
    --standins "$standins" --only "$page_tests"
}

control_window() {
  timeout 600 bash tests/wine/control_window_test.sh "$install_dir" "$standins"
}

# As Explorer starts a Start-menu entry: the shell opens the shortcut, which
# starts its target in its folder with no arguments (so on the program's own
# port).
start_menu() {
  # start returns once the program is started; on a shortcut that leads
  # nowhere it waits with the shell's error message.
  timeout 120 "$wine" start /unix "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/ミルネ/ミルネ.lnk" ||
    { echo "the shell could not start the Start-menu entry"; return 1; }
  timeout 300 bash tests/wine/started_window.sh
}

# Into a folder of its own below a new one, so that the uninstaller has an
# emptied parent folder to remove.
install_in_japanese() {
  timeout 900 bash tests/wine/installer_japanese_test.sh "$installer" 'C:\Program Files\ミルネ テスト\アプリ 1' \
    "${MIRUNE_SCREENSHOTS:-$build/screenshots}/installer" "$build/locale"
}

# The uninstaller of the install there is now removes all of it and leaves
# the user's results (and settings) where they are.
uninstall() {
  local results folder dir
  results=$(find "$WINEPREFIX/drive_c/users" "$HOME" -path '*ミルネ/作ったキャラ' -type d 2>/dev/null | head -n 1)
  [ -n "$results" ] || { echo "no results folder to keep"; return 1; }
  folder=$(bash tests/wine/install_check.sh folder)
  [ -n "$folder" ] || { echo "no install in the registry"; return 1; }
  dir="$WINEPREFIX/drive_c${folder#[Cc]:}"
  dir=${dir//\\//}
  timeout 300 "$wine" "$dir/Uninstall.exe" /S
  # NSIS's uninstaller runs a copy of itself from the temporary folder and
  # returns at once.
  for _ in $(seq 1 240); do
    [ -e "$dir" ] || break
    sleep 0.25
  done
  bash tests/wine/install_check.sh removed "$folder" || return 1
  [ -n "$(ls -A "$results")" ] || { echo "the results went with the program"; return 1; }
  echo "kept: $results"
}

step "the installer installs silently, with a Start-menu entry and an uninstaller" install_program
step "the shipped programs, uninstaller and installer are as signed, after stripping" signed_as_shipped
step "the installed mirune.exe --selftest passes as the packaged program" selftest
step "the installed programs carry the icon, the version and the manifest" resources
step "the control window is laid out by its DPI at 100 % and 200 %" control_window_scaled
step "end to end against the installed service" end_to_end
step "page tests in Chromium against the installed service" page
step "the control window appears and closing it ends the program and its tools" control_window
step "the Start-menu entry starts ミルネ, whose control window appears" start_menu
step "the installer in Japanese, page by page over the first install, ends by starting ミルネ" install_in_japanese
step "the uninstaller removes the program, its shortcuts, keys and emptied folders and keeps the results" uninstall

echo "Windows tests under Wine took $(($(date +%s) - started)) s"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ] || status=1
echo "Wine: $passed passed, $failed failed"
exit "${status:-0}"
