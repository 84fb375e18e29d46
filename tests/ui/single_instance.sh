#!/usr/bin/env bash
# Only one Movelinth runs at a time: a second start ends at once with exit
# code 0 and leaves the running one alone; once that one is gone, killed or
# not, a new start takes over.
#
#   single_instance.sh <Movelinth executable>
#
# The program runs on Qt's offscreen platform in a network namespace of its
# own (no adapters: nothing to guard) and a private mount namespace whose
# /run/lock and /etc/xdg/autostart are empty tmpfs, so neither its lock nor
# its autostart entry meets the machine's.  Skipped (77) without root.
set -euo pipefail

EXE="${1:?usage: single_instance.sh MOVELINTH}"
if [[ $EUID -ne 0 ]] || ! unshare -n true 2>/dev/null; then
  echo "SKIP: needs root and namespaces"
  exit 77
fi

RUN="$(mktemp -d /tmp/mvl-single-XXXXXX)"
cp "$EXE" "$RUN/Movelinth"
PIDS=()
cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$RUN"
}
trap cleanup EXIT

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$RUN/xdg"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The first instance, in its own namespaces; exec keeps its PID.
unshare -n -m --propagation private sh -c '
  mount -t tmpfs mvl-lock /run/lock
  mkdir -p /etc/xdg/autostart
  mount -t tmpfs mvl-autostart /etc/xdg/autostart
  exec "$0"' "$RUN/Movelinth" >"$RUN/first.log" 2>&1 &
FIRST=$!
PIDS+=("$FIRST")

# Runs a command inside the first instance's namespaces.
inside() { nsenter -t "$FIRST" -m -n "$@"; }
lock_held() { ! inside flock -n /run/lock/Movelinth.lock true 2>/dev/null; }
wait_for() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.05
  done
}

fail() {
  echo "FAIL - $*"
  exit 1
}

wait_for 30 lock_held || fail "the first instance takes the lock"
echo "ok   - the first instance holds the marker"

rc=0
timeout 30 nsenter -t "$FIRST" -m -n "$RUN/Movelinth" >"$RUN/second.log" 2>&1 ||
  rc=$?
[[ $rc -eq 0 ]] || fail "second start exits with code 0 (got $rc)"
kill -0 "$FIRST" 2>/dev/null || fail "the first instance runs on"
echo "ok   - a second start ends at once with exit code 0"

# Keep the namespaces: a helper holds them while the first one is killed.
nsenter -t "$FIRST" -m -n sleep 600 &
HOLDER=$!
PIDS+=("$HOLDER")
same_ns() {
  [[ "$(readlink "/proc/$HOLDER/ns/mnt")" == "$(readlink "/proc/$FIRST/ns/mnt")" ]]
}
wait_for 30 same_ns || fail "a helper holds the namespaces"
kill -KILL "$FIRST"
wait "$FIRST" 2>/dev/null || true

nsenter -t "$HOLDER" -m -n "$RUN/Movelinth" >"$RUN/third.log" 2>&1 &
THIRD=$!
PIDS+=("$THIRD")
inside_holder_lock_held() {
  ! nsenter -t "$HOLDER" -m -n flock -n /run/lock/Movelinth.lock true 2>/dev/null
}
wait_for 30 inside_holder_lock_held || fail "a start after a kill takes over"
kill -0 "$THIRD" 2>/dev/null || fail "the new instance runs"
echo "ok   - after the running instance was killed, a new start takes over"
echo "all checks passed"
