# shellcheck shell=bash
# Waiting on a condition and ending the processes a script started, by PID,
# for the test scripts and scripts/lib/vlan.sh.  Source it from bash, then:
#
#   wait_for SECONDS COMMAND...   runs COMMAND every 0.05 s until it succeeds
#                                 (status 0) or SECONDS have passed (1)
#   stop_pids SECONDS PID...      ends the processes: SIGTERM to each first
#                                 (an X server killed outright leaves its
#                                 socket and lock in /tmp), SIGKILL to any
#                                 still running after SECONDS, then reaps them

wait_for() {
  local end=$((${EPOCHREALTIME/./} + $1 * 1000000))
  shift
  until "$@"; do
    ((${EPOCHREALTIME/./} < end)) || return 1
    sleep 0.05
  done
}

stop_pids() {
  local end=$((${EPOCHREALTIME/./} + $1 * 1000000)) pid
  shift
  for pid in "$@"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "$@"; do
    while kill -0 "$pid" 2>/dev/null && ((${EPOCHREALTIME/./} < end)); do
      sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
