#!/usr/bin/env bash
# Only one Movelinth runs at a time: a second start ends at once with exit
# code 0 and leaves the running one alone, whoever starts it; what an
# ordinary user holds beforehand does not keep the program from starting;
# once the running one is gone, killed or not, a new start takes over.
#
#   single_instance.sh <Movelinth executable>
#
# The program runs on Qt's offscreen platform in a network namespace of its
# own (no adapters: nothing to guard) and a private mount namespace whose
# /run and /etc/xdg/autostart are empty tmpfs, so neither its marker nor its
# autostart entry meets the machine's.  Skipped (77) without root.
set -euo pipefail
LIB="$(cd "$(dirname "$0")/../../scripts/lib" && pwd)"
# shellcheck source=scripts/lib/program.sh
source "$LIB/program.sh"
# shellcheck source=scripts/lib/check.sh
source "$LIB/check.sh"

EXE="${1:?usage: single_instance.sh MOVELINTH}"
require_root_namespaces

RUN="$(mktemp -d /tmp/mvl-single-XXXXXX)"
chmod 755 "$RUN" # the ordinary user starts the program too
program_copy "$EXE" "$RUN"
PIDS=()
cleanup() {
  stop_pids 10 "${PIDS[@]}"
  [[ -n "${KEEP:-}" ]] || rm -rf "$RUN"
}
at_exit cleanup

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$RUN/xdg"
mkdir -m 700 "$XDG_RUNTIME_DIR"
MARKER=/run/Movelinth/Movelinth.lock
# The ordinary user has a runtime folder of its own: given root's, the
# window toolkit would make /tmp/runtime-nobody and leave it there.
mkdir -m 700 "$RUN/xdg-nobody"
chown 65534:65534 "$RUN/xdg-nobody"
NOBODY=(setpriv --reuid=65534 --regid=65534 --clear-groups
  env XDG_RUNTIME_DIR="$RUN/xdg-nobody")

# A helper holds the namespaces for the whole test.
unshare -n -m --propagation private sh -c "$PROGRAM_PRIVATE_MOUNTS
  touch /run/mvl-ready
  exec sleep 600" &
HOLDER=$!
PIDS+=("$HOLDER")

# Runs a command inside the helper's namespaces.
inside() { nsenter -t "$HOLDER" -m -n "$@"; }
# marker_held PID: process PID holds the lock on the marker.  Read from the
# kernel's table of locks, never by trying the lock: a probe that took it,
# even for a moment, could make the instance starting in that moment find
# the marker held and end as a second start.
marker_held() {
  local major minor ino
  read -r major minor ino < <(inside stat -c '%Hd %Ld %i' "$MARKER" 2>/dev/null) ||
    return 1
  # /proc/locks: "N: FLOCK  ADVISORY  WRITE pid major:minor:inode 0 EOF",
  # the device in hex.
  awk -v pid="$1" -v want="$(printf '%02x:%02x:%d' "$major" "$minor" "$ino")" '
    $2 == "FLOCK" && $4 == "WRITE" && $5 == pid && $6 == want { found = 1 }
    END { exit !found }' /proc/locks
}

wait_for 30 inside test -e /run/mvl-ready || abort "the namespaces are made"

# An ordinary user takes every lock it can before the program starts.  (Not
# through inside: a function run in the background would be a subshell, and
# $! not the process that holds the lock.)
nsenter -t "$HOLDER" -m -n "${NOBODY[@]}" sh -c '
  exec 9>/run/lock/Movelinth.lock && flock -n 9 &&
  touch /run/lock/squatting && exec sleep 600' &
SQUATTER=$!
PIDS+=("$SQUATTER")
wait_for 30 inside test -e /run/lock/squatting ||
  abort "the ordinary user holds the old lock"
# (The ordinary user's own start, which can take no marker, says so in a
# box and ends with 1: instance_unsure.sh.)
inside test ! -e "$MARKER" || abort "the ordinary user made no marker"

# The first instance, started with a umask that keeps everything private;
# exec keeps its PID.
# shellcheck disable=SC2016 # expanded by the inner shell
nsenter -t "$HOLDER" -m -n sh -c 'umask 077; exec "$0"' "$RUN/Movelinth" \
  >"$RUN/first.log" 2>&1 &
FIRST=$!
PIDS+=("$FIRST")
wait_for 30 marker_held "$FIRST" || abort "the first instance takes the marker"
[[ "$(inside stat -c '%a %u' "$MARKER")" == "600 0" ]] ||
  abort "the marker is root's 0600 whatever the umask"
ok "a lock held by an ordinary user does not stop the start"

# A second start by root.  (One by a user whom the running instance does
# not answer, nobody beside root's instance, says so in a box instead:
# instance_unsure.sh.)
rc=0
timeout 30 nsenter -t "$HOLDER" -m -n "$RUN/Movelinth" \
  >"$RUN/second-root.log" 2>&1 || rc=$?
[[ $rc -eq 0 ]] || abort "second start by root exits with code 0 (got $rc)"
kill -0 "$FIRST" 2>/dev/null || abort "the first instance runs on"
ok "a second start by root ends at once with exit code 0"

kill -KILL "$FIRST"
{ wait "$FIRST"; } 2>/dev/null || true

nsenter -t "$HOLDER" -m -n "$RUN/Movelinth" >"$RUN/third.log" 2>&1 &
THIRD=$!
PIDS+=("$THIRD")
wait_for 30 marker_held "$THIRD" || abort "a start after a kill takes over"
kill -0 "$THIRD" 2>/dev/null || abort "the new instance runs"
ok "after the running instance was killed, a new start takes over"
summary
