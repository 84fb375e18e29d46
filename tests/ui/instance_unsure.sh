#!/usr/bin/env bash
# A start that cannot take the single-instance marker, with no running
# instance to answer, is not silent: an application message box says that
# the program cannot make sure it runs only once, and once it is closed the
# start ends with exit status 1, having made nothing.
#
#   instance_unsure.sh <Movelinth executable>
#
# The whole program, started as the user nobody on an X display in network
# namespaces, with a private /run, one row per case:
#   - the marker does not exist and the user cannot make it, in English and
#     in Chinese (pictures of both boxes under $MOVELINTH_SHOT_DIR, when set);
#   - the user may open the marker, but another process of the marker's group
#     holds a lock on it and answers no show request.
# Exit status 77 (skipped) where root, namespaces or the tools are missing.
set -euo pipefail

EXE="${1:?usage: instance_unsure.sh MOVELINTH}"
LIB="$(cd "$(dirname "$0")/../../scripts/lib" && pwd)"
# shellcheck source=scripts/lib/program.sh
source "$LIB/program.sh"
# shellcheck source=scripts/lib/check.sh
source "$LIB/check.sh"

why="$(vlan_can_run)" || skip "$why"
require_tools setpriv flock
USER_NAME=nobody
GROUP_NAME="$(id -gn "$USER_NAME")"

vlan_init unsure
at_exit vlan_down

vlan_up
# The user must reach the copy of the program under the run directory.
chmod 711 "$VLAN_RUN"
vlan_start_x || abort "X display with a window manager"

APP_DIR="$VLAN_RUN/app"
mkdir -p "$APP_DIR/home" "$APP_DIR/xdg-runtime"
cp "$EXE" "$APP_DIR/Movelinth"
chown -R "$USER_NAME:$GROUP_NAME" "$APP_DIR"
chmod 700 "$APP_DIR/xdg-runtime"

# start_unsure LOCALE MARKER: starts the program as the user, in a private
# mount namespace whose /run is an empty tmpfs.  MARKER "none" leaves /run
# empty, which the user cannot write; "locked" makes the marker the way the
# package does, for the user's group, and has a process of that group take a
# lock on it before the program starts and keep it until the program ends
# (its parent is the shell that becomes the program).
start_unsure() {
  local locale="$1" marker="$2"
  # shellcheck disable=SC2016  # expanded by the inner shell
  "${X_CLIENT[@]}" sh -c '
      set -e
      mount -t tmpfs -o mode=755 mvl-run /run
      if [ "$1" = locked ]; then
        mkdir -m 755 /run/Movelinth
        install -m 640 -o root -g "$2" /dev/null /run/Movelinth/Movelinth.lock
        mkfifo -m 622 /run/held
        setpriv --reuid="$3" --regid="$2" --clear-groups --pdeathsig KILL \
          sh -c "exec 9</run/Movelinth/Movelinth.lock; flock 9; echo >/run/held
                 exec sleep 600" &
        read -r _ </run/held
      fi
      shift 3
      exec "$@"' sh "$marker" "$GROUP_NAME" "$USER_NAME" \
    setpriv --reuid="$USER_NAME" --regid="$GROUP_NAME" --clear-groups \
    env HOME="$APP_DIR/home" XDG_RUNTIME_DIR="$APP_DIR/xdg-runtime" \
    LC_ALL="$locale" "$APP_DIR/Movelinth" >"$VLAN_RUN/movelinth.log" 2>&1 &
  VLAN_APP_PID=$!
  vlan_track "$VLAN_APP_PID"
  vlan_mark "START $locale $marker pid $VLAN_APP_PID"
}

#   name                                  | locale      | marker
CASES=(
  "no marker, English                      |en_US.UTF-8  |none"
  "no marker, Chinese                      |zh_CN.UTF-8  |none"
  "marker locked by a process that is mute |en_US.UTF-8  |locked"
)

run_case() {
  local locale="$1" marker="$2" box rc=0
  start_unsure "$locale" "$marker"
  wait_for 60 vlan_one_app_window || {
    echo "  no box came up"
    return 1
  }
  box="$(vlan_app_windows)"
  shot "instance_unsure_${locale%%.*}_$marker"
  press_return_in "$box"
  wait_for 30 vlan_app_ended || {
    echo "  the start did not end once the box was closed"
    return 1
  }
  { wait "$VLAN_APP_PID"; } 2>/dev/null || rc=$?
  if [[ $rc -ne 1 ]]; then
    echo "  exit status $rc, expected 1"
    return 1
  fi
}

for row in "${CASES[@]}"; do
  row_fields "$row" name locale marker
  if run_case "$locale" "$marker"; then
    ok "$name: a box, then exit status 1"
  else
    fail "$name"
    echo "--- program output"
    cat "$VLAN_RUN/movelinth.log" 2>/dev/null || true
    kill -KILL "$VLAN_APP_PID" 2>/dev/null || true
  fi
done

trap - EXIT
vlan_down
summary
