#!/usr/bin/env bash
# Runs one part of the tests again and again on a loaded machine, to bring out
# what fails only now and then: a test that guesses a time or a port, a race
# in the program. Beside the runs, BUSY processes (default 2, one per core
# here) keep the processor busy the whole time, as a developer's other work
# or a slow CI machine would.
#   scripts/soak_tests.sh PART [RUNS]      (RUNS default 10)
# PART is one of
#   wine     the Windows half under Wine (scripts/windows_test.sh; the build
#            and the installer are made again incrementally each run)
#   page     the page tests in headless Chromium (CTest's page_tests)
#   e2e      the end-to-end tests of tests/e2e (CTest, *_e2e_test)
#   unit     the Linux unit tests (CTest, without the end-to-end, page and
#            package tests)
#   ctest:REGEX   the CTest tests whose names match REGEX
# Every run goes on whatever the one before did; a failed run's output is
# kept in soak-logs/ of the build folder. Ends with one line
# "soak: N passed, N failed" and fails when any run failed.
# Needs the Linux build (./test.sh or scripts/setup.sh --test first).
set -euo pipefail
cd "$(dirname "$0")/.."

part=${1:-}
runs=${2:-10}
busy=${BUSY:-2}
case "$part" in
  wine | page | e2e | unit | ctest:?*) ;;
  *)
    sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "soak: RUNS must be a positive number" >&2; exit 2; }
[ -d build ] || { echo "soak: no build folder: run ./test.sh or scripts/setup.sh --test first" >&2; exit 2; }

logs=build/soak-logs
mkdir -p "$logs"

# The load: busy loops in shells of their own, ended with this script.
busy_pids=()
stop_load() {
  [ "${#busy_pids[@]}" -eq 0 ] || kill "${busy_pids[@]}" 2>/dev/null || true
}
trap stop_load EXIT
for _ in $(seq 1 "$busy"); do
  (while :; do :; done) &
  busy_pids+=($!)
done

# CTest under a display of its own when there is none, as scripts/run_tests.sh does.
ctest_run() {
  local args=(--test-dir build --output-on-failure --timeout 600 "$@")
  if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest "${args[@]}"
  else
    ctest "${args[@]}"
  fi
}

run_part() {
  export MIRUNE_REQUIRE_ALL=1
  case "$part" in
    wine) bash scripts/windows_test.sh ;;
    page) ctest_run -R '^page_tests$' ;;
    e2e) ctest_run -R '_e2e_test|E2E' -E '^page_tests$|real_codex' ;;
    unit) ctest_run -E '_e2e_test|E2E|^page_tests$|^package_selftest$|real_codex' ;;
    ctest:*) ctest_run -R "${part#ctest:}" ;;
  esac
}

passed=0
failed=0
started=$SECONDS
for run in $(seq 1 "$runs"); do
  log="$logs/$part-$run.log"
  began=$SECONDS
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  if run_part >"$log" 2>&1; then
    passed=$((passed + 1))
    echo "run $run/$runs: passed in $((SECONDS - began)) s (load $load)"
    # A step run once more after Wine itself failed passes, and says so here.
    grep '^again' "$log" | sed 's/^/    /' || true
    rm -f "$log"
  else
    failed=$((failed + 1))
    echo "run $run/$runs: FAILED in $((SECONDS - began)) s (load $load); its output: $log"
    grep -E '^FAIL|Failed|failed|not ok' "$log" | tail -n 20 | sed 's/^/    /' || true
  fi
done
echo "soak of $part took $((SECONDS - started)) s with $busy busy processes"
echo "soak: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
