#!/usr/bin/env bash
# End to end: the program started by a normal user, on a virtual LAN whose
# host holds a forged gateway entry planted before the start.
#
#   e2e_rights.sh <Movelinth executable>
#
# Three starts, each as the user nobody with a saved binding:
#   - without CAP_NET_ADMIN: the program does not pretend: its warning box
#     comes up, the main window stays on screen, the forged entry stays;
#   - with CAP_NET_ADMIN only in the ambient set: the forged entry is
#     repaired and the window hides;
#   - with CAP_NET_ADMIN only as a file capability of the executable (what
#     the install step sets): the same.
# Each start is left through the exit-code dialog with exit status 0.
# Exit status 77 (skipped) where root, namespaces or the tools are missing.
set -euo pipefail

EXE="${1:?usage: e2e_rights.sh MOVELINTH}"
HERE="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source-path=SCRIPTDIR source=../../scripts/lib/vlan.sh
source "$HERE/../../scripts/lib/vlan.sh"

if ! why="$(vlan_can_run)"; then
  echo "SKIP: $why"
  exit 77
fi
for t in setpriv setcap getcap; do
  if ! command -v "$t" >/dev/null; then
    echo "SKIP: $t is missing (run scripts/setup.sh)"
    exit 77
  fi
done
USER_NAME=nobody
GROUP_NAME="$(id -gn "$USER_NAME")"

vlan_init rights
need() {
  check "$@" || true
  if ((failures)); then
    echo "--- program output"
    cat "$VLAN_RUN"/movelinth-*.log 2>/dev/null || true
    exit 1
  fi
}

trap vlan_down EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

vlan_up
# The user must reach the copies of the program under the run directory.
chmod 711 "$VLAN_RUN"
need "X display with a window manager" vlan_start_x

FORGED_MAC="$VLAN_ATK_MAC"
plant_forged_entry() {
  ip -n "$VLAN_NS_HOST" neigh replace "$VLAN_GW_IP" lladdr "$FORGED_MAC" \
    nud permanent dev "$VLAN_LAN_IF"
}
gw_is_forged() { vlan_gw_entry_is "$FORGED_MAC PERMANENT"; }

# start_as_user NAME FILECAP SETPRIV_OPTION...: copies the program into a
# folder of the user's own with its cfg.ini, gives the copy the file
# capability when FILECAP is 1, and starts it as the user in the host
# namespace.  As vlan_start_guard does, it runs in a private mount namespace
# whose /etc/xdg/autostart and /run are empty tmpfs, so nothing reaches the
# machine's own.
start_as_user() {
  local name="$1" filecap="$2"
  shift 2
  local dir="$VLAN_RUN/app-$name"
  mkdir -p "$dir/home" "$dir/xdg-runtime"
  cp "$EXE" "$dir/Movelinth"
  VLAN_CFG_MAC="${VLAN_GW_MAC//:/-}"
  printf '[Data]\nIP=%s\nMAC=%s\nLanguage=0\n[Settings]\nProbeHost=%s\nDefaultExitCode=7095\n' \
    "$VLAN_GW_IP" "$VLAN_CFG_MAC" "$VLAN_PROBE_IP" >"$dir/cfg.ini"
  chown -R "$USER_NAME:$GROUP_NAME" "$dir"
  chmod 700 "$dir/xdg-runtime"
  # After the chown, which would clear it.
  if [[ "$filecap" == 1 ]]; then
    setcap cap_net_admin+ep "$dir/Movelinth"
  fi
  local xdg_copy="$VLAN_RUN/etc-xdg"
  if [[ ! -d /etc/xdg/autostart && ! -d "$xdg_copy" ]]; then
    mkdir -p "$xdg_copy"
    cp -a /etc/xdg/. "$xdg_copy/"
    mkdir -p "$xdg_copy/autostart"
    chmod 1777 "$xdg_copy/autostart"
  fi
  # shellcheck disable=SC2016  # expanded by the inner shell
  "${VLAN_XENV[@]}" sh -c '
      set -e
      if [ -d /etc/xdg/autostart ]; then
        mount -t tmpfs -o mode=1777 mvl-autostart /etc/xdg/autostart
      else
        mount --bind "$1" /etc/xdg
      fi
      # A private /run with the instance marker handed to the group of the user,
      # as an administrator does for a guard that runs with a capability.
      mount -t tmpfs -o mode=755 mvl-run /run
      mkdir -m 755 /run/Movelinth
      install -m 640 -o root -g "$2" /dev/null /run/Movelinth/Movelinth.lock
      shift 2
      exec "$@"' sh "$xdg_copy" "$GROUP_NAME" \
    setpriv --reuid="$USER_NAME" --regid="$GROUP_NAME" --clear-groups "$@" \
    env HOME="$dir/home" XDG_RUNTIME_DIR="$dir/xdg-runtime" "$dir/Movelinth" \
    >"$VLAN_RUN/movelinth-$name.log" 2>&1 &
  VLAN_APP_PID=$!
  vlan_track "$VLAN_APP_PID"
  vlan_mark "START $name pid $VLAN_APP_PID"
}

# The ids of the program's mapped windows, one a line.
app_windows() {
  vlan_x xdotool search --onlyvisible --pid "$VLAN_APP_PID" 2>/dev/null || true
}
one_app_window() { [[ "$(app_windows | wc -l)" -eq 1 ]]; }
window_gone() { ! app_windows | grep -qx "$1"; }
# The program's effective capabilities as /proc shows them.
cap_eff() { awk '/^CapEff:/ { print $2 }' "/proc/$VLAN_APP_PID/status"; }
# CAP_NET_ADMIN is bit 12.
has_net_admin() { (((16#$(cap_eff) >> 12) & 1)); }
app_user_is() { [[ "$(stat -c %U "/proc/$VLAN_APP_PID")" == "$1" ]]; }

exit_ends_with_0() {
  vlan_exit_via_dialog && test "$VLAN_APP_RC" -eq 0
}

# --- without the right ------------------------------------------------------
plant_forged_entry
need "forged entry planted" gw_is_forged
start_as_user nocap 0 --inh-caps=-all --bounding-set=-net_admin
# The warning box comes up during start-up, before the main window shows;
# the program has no other box to show here (autostart entry, cfg.ini and
# hotkey all work), so its one window now is that box.
need "a box comes up at start-up" vlan_wait_for 60 one_app_window
box="$(app_windows)"
check "the program runs as $USER_NAME" app_user_is "$USER_NAME"
check "the program has no CAP_NET_ADMIN" eval '! has_net_admin'
check "the forged entry is still there (start-up could not repair it)" \
  gw_is_forged
if [[ -n "${MOVELINTH_SHOT_DIR:-}" ]]; then
  mkdir -p "$MOVELINTH_SHOT_DIR"
  vlan_screenshot "$MOVELINTH_SHOT_DIR/not_guarded_box.png" || true
fi
vlan_x xdotool windowactivate --sync "$box" key Return 2>/dev/null ||
  vlan_x xdotool key Return
need "the box closes with Return" vlan_wait_for 30 window_gone "$box"
need "the main window shows" vlan_wait_for 30 vlan_window_shown
check "the main window is not the box" test "$(vlan_main_window)" != "$box"
check "the forged entry stays" gw_is_forged
# The hotkey hides a window whose show state is "shown" and shows a hidden
# one: hiding at the first press proves the window was meant to stay.
vlan_press_hotkey
check "the window was meant to stay on screen: the hotkey hides it" \
  vlan_wait_for 30 vlan_window_hidden
vlan_press_hotkey
need "the hotkey shows it again" vlan_wait_for 30 vlan_window_shown
need "without the right: Exit ends with status 0" exit_ends_with_0

# --- with the right as an ambient capability --------------------------------
plant_forged_entry
need "forged entry planted again" gw_is_forged
start_as_user ambient 0 --inh-caps=-all,+net_admin --ambient-caps=+net_admin
need "ambient capability: the forged entry is repaired" \
  vlan_wait_for 60 vlan_gw_guarded
check "the program runs as $USER_NAME" app_user_is "$USER_NAME"
check "ambient capability: the program holds CAP_NET_ADMIN" has_net_admin
# Hidden, as a guarding start is: the first hotkey press shows it.
vlan_press_hotkey
check "ambient capability: the window was hidden: the hotkey shows it" \
  vlan_wait_for 30 vlan_window_shown
need "ambient capability: Exit ends with status 0" exit_ends_with_0
check "ambient capability: no static entry left" \
  test -z "$(vlan_host_permanent_rows)"

# --- with the right as a file capability -----------------------------------
plant_forged_entry
need "forged entry planted again" gw_is_forged
start_as_user filecap 1 --inh-caps=-all
need "file capability: the forged entry is repaired" \
  vlan_wait_for 60 vlan_gw_guarded
check "file capability: the program holds CAP_NET_ADMIN" has_net_admin
# Hidden, as a guarding start is: the first hotkey press shows it.
vlan_press_hotkey
check "file capability: the window was hidden: the hotkey shows it" \
  vlan_wait_for 30 vlan_window_shown
need "file capability: Exit ends with status 0" exit_ends_with_0
check "file capability: no static entry left" \
  test -z "$(vlan_host_permanent_rows)"

trap - EXIT
vlan_down
check "namespaces removed" vlan_gone

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
