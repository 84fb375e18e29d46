#!/usr/bin/env bash
# End to end: the built program guards a host on a virtual LAN.
#
#   e2e_guard.sh <Movelinth executable> <neighwatch executable>
#
# Starts the program with a saved binding in a host namespace, attacks the
# host with arpspoof, replaces and deletes the gateway entry from outside,
# shows the window with the hotkey and leaves through the exit-code dialog.
# It checks outcomes only (each repair is waited for with a generous
# deadline; the times are the demo's and the benchmark's business):
#   - the binding is applied at start and the window starts hidden,
#   - forged replies do not change the guarded entry,
#   - a forged MAC and a deleted entry are both repaired,
#   - the hotkey shows the window,
#   - the right code ends the program with status 0 and no static entry of
#     it is left, nor an autostart entry on the machine,
#   - the namespaces are gone afterwards.
# Exit status 77 (skipped) where root or network namespaces are missing.
set -euo pipefail

EXE="${1:?usage: e2e_guard.sh MOVELINTH NEIGHWATCH}"
WATCH="${2:?usage: e2e_guard.sh MOVELINTH NEIGHWATCH}"
LIB="$(cd "$(dirname "$0")/../../scripts/lib" && pwd)"
# shellcheck source=scripts/lib/program.sh
source "$LIB/program.sh"
# shellcheck source=scripts/lib/check.sh
source "$LIB/check.sh"

why="$(vlan_can_run)" || skip "$why"

vlan_init e2e
AUTOSTART=/etc/xdg/autostart/Movelinth.desktop
autostart_before="$(stat -c %Y "$AUTOSTART" 2>/dev/null || echo none)"

# What a run that cannot go on shows.
explain() {
  echo "--- timeline"
  vlan_timeline || true
  echo "--- program output"
  cat "$VLAN_RUN/movelinth.log" 2>/dev/null || true
}

at_exit vlan_down

vlan_up
need "neighbour watcher subscribed" vlan_start_watch "$WATCH"
need "X display with a window manager" vlan_start_x

# Arrive poisoned: the program must replace a forged dynamic entry at start.
vlan_host_talks_to_gateway
vlan_start_arpspoof
gw_is_attacker() { [[ "$(vlan_gw_entry)" == "$VLAN_ATK_MAC "* ]]; }
need "arpspoof poisons the unguarded host" wait_for 60 gw_is_attacker

vlan_start_guard "$EXE"
need "start-up binds the gateway statically" wait_for 60 vlan_gw_guarded
check "program keeps running" vlan_app_running

spoof0=$(vlan_spoof_count)
need "arpspoof goes on sending forged replies" \
  wait_for 60 vlan_spoof_count_at_least $((spoof0 + 2))
vlan_stop_arpspoof
check "window starts hidden and stays hidden" \
  wait_for 30 window_settled_hidden
check "forged replies leave the guarded entry alone" vlan_gw_guarded
bad_while_guarded() {
  awk -v since="$1" -v mac="$VLAN_GW_MAC" -v dev="$VLAN_LAN_IF" '
    $1 != "READY" && $1 > since && $4 == dev &&
    !($2 == "NEW" && $5 == mac && $6 == "PERMANENT") { n++ }
    END { exit n > 0 }' "$VLAN_NEIGH_LOG"
}
guarded_since="$(awk -v mac="$VLAN_GW_MAC" '$5 == mac && $6 == "PERMANENT" { print $1; exit }' "$VLAN_NEIGH_LOG")"
check "no change of the entry under attack" bad_while_guarded "$guarded_since"

vlan_tamper_replace
need "entry replaced with a forged MAC is repaired" \
  wait_for 30 vlan_gw_guarded
vlan_tamper_delete
# The guard creates the static entry again as soon as the kernel reports the
# deletion (at the latest at its next tick); should the system have learnt
# the gateway again by then (a dynamic row with the right MAC, still open to
# the next forged reply), the check makes it static.
need "deleted entry is back as the static entry" \
  wait_for 30 vlan_gw_guarded
repairs="$(vlan_episodes | awk '$5 ~ /^TAMPER/ && $2 != "-"' | wc -l)"
check "both tamperings seen and repaired by the watcher" test "$repairs" -eq 2

vlan_press_hotkey
need "hotkey shows the window" wait_for 30 window_shown

# The program sees an empty autostart folder of its own (a tmpfs over
# /etc/xdg/autostart in its mount namespace): nothing it did unasked may
# have put its entry there.  Its view is read through /proc while it runs.
check "no autostart entry made where the program sees it" \
  test ! -e "/proc/$VLAN_APP_PID/root$AUTOSTART"

# The helper that made the entries takes them back when the program ends;
# killed first, only the program's own ending can remove them.
need "the program's helper killed" vlan_kill_helper
need "right exit code ends the program" vlan_exit_via_dialog
echo "     (left through the $VLAN_EXIT_PATH)"
check "exit status 0" test "$VLAN_APP_RC" -eq 0
check "no static entry left in the host namespace by the program's ending" \
  test -z "$(vlan_host_permanent_rows)"
check "the machine's autostart folder untouched (the program had its own)" \
  test "$(stat -c %Y "$AUTOSTART" 2>/dev/null || echo none)" = \
  "$autostart_before"

trap - EXIT
vlan_down
check "namespaces removed" vlan_gone
summary
