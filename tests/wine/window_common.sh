# shellcheck shell=bash
# Shared by the Wine test scripts that drive the window program as a user
# would (sourced after wine_common.sh and wine_init, on a display with a
# window manager): xdotool clicks and types, mvlprobe.exe (the window
# inspector built beside the program) reads the windows' texts and places.
# The caller sets probe_exe to mvlprobe.exe's path; the probe's output and
# the log of late clicks (clicks.log) go under wine_init's folder.
#
#   probe                       reads every window into PROBE
#   dialog_with ID              the dialog that holds control ID
#   win_field HWND N            field N of the window's W line
#   ctrl_field HWND ID N        field N of its control's C line
#   main_hwnd                   the main window
#   click_ctrl HWND ID          clicks a control (never Search)
#   type_ip HWND ID IP          types an address into an IP control
#   type_edit HWND ID TEXT      replaces an edit control's text
#   main_visible, main_hidden   the main window's state, by a new probe
#   box_open OWNER              a message box of OWNER (sets BOX)
#   password_open OWNER         its exit-code dialog (sets PWD_DLG)
#   cancel_password OWNER       closes that dialog with Cancel
#   expect_box OWNER TEXT ICON  checks and closes a message box
#   hotkey_in XID               Ctrl+Shift+F12 with X window XID active
#   start_notepad               a Notepad to hold the focus (NOTEPAD_PID,
#                               NOTEPAD_XID)
#   wait_exit PID SECONDS       waits for a process to end (sets RC)

# Control ids of the program's dialogs.
# shellcheck disable=SC2034  # each script uses some of them
IDOK=1
IDC_GATEWAY_IP=1001
IDC_GATEWAY_MAC=1004
IDC_PASSWORD=1005
IDC_SAVE=1006
IDC_AUTOSTART=1007
IDC_EXIT=1010
IDC_OK=1028
IDC_SEARCH=1013
IDC_MESSAGE_TEXT=65535  # the text of a message box
IDC_MESSAGE_ICON=1088   # and its icon

# mvlprobe lines, tab-separated:
#   W hwnd visible enabled owner l t r b title
#   C hwnd id visible state l t r b class text
#     (state: a button's check state; for a static 1 when it shows an icon)

PROBE=$WINE_WORK/probe.txt
# shellcheck disable=SC2154  # probe_exe: the sourcing script's
probe() { "$WINE" "$probe_exe" >"$PROBE" 2>/dev/null; }

# The dialog window that holds control $1 ("" when none).
dialog_with() { awk -F'\t' -v id="$1" '$1=="C" && $3==id {print $2; exit}' "$PROBE"; }
# Field $2 of the W line of window $1.
win_field() { awk -F'\t' -v h="$1" -v n="$2" '$1=="W" && $2==h {print $n; exit}' "$PROBE"; }
# Field $3 of control $2 of window $1.
ctrl_field() {
  awk -F'\t' -v h="$1" -v id="$2" -v n="$3" \
    '$1=="C" && $2==h && $3==id {print $n; exit}' "$PROBE"
}
main_hwnd() { dialog_with "$IDC_SAVE"; }

# 0 when window $1 is on the X screen, by a new probe.  Wine maps the X
# window of a window that became visible a moment later, once the window
# manager has placed it; a click before that lands on whatever lies below.
on_screen() {
  probe
  local xid
  xid=$(win_field "$1" 11)
  [[ -n $xid && $xid != 0 ]] &&
    xwininfo -id "$xid" 2>/dev/null | grep -q 'Map State: IsViewable'
}

# Waits for window $1 to be on the screen; each wait is noted in
# logs/clicks.log: a click before it would have been lost.
wait_for_screen() {
  on_screen "$1" && return 0
  echo "window $1 visible but not yet mapped when a click was due" \
    >>"$WINE_WORK/logs/clicks.log"
  wait_for 30 on_screen "$1"
}

# Clicks the middle of control $2 of window $1, once the window is on the
# screen.  The Search button is refused outright.
click_ctrl() {
  local h=$1 id=$2
  [[ $id == "$IDC_SEARCH" ]] && die "refusing to press Search"
  wait_for_screen "$h" || return 1
  local l t r b
  read -r l t r b < <(awk -F'\t' -v h="$h" -v id="$id" \
    '$1=="C" && $2==h && $3==id {print $6, $7, $8, $9; exit}' "$PROBE")
  [[ -n ${b:-} ]] || return 1
  xdotool mousemove $(((l + r) / 2)) $(((t + b) / 2)) click 1
}

# Clicks into the first field of an IP address control at its left edge.
click_ip_first_field() {
  wait_for_screen "$1" || return 1
  local l t r b
  read -r l t r b < <(awk -F'\t' -v h="$1" -v id="$2" \
    '$1=="C" && $2==h && $3==id {print $6, $7, $8, $9; exit}' "$PROBE")
  [[ -n ${b:-} ]] || return 1
  xdotool mousemove $((l + 8)) $(((t + b) / 2)) click 1
}

# Types an address into the blank IP address control $2 of window $1, the
# way Wine's control takes typing: the first octet into the selected first
# field, then the rest with dots, which move on field by field.  A control
# that already shows the address is left alone.
type_ip() {
  local h=$1 id=$2 ip=$3
  [[ $(ctrl_field "$h" "$id" 11) == "$ip" ]] && return 0
  click_ip_first_field "$h" "$id" || return 1
  xdotool key shift+End
  xdotool type --delay 40 "${ip%%.*}"
  xdotool key shift+End
  xdotool type --delay 40 "${ip#*.}"
}

# Replaces the text of the edit control $2 of window $1.
type_edit() {
  click_ctrl "$1" "$2" || return 1
  xdotool key ctrl+a BackSpace
  [[ -n $3 ]] && xdotool type --delay 40 "$3"
  return 0
}

main_visible() {
  probe
  local h
  h=$(main_hwnd)
  [[ -n $h && $(win_field "$h" 3) == 1 ]]
}
main_hidden() {
  probe
  local h
  h=$(main_hwnd)
  [[ -n $h && $(win_field "$h" 3) == 0 ]]
}

# The message box owned by window $1: sets BOX to its handle.
box_open() {
  probe
  BOX=$(awk -F'\t' -v o="$1" '
    $1=="W" && $5==o && $3==1 {w[$2]=1}
    $1=="C" && ($2 in w) && $3==65535 {print $2; exit}' "$PROBE")
  [[ -n $BOX ]]
}
box_gone() { ! box_open "$1"; }

# The exit-code dialog owned by window $1: sets PWD_DLG.
password_open() {
  probe
  PWD_DLG=$(awk -F'\t' -v o="$1" -v id="$IDC_PASSWORD" '
    $1=="W" && $5==o && $3==1 {w[$2]=1}
    $1=="C" && ($2 in w) && $3==id {print $2; exit}' "$PROBE")
  [[ -n $PWD_DLG ]]
}
password_closed() { ! password_open "$1"; }

# Closes the exit-code dialog of window $1 with Cancel, and waits until it
# is gone: the next Exit must not find it still open.
cancel_password() {
  click_ctrl "$PWD_DLG" 2
  wait_for 30 password_closed "$1" ||
    { echo "  Cancel did not close the exit-code dialog"; return 1; }
}

# Expects a message box owned by $1 with text $2 (escaped as mvlprobe
# prints it) and caption "Movelinth", with the warning icon when $3 is
# "warning" and no icon when it is "plain"; then closes it with its OK
# button.
expect_box() {
  local owner=$1 text=$2 icon=$3 got caption shown ok=0
  if ! wait_for 30 box_open "$owner"; then
    echo "  no message box appeared (expected \"$text\")"
    return 1
  fi
  got=$(ctrl_field "$BOX" "$IDC_MESSAGE_TEXT" 11)
  caption=$(win_field "$BOX" 10)
  shown=$(ctrl_field "$BOX" "$IDC_MESSAGE_ICON" 5)
  click_ctrl "$BOX" "$IDOK" || click_ctrl "$BOX" 2
  if ! wait_for 30 box_gone "$owner"; then
    echo "  the message box did not close"
    ok=1
  fi
  if [[ $got != "$text" || $caption != Movelinth ]]; then
    echo "  message box \"$caption\" says \"$got\", expected \"$text\""
    ok=1
  fi
  if [[ ($icon == warning && $shown != 1) || ($icon == plain && $shown == 1) ]]; then
    echo "  message box \"$got\": expected icon: $icon"
    ok=1
  fi
  return $ok
}

# Waits up to $2 seconds for process $1 to end; sets RC to its exit code.
process_gone() { ! kill -0 "$1" 2>/dev/null; }
wait_exit() {
  local pid=$1
  if ! wait_for "$2" process_gone "$pid"; then
    RC=timeout
    return 1
  fi
  wait "$pid"
  RC=$?
}

# Presses Ctrl+Shift+F12 with X window $1 active.  Wine delivers a
# registered hotkey only while one of its own windows has the keyboard
# focus, while Windows takes it from any program.
hotkey_in() {
  xdotool windowactivate --sync "$1" 2>/dev/null
  xdotool key ctrl+shift+F12
}

# 0 when a Notepad window is on the screen; sets NOTEPAD_XID to it.
notepad_up() {
  NOTEPAD_XID=$(xdotool search --onlyvisible --name 'Notepad' | head -n1)
  [[ -n $NOTEPAD_XID ]]
}

# Starts a Notepad of the prefix to hold the keyboard focus for hotkey_in
# while the program's window is hidden; adds it to app_pids, sets
# NOTEPAD_PID, and NOTEPAD_XID once its window is up.
# shellcheck disable=SC2154  # work: the sourcing script's folder
start_notepad() {
  "$WINE" notepad >>"$work/logs/notepad.log" 2>&1 &
  NOTEPAD_PID=$!
  app_pids+=("$NOTEPAD_PID")
  NOTEPAD_XID=
  wait_for 60 notepad_up || { echo "  Notepad did not start"; return 1; }
}
