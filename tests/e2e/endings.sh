#!/usr/bin/env bash
# Every way the session or the system ends the guarding program, on a
# virtual LAN: the program must empty the neighbour tables on its way out,
# as the Exit command does, without asking for the exit code.
#
#   endings.sh <Movelinth executable> <neighwatch executable>
#
# One row per ending: how it is brought about, the exit status expected and
# whether the static gateway entry may stay.  SIGKILL cannot be caught; its
# row shows that the checks do see an entry left behind.
# Exit status 77 (skipped) where root or network namespaces are missing.
set -euo pipefail

EXE="${1:?usage: endings.sh MOVELINTH NEIGHWATCH}"
WATCH="${2:?usage: endings.sh MOVELINTH NEIGHWATCH}"
HERE="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source-path=SCRIPTDIR source=../../scripts/lib/vlan.sh
source "$HERE/../../scripts/lib/vlan.sh"

if ! why="$(vlan_can_run)"; then
  echo "SKIP: $why"
  exit 77
fi

#   name                        | how     | status | entry afterwards
CASES=(
  "SIGTERM (logout, shutdown)    |TERM     |0       |none"
  "SIGINT (Ctrl+C)               |INT      |0       |none"
  "SIGHUP (terminal closed)      |HUP      |0       |none"
  "SIGQUIT                       |QUIT     |0       |none"
  "SIGTERM over the exit dialog  |TERM-DLG |0       |none"
  "SIGKILL (cannot be caught)    |KILL     |137     |left"
  "X server killed at start-up    |X        |0       |none"
  "X server killed while guarding|X-LATER  |0       |none"
)

vlan_init endings
failures=0
trap vlan_down EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

vlan_up
vlan_start_watch "$WATCH" || {
  echo "FAIL - neighbour watcher"
  exit 1
}

main_window_made() {
  [[ -n "$(vlan_x xdotool search --name '^Movelinth$' 2>/dev/null)" ]]
}

trim() { sed 's/^ *//; s/ *$//' <<<"$1"; }

# The program's log and the timeline of a failed case.
explain() {
  echo "--- timeline of the case"
  vlan_timeline | awk -v n="CASE     $1" 'index($0, n) { p = 1 } p' || true
  local f
  for f in movelinth xvfb openbox; do
    echo "--- $f output"
    cat "$VLAN_RUN/$f.log" 2>/dev/null || true
  done
}

run_case() {
  local name="$1" how="$2" want_rc="$3" want_entry="$4" main
  # One display for the cases until one kills it, and a table without the
  # previous case's leftovers.
  if [[ -z "${VLAN_XVFB_PID:-}" ]] || ! kill -0 "$VLAN_XVFB_PID" 2>/dev/null; then
    vlan_start_x || return 1
  fi
  ip -n "$VLAN_NS_HOST" neigh del "$VLAN_GW_IP" dev "$VLAN_LAN_IF" 2>/dev/null ||
    true
  vlan_mark "CASE $name"
  vlan_start_guard "$EXE"
  vlan_wait_for 60 vlan_gw_guarded || {
    echo "  the program did not bind the gateway"
    return 1
  }
  case "$how" in
    X | X-LATER)
      # At once, while start-up may still be under way, or once the
      # program's window exists on the server and it only guards.
      if [[ $how == X-LATER ]]; then
        vlan_wait_for 30 main_window_made || {
          echo "  the program made no window"
          return 1
        }
      fi
      vlan_mark "ENDING X server killed"
      kill -KILL "$VLAN_XVFB_PID"
      wait "$VLAN_XVFB_PID" 2>/dev/null || true
      vlan_forget_x
      ;;
    TERM-DLG)
      # The window shown and the exit-code dialog open: nobody will type
      # the code during a shutdown.
      vlan_press_hotkey
      vlan_wait_for 30 vlan_window_shown || {
        echo "  the hotkey did not show the window"
        return 1
      }
      main="$(vlan_main_window)"
      vlan_click_exit "$main"
      vlan_wait_for 30 vlan_dialog_open "$main" || {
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
  vlan_wait_for 30 vlan_app_ended || {
    echo "  the program runs on"
    return 1
  }
  local rc=0
  { wait "$VLAN_APP_PID"; } 2>/dev/null || rc=$?
  vlan_mark "ENDED exit status $rc"
  local ok=0 rows
  if [[ "$rc" != "$want_rc" ]]; then
    echo "  exit status $rc, expected $want_rc"
    ok=1
  fi
  rows="$(vlan_host_permanent_rows)"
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
  IFS='|' read -r name how want_rc want_entry <<<"$row"
  name="$(trim "$name")"
  how="$(trim "$how")"
  want_rc="$(trim "$want_rc")"
  want_entry="$(trim "$want_entry")"
  if run_case "$name" "$how" "$want_rc" "$want_entry"; then
    echo "ok   - $name: exit status $want_rc, static entry $want_entry"
  else
    echo "FAIL - $name"
    explain "$name"
    failures=$((failures + 1))
    vlan_app_running && kill -KILL "$VLAN_APP_PID" 2>/dev/null || true
  fi
done

trap - EXIT
vlan_down
if ! vlan_gone; then
  echo "FAIL - namespaces removed"
  failures=$((failures + 1))
fi
if ((failures)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
