#!/usr/bin/env bash
# Every way the guarding program ends, on a virtual LAN: the Exit command
# and every ending the session or the system imposes.  On its way out the
# program deletes the static gateway entries it made, without asking for the
# exit code where nobody can answer, and nothing else: permanent entries of
# other addresses, which an administrator or other software made on the
# LAN adapter and on an interface without an address, stay.
#
#   endings.sh <Movelinth executable> <neighwatch executable>
#
# One row per ending: how it is brought about, the exit status expected,
# whether the static gateway entry may stay, and whether the helper that
# made the entry is killed first.  That helper takes its entries back when
# the program's end reaches it, so with it alive an ending that deleted
# nothing would pass: killed, only the program's own ending can remove the
# entry.  SIGKILL cannot be caught: there the helper is kept, and its
# taking back is what removes the entry.
# Exit status 77 (skipped) where root or network namespaces are missing.
set -euo pipefail

EXE="${1:?usage: endings.sh MOVELINTH NEIGHWATCH}"
WATCH="${2:?usage: endings.sh MOVELINTH NEIGHWATCH}"
LIB="$(cd "$(dirname "$0")/../../scripts/lib" && pwd)"
# shellcheck source=scripts/lib/program.sh
source "$LIB/program.sh"
# shellcheck source=scripts/lib/check.sh
source "$LIB/check.sh"

why="$(vlan_can_run)" || skip "$why"

#   name                        | how     | status | entry afterwards | helper
CASES=(
  "Exit with the code accepted   |EXIT     |0       |none     |killed"
  "SIGTERM (logout, shutdown)    |TERM     |0       |none     |killed"
  "SIGINT (Ctrl+C)               |INT      |0       |none     |killed"
  "SIGHUP (terminal closed)      |HUP      |0       |none     |killed"
  "SIGHUP ignored from the start (nohup), then Exit|HUP-NOHUP|0|none  |killed"
  "SIGQUIT                       |QUIT     |0       |none     |killed"
  "SIGTERM over the exit dialog  |TERM-DLG |0       |none     |killed"
  "SIGKILL (cannot be caught)    |KILL     |137     |none     |kept"
  "X server killed at start-up    |X        |0       |none     |killed"
  "X server killed while guarding|X-LATER  |0       |none     |killed"
)

vlan_init endings
at_exit vlan_down

vlan_up
# An interface without an address beside the LAN adapter: no active adapter,
# yet its neighbour table is the host's too.
ip -n "$VLAN_NS_HOST" link add spare0 type veth peer name spare1
ip -n "$VLAN_NS_HOST" link set spare0 up
ip -n "$VLAN_NS_HOST" link set spare1 up
OTHERS=(
  "10.77.0.50 dev $VLAN_LAN_IF lladdr 02:50:00:00:00:50"
  "10.77.9.9 dev spare0 lladdr 02:09:00:00:00:09"
)
vlan_start_watch "$WATCH" || abort "neighbour watcher"

no_static_entry() { [[ -z "$(gw_permanent_rows)" ]]; }

# Puts the permanent entries of other addresses (back) in place.
others_set() {
  local o words
  for o in "${OTHERS[@]}"; do
    read -r -a words <<<"$o"
    ip -n "$VLAN_NS_HOST" neigh replace "${words[@]}" nud permanent
  done
}

# Prints each permanent entry of another address that is gone.
others_missing() {
  local o to dev
  for o in "${OTHERS[@]}"; do
    read -r to _ dev _ <<<"$o"
    ip -n "$VLAN_NS_HOST" -4 neigh show to "$to" dev "$dev" nud permanent |
      grep -q . || echo "$o"
  done
}

# The program's static entries: permanent rows of the gateway's address.
gw_permanent_rows() {
  ip -n "$VLAN_NS_HOST" -4 neigh show to "$VLAN_GW_IP" nud permanent
}

# The program's log and the timeline of a failed case.
explain_case() {
  echo "--- timeline of the case"
  vlan_timeline | awk -v n="CASE     $1" 'index($0, n) { p = 1 } p' || true
  local f
  for f in movelinth xvfb openbox; do
    echo "--- $f output"
    cat "$VLAN_RUN/$f.log" 2>/dev/null || true
  done
}

run_case() {
  local name="$1" how="$2" want_rc="$3" want_entry="$4" helper="$5" main
  # One display for the cases until one kills it, and a table without the
  # previous case's leftovers.
  if [[ -z "${VLAN_XVFB_PID:-}" ]] || ! kill -0 "$VLAN_XVFB_PID" 2>/dev/null; then
    vlan_start_x || return 1
  fi
  ip -n "$VLAN_NS_HOST" neigh del "$VLAN_GW_IP" dev "$VLAN_LAN_IF" 2>/dev/null ||
    true
  others_set
  vlan_mark "CASE $name"
  local ignored=""
  [[ $how == HUP-NOHUP ]] && ignored=HUP
  VLAN_APP_IGNORED_SIGNAL=$ignored vlan_start_guard "$EXE"
  wait_for 60 vlan_gw_guarded || {
    echo "  the program did not bind the gateway"
    return 1
  }
  # Guarding as the user is left with it, the window hidden again after its
  # first paint; the X server killed at start-up is about the moment before.
  if [[ $how != X ]]; then
    wait_for 30 window_settled_hidden || {
      echo "  the window did not end up hidden after start-up"
      return 1
    }
  fi
  if [[ $helper == killed ]]; then
    vlan_kill_helper || {
      echo "  the program's helper could not be killed"
      return 1
    }
  fi
  local rc=0 waited=0
  case "$how" in
    EXIT)
      vlan_exit_via_dialog || {
        echo "  the program did not end through its exit-code dialog"
        return 1
      }
      rc="$VLAN_APP_RC"
      waited=1
      ;;
    HUP-NOHUP)
      # A signal ignored when the program started stays ignored: the
      # program is still there to be left through its dialog.
      vlan_mark "ENDING SIGHUP, ignored"
      kill -HUP "$VLAN_APP_PID"
      vlan_exit_via_dialog || {
        echo "  the program did not end through its exit-code dialog after" \
          "the ignored SIGHUP"
        return 1
      }
      rc="$VLAN_APP_RC"
      waited=1
      ;;
    X | X-LATER)
      # At once, while start-up may still be under way, or once the
      # program only guards (its window made and hidden, above).
      vlan_mark "ENDING X server killed"
      kill -KILL "$VLAN_XVFB_PID"
      wait "$VLAN_XVFB_PID" 2>/dev/null || true
      vlan_forget_x
      ;;
    TERM-DLG)
      # The window shown and the exit-code dialog open: nobody will type
      # the code during a shutdown.
      vlan_press_hotkey
      wait_for 30 window_shown || {
        echo "  the hotkey did not show the window"
        return 1
      }
      main="$(main_window)"
      vlan_click_exit "$main"
      wait_for 30 vlan_dialog_open "$main" || {
        echo "  no exit-code dialog"
        return 1
      }
      vlan_mark "ENDING SIGTERM"
      kill -TERM "$VLAN_APP_PID"
      ;;
    *)
      vlan_mark "ENDING SIG$how"
      kill -"$how" "$VLAN_APP_PID"
      ;;
  esac
  wait_for 30 vlan_app_ended || {
    echo "  the program runs on"
    return 1
  }
  if ((!waited)); then
    { wait "$VLAN_APP_PID"; } 2>/dev/null || rc=$?
  fi
  vlan_mark "ENDED exit status $rc"
  local ok=0 rows missing
  if [[ "$rc" != "$want_rc" ]]; then
    echo "  exit status $rc, expected $want_rc"
    ok=1
  fi
  missing="$(others_missing)"
  if [[ -n $missing ]]; then
    echo "  permanent entries of other addresses lost: $missing"
    ok=1
  fi
  # The helper may still be taking its entries back when the program is
  # gone; an entry that stays stays for good, so the wait only bounds a
  # failing case.
  if [[ $want_entry == none ]]; then
    wait_for 10 no_static_entry || true
  fi
  rows="$(gw_permanent_rows)"
  if [[ $want_entry == none && -n $rows ]]; then
    echo "  static entries left: $rows"
    ok=1
  elif [[ $want_entry == left && -z $rows ]]; then
    echo "  no static entry left, yet nothing could have removed it"
    ok=1
  fi
  return $ok
}

for row in "${CASES[@]}"; do
  row_fields "$row" name how want_rc want_entry helper
  if run_case "$name" "$how" "$want_rc" "$want_entry" "$helper"; then
    ok "$name (helper $helper): exit status $want_rc, static entry $want_entry, other addresses' entries kept"
  else
    fail "$name"
    explain_case "$name"
    kill -KILL "${VLAN_APP_PID:-}" 2>/dev/null || true
  fi
done

trap - EXIT
vlan_down
check "namespaces removed" vlan_gone
summary
