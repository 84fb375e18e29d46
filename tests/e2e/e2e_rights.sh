#!/usr/bin/env bash
# End to end: the program started by a normal user, on a virtual LAN whose
# host holds a forged gateway entry planted before the start.  The program's
# changes are made by its helper movelinth-neigh, which alone may hold
# CAP_NET_ADMIN; the window program never holds a privilege of its own.
#
#   e2e_rights.sh <Movelinth executable> <build directory> <plugin folder>
#
# Starts, each as the user nobody with a saved binding:
#   - the helper without the capability: the program does not pretend: its
#     warning box comes up, the main window stays on screen, the forged
#     entry stays;
#   - CAP_NET_ADMIN in the ambient set: the program refuses to run, with
#     its one line on standard error and exit status 1, and changes nothing;
#   - the capability on the helper's file (what the install step sets): the
#     same, while the program holds no capability; the helper killed while
#     guarding is started again by the next tick, which repairs;
#   - the capability on the program's file: it refuses to run, with its one
#     line on standard error and exit status 1, and changes nothing;
#   - no helper: as without the right; once the helper is back, the guard
#     repairs the entry;
#   - the attack: the layout of cmake --install (the build directory
#     installed into a folder of the run, under /tmp, where the install
#     sets no capability: the test gives it), started with QT_PLUGIN_PATH and
#     QT_STYLE_OVERRIDE naming a style plugin of the user's own (the plugin
#     folder, tests/e2e/style_plugin): the plugin loads inside the program,
#     yet reads CapEff 0 and its own attempt to add a neighbour entry is
#     refused, while the guard, through the helper, repairs the forged entry.
# The guarding starts are left through the exit-code dialog with exit status
# 0 and no static entry left.  E2E_RIGHTS_CASES (default: all) limits the run
# to the named starts, for trying one by hand (say, the attack on an install
# of another build).
# Exit status 77 (skipped) where root, namespaces or the tools are missing.
set -euo pipefail

EXE="${1:?usage: e2e_rights.sh MOVELINTH BUILD_DIR PLUGIN_DIR}"
BUILD="${2:?usage: e2e_rights.sh MOVELINTH BUILD_DIR PLUGIN_DIR}"
PLUGINS="${3:?usage: e2e_rights.sh MOVELINTH BUILD_DIR PLUGIN_DIR}"
HELPER="$(dirname "$EXE")/movelinth-neigh"
CASES="${E2E_RIGHTS_CASES:-nocap ambient helpercap programcap nohelper attack}"
LIB="$(cd "$(dirname "$0")/../../scripts/lib" && pwd)"
# shellcheck source=scripts/lib/program.sh
source "$LIB/program.sh"
# shellcheck source=scripts/lib/check.sh
source "$LIB/check.sh"

why="$(vlan_can_run)" || skip "$why"
require_tools setpriv setcap getcap pgrep cmake
USER_NAME=nobody
GROUP_NAME="$(id -gn "$USER_NAME")"
vlan_init rights
# What a run that cannot go on shows.
explain() {
  echo "--- program output"
  cat "$VLAN_RUN"/movelinth-*.log 2>/dev/null || true
}

at_exit vlan_down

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

# copy_program NAME LAYOUT: a folder of the user's own under the run
# directory with a copy of the program and its cfg.ini; sets APP_DIR.
# LAYOUT: "helper" (the helper beside it, no capability), "helpercap" (the
# helper with cap_net_admin+ep), "programcap" (both, and the capability on
# the program too), "nohelper".
copy_program() {
  local name="$1" layout="$2"
  APP_DIR="$VLAN_RUN/app-$name"
  program_copy "$EXE" "$APP_DIR"
  [[ "$layout" != nohelper ]] || rm "$APP_DIR/movelinth-neigh"
  write_cfg "$APP_DIR"
  chown -R "$USER_NAME:$GROUP_NAME" "$APP_DIR"
  # After the chown, which would clear it.
  case "$layout" in
    helpercap) setcap cap_net_admin+ep "$APP_DIR/movelinth-neigh" ;;
    programcap)
      setcap cap_net_admin+ep "$APP_DIR/movelinth-neigh"
      setcap cap_net_admin+ep "$APP_DIR/Movelinth"
      ;;
  esac
}

write_cfg() {
  VLAN_CFG_MAC="${VLAN_GW_MAC//:/-}"
  program_cfg "$1"
}

# start_as_user NAME PROGRAM SETPRIV_OPTION... [-- ENV=VALUE...]: starts the
# program as the user in the host namespace, with a home and runtime folder
# of the run.  As vlan_start_guard does, it runs in a private mount
# namespace whose /etc/xdg/autostart and /run are empty tmpfs, so nothing
# reaches the machine's own.
start_as_user() {
  local name="$1" program="$2"
  shift 2
  local opts=() env=()
  while (($#)) && [[ "$1" != -- ]]; do
    opts+=("$1")
    shift
  done
  (($#)) && shift
  env=("$@")
  local home="$VLAN_RUN/home-$name"
  mkdir -p "$home/home" "$home/xdg-runtime"
  chown -R "$USER_NAME:$GROUP_NAME" "$home"
  chmod 700 "$home/xdg-runtime"
  # The helper runs for members of its group only, where it is limited so.
  local helper_group
  helper_group="$(stat -c %G "$(dirname "$program")/movelinth-neigh" 2>/dev/null || true)"
  if [[ -n "$helper_group" && "$helper_group" != root ]]; then
    opts+=(--groups="$helper_group")
  else
    opts+=(--clear-groups)
  fi
  local xdg_copy="$VLAN_RUN/etc-xdg"
  program_xdg_copy "$xdg_copy" 1777
  # shellcheck disable=SC2016  # expanded by the inner shell
  "${X_CLIENT[@]}" sh -c '
      set -e
      xdg_copy=$1 autostart_mode=1777'"$PROGRAM_XDG_RUN_MOUNTS"'
      # The instance marker handed to the group of the user, as an
      # administrator does for the group allowed to guard.
      mkdir -m 755 /run/Movelinth
      install -m 640 -o root -g "$2" /dev/null /run/Movelinth/Movelinth.lock
      shift 2
      exec "$@"' sh "$xdg_copy" "$GROUP_NAME" \
    setpriv --reuid="$USER_NAME" --regid="$GROUP_NAME" "${opts[@]}" \
    env HOME="$home/home" XDG_RUNTIME_DIR="$home/xdg-runtime" "${env[@]}" \
    "$program" >"$VLAN_RUN/movelinth-$name.log" 2>&1 &
  VLAN_APP_PID=$!
  vlan_track "$VLAN_APP_PID"
  vlan_mark "START $name pid $VLAN_APP_PID"
}

box_closed() { ! vlan_app_windows | grep -qx "$1"; }
# The program's effective capabilities as /proc shows them.
cap_eff() { awk '/^CapEff:/ { print $2 }' "/proc/$VLAN_APP_PID/status"; }
# CAP_NET_ADMIN is bit 12.
has_net_admin() { (((16#$(cap_eff) >> 12) & 1)); }
app_user_is() { [[ "$(stat -c %U "/proc/$VLAN_APP_PID")" == "$1" ]]; }

exit_ends_with_0() {
  vlan_exit_via_dialog && test "$VLAN_APP_RC" -eq 0
}

# The program's helper (its child) and the helper's effective capabilities.
helper_pid() { pgrep -P "$VLAN_APP_PID" -x movelinth-neigh | head -1; }
helper_running() { [[ -n "$(helper_pid)" ]]; }
helper_cap_eff() { awk '/^CapEff:/ { print $2 }' "/proc/$(helper_pid)/status"; }
helper_has_net_admin() { (((16#$(helper_cap_eff) >> 12) & 1)); }
wants() { [[ " $CASES " == *" $1 "* ]]; }
another_helper_than() { [[ -n "$(helper_pid)" && "$(helper_pid)" != "$1" ]]; }
no_app_window() { [[ -z "$(vlan_app_windows)" ]]; }
one_line_naming_helper() {
  [[ "$(wc -l <"$1")" -eq 1 ]] && grep -q "movelinth-neigh" "$1"
}
one_static_entry() { [[ "$(vlan_host_permanent_rows | wc -l)" -eq 1 ]]; }
install_into() {
  cmake --install "$BUILD" --prefix "$1" >"$VLAN_RUN/install.log" 2>&1
}
no_entry_for() { [[ -z "$(ip -n "$VLAN_NS_HOST" neigh show "$1")" ]]; }

# Closes the one box on screen with Return.
close_box() {
  press_return_in "$1"
  need "the box closes with Return" wait_for 30 box_closed "$1"
}

# refused_start WHAT NAME: the start NAME refuses to run: it ends by itself
# with exit status 1 and one line on standard error, and changes nothing.
refused_start() {
  local rc=0
  check "$1: it ends by itself" wait_for 30 vlan_app_ended
  wait "$VLAN_APP_PID" 2>/dev/null || rc=$?
  check "$1: exit status 1" test "$rc" -eq 1
  check "$1: one line naming the helper" \
    one_line_naming_helper "$VLAN_RUN/movelinth-$2.log"
  check "$1: the forged entry stays" gw_is_forged
}

# A guarding start ends through the exit-code dialog and leaves nothing.
leave_guarding() {
  need "$1: Exit ends with status 0" exit_ends_with_0
  check "$1: no static entry left" test -z "$(vlan_host_permanent_rows)"
}

# --- the helper without the capability -------------------------------------
if wants nocap; then
  plant_forged_entry
  need "forged entry planted" gw_is_forged
  copy_program nocap helper
  start_as_user nocap "$APP_DIR/Movelinth" --inh-caps=-all \
    --bounding-set=-net_admin
  # The warning box comes up during start-up, before the main window shows;
  # the program has no other box to show here (autostart entry, cfg.ini and
  # hotkey all work), so its one window now is that box.
  need "a box comes up at start-up" wait_for 60 vlan_one_app_window
  box="$(vlan_app_windows)"
  check "the program runs as $USER_NAME" app_user_is "$USER_NAME"
  check "the program has no CAP_NET_ADMIN" eval '! has_net_admin'
  check "its helper runs without CAP_NET_ADMIN" \
    eval 'helper_running && ! helper_has_net_admin'
  check "the forged entry is still there (start-up could not repair it)" \
    gw_is_forged
  shot not_guarded_box
  close_box "$box"
  need "the main window shows" wait_for 30 window_shown
  check "the main window is not the box" test "$(main_window)" != "$box"
  check "the forged entry stays" gw_is_forged
  # The hotkey hides a window whose show state is "shown" and shows a hidden
  # one: hiding at the first press proves the window was meant to stay.
  vlan_press_hotkey
  check "the window was meant to stay on screen: the hotkey hides it" \
    wait_for 30 window_hidden
  vlan_press_hotkey
  need "the hotkey shows it again" wait_for 30 window_shown
  need "without the right: Exit ends with status 0" exit_ends_with_0
fi

# --- the right as an ambient capability: refused ---------------------------
if wants ambient; then
  plant_forged_entry
  need "forged entry planted again" gw_is_forged
  copy_program ambient helper
  start_as_user ambient "$APP_DIR/Movelinth" --inh-caps=-all,+net_admin \
    --ambient-caps=+net_admin
  refused_start "ambient capability" ambient
fi

# --- the right as the helper's file capability ------------------------------
if wants helpercap; then
  plant_forged_entry
  need "forged entry planted again" gw_is_forged
  copy_program helpercap helpercap
  start_as_user helpercap "$APP_DIR/Movelinth" --inh-caps=-all
  need "helper's capability: the forged entry is repaired" \
    wait_for 60 vlan_gw_guarded
  check "helper's capability: the program holds no CAP_NET_ADMIN" \
    eval '! has_net_admin'
  check "helper's capability: the helper holds CAP_NET_ADMIN" \
    helper_has_net_admin
  need "helper's capability: the window ends up hidden after start-up" \
    wait_for 30 window_settled_hidden
  # Killed while guarding: the next tick starts it again and repairs.
  first_helper="$(helper_pid)"
  kill -KILL "$first_helper"
  vlan_tamper_replace
  check "helper killed: the next tick repairs through a new helper" \
    wait_for 30 vlan_gw_guarded
  check "helper killed: a new helper runs" \
    another_helper_than "$first_helper"
  check "helper killed: no box, the window stays hidden" \
    no_app_window
  vlan_press_hotkey
  check "helper's capability: the window was hidden: the hotkey shows it" \
    wait_for 30 window_shown
  leave_guarding "helper's capability"
fi

# --- the capability on the program's own file -------------------------------
if wants programcap; then
  plant_forged_entry
  need "forged entry planted again" gw_is_forged
  copy_program programcap programcap
  start_as_user programcap "$APP_DIR/Movelinth" --inh-caps=-all
  refused_start "capability on the program" programcap
  check "capability on the program: it changed nothing else" \
    one_static_entry
fi

# --- no helper, then the helper back ----------------------------------------
if wants nohelper; then
  plant_forged_entry
  need "forged entry planted again" gw_is_forged
  copy_program nohelper nohelper
  start_as_user nohelper "$APP_DIR/Movelinth" --inh-caps=-all
  need "no helper: a box comes up at start-up" wait_for 60 vlan_one_app_window
  box="$(vlan_app_windows)"
  check "no helper: the forged entry stays" gw_is_forged
  close_box "$box"
  need "no helper: the main window shows" wait_for 30 window_shown
  # The helper arrives (its capability set after the copy's chown).
  install -m 0755 -o "$USER_NAME" -g "$GROUP_NAME" "$HELPER" \
    "$APP_DIR/movelinth-neigh.new"
  setcap cap_net_admin+ep "$APP_DIR/movelinth-neigh.new"
  mv "$APP_DIR/movelinth-neigh.new" "$APP_DIR/movelinth-neigh"
  check "helper back: the guard repairs the forged entry" \
    wait_for 30 vlan_gw_guarded
  leave_guarding "helper back"
fi

# --- the attack: a user's style plugin in the installed program ------------
if wants attack; then
  PREFIX="$VLAN_RUN/prefix"
  need "cmake --install into the run's prefix" \
    install_into "$PREFIX"
  check "installed: the program carries no capability" \
    test -z "$(getcap "$PREFIX/bin/Movelinth")"
  check "installed under /tmp: the helper carries no capability" \
    test -z "$(getcap "$PREFIX/bin/movelinth-neigh")"
  setcap cap_net_admin+ep "$PREFIX/bin/movelinth-neigh"
  write_cfg "$PREFIX/bin"
  chown "$USER_NAME:$GROUP_NAME" "$PREFIX/bin/cfg.ini"
  chmod o+rx "$PREFIX" "$PREFIX/bin"
  # The attacker's plugins in a folder of their own.
  home_plugins="$VLAN_RUN/attacker-plugins"
  cp -r "$PLUGINS" "$home_plugins"
  chown -R "$USER_NAME:$GROUP_NAME" "$home_plugins"
  probe_out="$VLAN_RUN/attacker-probe.txt"
  install -m 0666 /dev/null "$probe_out"
  probe_ip=10.77.0.200
  lan_index="$(ip -n "$VLAN_NS_HOST" -o link show "$VLAN_LAN_IF" | cut -d: -f1)"
  plant_forged_entry
  need "forged entry planted again" gw_is_forged
  start_as_user attack "$PREFIX/bin/Movelinth" --inh-caps=-all -- \
    QT_PLUGIN_PATH="$home_plugins" QT_STYLE_OVERRIDE=mvlprobe \
    MVL_PROBE_OUT="$probe_out" MVL_PROBE_IFINDEX="$lan_index" \
    MVL_PROBE_IP="$probe_ip"
  need "attack: the guard repairs the forged entry through the helper" \
    wait_for 60 vlan_gw_guarded
  check "attack: the plugin was loaded into the program" \
    wait_for 30 grep -q '^loaded' "$probe_out"
  check "attack: the plugin reads CapEff 0" \
    grep -qx 'CapEff 0000000000000000' "$probe_out"
  check "attack: the plugin's neighbour entry is refused (EPERM)" \
    grep -qx 'add 1' "$probe_out"
  check "attack: no entry of the plugin's in the table" \
    no_entry_for "$probe_ip"
  leave_guarding "attack"
fi

trap - EXIT
vlan_down
check "namespaces removed" vlan_gone
summary
