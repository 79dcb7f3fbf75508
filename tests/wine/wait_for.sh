# wait_for SECONDS COMMAND...: runs COMMAND until it succeeds, four times a
# second, for at most about SECONDS (longer where COMMAND itself is slow):
# the tests wait for a state the program shows, the limit only bounds a hang.
# Sourced by the Wine tests' scripts.
wait_for() {
  local seconds=$1
  shift
  for _ in $(seq 1 $((seconds * 4))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.25
  done
  return 1
}
