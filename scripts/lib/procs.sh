# shellcheck shell=bash
# Waiting on a condition, and the processes a script starts: ended by PID,
# never by name, and measured from the kernel's accounting.  Source it from
# bash, then:
#
#   wait_for SECONDS COMMAND...   runs COMMAND every WAIT_POLL seconds (0.05
#                                 unless set) until it succeeds (status 0)
#                                 or SECONDS have passed (1)
#   stop_pids SECONDS PID...      ends the processes: SIGTERM to each first
#                                 (an X server killed outright leaves its
#                                 socket and lock in /tmp), SIGKILL to any
#                                 still running after SECONDS, then reaps them
#   at_exit COMMAND               runs COMMAND when the script ends, also
#                                 when Ctrl+C (status 130), SIGTERM (143) or
#                                 SIGHUP (129) end it
#   cpu_ns PID                    the CPU time of all the process's threads
#                                 so far, in ns (schedstat: exact run-time
#                                 accounting, unlike the 10 ms ticks of stat)
#   wakes PID                     how often its threads went to sleep and
#                                 were woken (voluntary context switches)

wait_for() {
  local end=$((${EPOCHREALTIME/./} + $1 * 1000000))
  shift
  until "$@"; do
    ((${EPOCHREALTIME/./} < end)) || return 1
    sleep "${WAIT_POLL:-0.05}"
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

at_exit() {
  # shellcheck disable=SC2064  # the command is fixed now, on purpose
  trap "$1" EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
}

cpu_ns() {
  cat /proc/"$1"/task/*/schedstat 2>/dev/null |
    awk '{ s += $1 } END { printf "%.0f\n", s }'
}

# pin_cpu CPU PID...: every thread of each process on processor CPU alone.
# Processes compared per wake are pinned to the same one: on a virtual
# machine two processors can differ by a fifth in what the same wake costs,
# and a process the scheduler moves meets now one, now the other.
pin_cpu() {
  local cpu=$1 p
  shift
  for p in "$@"; do
    taskset -a -p -c "$cpu" "$p" >/dev/null 2>&1 || true
  done
}

# unpin PID...: back to every processor.
unpin() {
  pin_cpu "0-$(($(nproc) - 1))" "$@"
}

wakes() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^voluntary_ctxt_switches:/ { s += $2 } END { printf "%.0f\n", s }'
}
