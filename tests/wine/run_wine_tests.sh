#!/usr/bin/env bash
# Runs the 64-bit Windows program under Wine on a private X display and
# drives it as a user would: xdotool clicks and types, mvlprobe.exe (the
# window inspector built beside it) reads the windows' texts and places.
#
#   tests/wine/run_wine_tests.sh [build-win64 | build-win64/Movelinth.exe]
#
# Needs Xvfb, openbox, xdotool, ImageMagick's import, wine64 and iproute2.
# Everything runs in a fresh Wine prefix under <build>/wine-tests/, which
# also receives the logs and the screenshots (screenshots/*.png).
#
# The program is never asked to search for the gateway of the machine's own
# network: that would delete the rows of the host's gateway and send a probe
# datagram.  The click helper refuses the Search button, and every cfg.ini
# written here points the probe at the loopback address anyway.  The one
# Search here runs in a network namespace of the test's own, with a prefix
# and wineserver of its own.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/wine/wine_common.sh
source "$here/wine_common.sh"
build=$(wine_build_dir "${1:-}") || exit 2
exe=$build/Movelinth.exe
probe_exe=$build/tests/mvlprobe.exe
work=$build/wine-tests
shots=$work/screenshots
wine_init "$work"

# The gateway of every binding here: a loopback address, so that nothing
# could ever reach a real host, whatever the neighbour table did with it.
GW_IP=127.0.0.2
RUN_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'

# Wine makes a file's security up from its Unix owner and mode: the owner
# is the user running Wine (or an unknown account), never Administrators,
# SYSTEM or TrustedInstaller, and Wine keeps no descriptor it is given.  So
# under Wine every copy of the program lies where others than
# administrators could change it: every start here writes no Run value and
# no task and says so at start-up.  What the check decides for the
# descriptors of real Windows folders, protection_tests.exe shows.
MSG_PLACE="Start with Windows needs Movelinth in a folder that only administrators can change, such as Program Files. This copy does not start with Windows."

for f in "$exe" "$probe_exe"; do
  [[ -f $f ]] || { echo "run_wine_tests: $f missing (scripts/build-windows.sh)"; exit 2; }
done

rm -rf "$work"
mkdir -p "$work/logs" "$shots"

app_pids=()
server_started=

ns_name=
ns_wineserver=
cleanup() {
  local pid
  for pid in "${app_pids[@]}"; do kill "$pid" 2>/dev/null; done
  [[ -n $ns_wineserver ]] &&
    WINESERVER=$ns_wineserver WINEPREFIX=$work/prefix-netns stop_wineserver
  [[ -n $ns_name ]] && ip netns del "$ns_name" 2>/dev/null
  [[ -n $server_started ]] && stop_wineserver
  stop_display
  wait 2>/dev/null
}
at_exit cleanup

# --- the display, the window manager and the Wine prefix -------------------

# Room for the main window at 200 % (about 700 x 740 pixels).
WINE_SCREEN=1600x1200x24
start_display
start_wm

# One wineserver for the whole run; the prefix is made by its first client.
mkdir -p "$WINEPREFIX"
"$WINESERVER" -p >"$work/logs/wineserver.log" 2>&1 || die "wineserver failed"
server_started=1
"$WINE" wineboot -i >"$work/logs/wineboot.log" 2>&1 || die "wineboot failed"
# Chinese glyphs for the dialog font, as a Windows with East Asian fonts
# has them: Wine's Tahoma, which stands for "MS Shell Dlg", has none.
"$WINE" reg add \
  'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
  /v Tahoma /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f \
  >>"$work/logs/wineboot.log" 2>&1 || die "font link failed"

# --- reading the windows ----------------------------------------------------

# shellcheck source=tests/wine/window_common.sh
source "$here/window_common.sh"

# Saves a picture of window $1 with a margin as screenshots/$2.png, once the
# window has been painted (a window not painted yet is black under Xvfb).
screenshot() {
  local h=$1 file=$shots/$2.png l t r b
  read -r l t r b < <(awk -F'\t' -v h="$h" \
    '$1=="W" && $2==h {print $6, $7, $8, $9; exit}' "$PROBE")
  l=$((l > 30 ? l - 30 : 0))
  t=$((t > 30 ? t - 30 : 0))
  painted() {
    import -window root -crop "$((r - l + 30))x$((b - t + 30))+$l+$t" +repage \
      "$file" 2>>"$work/logs/import.log" || return 1
    [[ $(convert "$file" -format '%[fx:mean>0.3]' info: 2>/dev/null) == 1 ]]
  }
  wait_for 30 painted || echo "  (screenshot $2.png shows an unpainted window)"
}

# --- the program -------------------------------------------------------------

# Starts Movelinth.exe from directory $1; sets APP to its process id, which
# is the program's own (the subshell becomes it), so that wait gives its
# exit code.
start_app() {
  local dir=$1
  (cd "$dir" && exec "$WINE" Movelinth.exe) \
    >>"$work/logs/$(basename "$dir").log" 2>&1 &
  APP=$!
  app_pids+=("$APP")
}

# Ends every program this script started that still runs, so that a failed
# case leaves no instance behind to hold the single-instance mutex.
reap_apps() {
  local pid
  for pid in "${app_pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null
      wait_exit "$pid" 30
    fi
  done
  app_pids=()
}

# Says what became of the program $1 started from directory $2 whose window
# did not appear: still running (and which windows there are), or ended with
# which code, and its output.
explain_app() {
  local pid=$1 dir=$2 rc
  if kill -0 "$pid" 2>/dev/null; then
    echo "  the program still runs; the windows:"
    probe
    grep '^W' "$PROBE" | indent
  else
    rc=0
    wait "$pid" 2>/dev/null || rc=$?
    echo "  the program ended with code $rc"
  fi
  echo "  its output:"
  indent <"$work/logs/$(basename "$dir").log" | tail -n 20
}

new_dir() {
  local dir=$work/$1
  mkdir -p "$dir"
  cp "$exe" "$dir/"
  echo "$dir"
}

# The start-up message of a copy that may not be registered, in front of
# the not yet shown main window: checked and closed.
past_place_box() {
  main_exists() { probe; [[ -n $(main_hwnd) ]]; }
  wait_for 60 main_exists || { echo "  no main window"; return 1; }
  expect_box "$(main_hwnd)" "$MSG_PLACE" warning
}

# Writes cfg.ini in directory $1 from the lines that follow, with the probe
# pointed at the loopback address.
write_cfg() {
  local dir=$1
  shift
  printf '%s\r\n' "$@" "[Settings]" "ProbeHost=127.0.0.1" >"$dir/cfg.ini"
}

# Wine implements none of the neighbour-table writes: its CreateIpNetEntry,
# DeleteIpNetEntry and FlushIpNetTable change nothing on the host.  The runs
# below must leave the host's permanent entries as they were and create
# none for the test gateway.
neigh_before=$(ip -4 neigh show nud permanent 2>/dev/null)
no_kernel_effect() {
  [[ $(ip -4 neigh show nud permanent 2>/dev/null) == "$neigh_before" ]] &&
    [[ -z $(ip -4 neigh show to "$GW_IP" 2>/dev/null) ]]
}

# Exits the program whose main window is $1 through the exit-code dialog
# with code $2; the process ($3) must end with exit code 0.
exit_with_code() {
  local main=$1 code=$2 pid=$3
  probe
  click_ctrl "$main" "$IDC_EXIT" || { echo "  no Exit button"; return 1; }
  wait_for 30 password_open "$main" || { echo "  no exit-code dialog"; return 1; }
  type_edit "$PWD_DLG" "$IDC_PASSWORD" "$code"
  click_ctrl "$PWD_DLG" "$IDOK"
  wait_exit "$pid" 30
  if [[ $RC != 0 ]]; then
    echo "  the program ended with \"$RC\", expected 0"
    return 1
  fi
}

# --- first start, the running instance and its commands ------------------------

dir1=$(new_dir first)
start_app "$dir1"
app1=$APP

case_first_start() {
  past_place_box || return 1
  wait_for 60 main_visible || { echo "  the window did not appear"; return 1; }
  local main ok=0
  main=$(main_hwnd)
  screenshot "$main" main-en
  if [[ ! -f $dir1/cfg.ini || -s $dir1/cfg.ini ]]; then
    echo "  no empty cfg.ini beside the executable"
    ok=1
  fi
  local got
  got=$("$WINE" reg query "$RUN_KEY" /v Movelinth 2>/dev/null | tr -d '\r' |
    awk '$1=="Movelinth" && $2=="REG_SZ" {sub(/^[^"]*/, ""); print; exit}')
  if [[ -n $got ]]; then
    echo "  Run value '$got' written for a copy others could change"
    ok=1
  fi
  if [[ $(ctrl_field "$main" "$IDC_AUTOSTART" 5) != 0 ]]; then
    echo "  'Start with Windows' is ticked"
    ok=1
  fi
  return $ok
}
case_first_start
result $? "first start: where to install said, window shown, empty cfg.ini created, no Run value"

case_second_instance() {
  local dir
  dir=$(new_dir second)
  cp "$dir1/cfg.ini" "$dir/cfg.ini"
  start_app "$dir"
  wait_exit "$APP" 30
  if [[ $RC != 0 ]]; then
    echo "  second start ended with '$RC', expected 0"
    return 1
  fi
  kill -0 "$app1" 2>/dev/null || { echo "  the first instance is gone"; return 1; }
  main_visible || { echo "  the first instance's window is gone"; return 1; }
}
case_second_instance
result $? "a second start ends at once with exit code 0"

# From here on the first instance's cfg.ini also points the probe at the
# loopback address.
printf '[Settings]\r\nProbeHost=127.0.0.1\r\n' >"$dir1/cfg.ini"

# Save with an invalid gateway address: the message, and nothing stored.
#   IPv4 text | MAC text | message
invalid_saves=(
  "|02-6c-3a-00-1b-2f|Illegal IP address.\\n(Example: 192.168.0.1)"
  "$GW_IP|02-6C-3B-00-1B-2F|Illegal MAC address.\\n(Format: 02-6C-3A-XX-XX-XX)"
)
case_invalid_save() {
  local ip=$1 mac=$2 text=$3 main
  probe
  main=$(main_hwnd)
  [[ -n $main ]] || { echo "  no main window"; return 1; }
  cp "$dir1/cfg.ini" "$work/cfg.before"
  [[ -n $ip ]] && type_ip "$main" "$IDC_GATEWAY_IP" "$ip"
  type_edit "$main" "$IDC_GATEWAY_MAC" "$mac"
  probe
  click_ctrl "$main" "$IDC_SAVE"
  expect_box "$main" "$text" warning || return 1
  if ! cmp -s "$work/cfg.before" "$dir1/cfg.ini"; then
    echo "  cfg.ini changed"
    return 1
  fi
}
for row in "${invalid_saves[@]}"; do
  IFS='|' read -r ip mac text <<<"$row"
  case_invalid_save "$ip" "$mac" "$text"
  result $? "Save with IP '${ip:-(blank)}' and MAC '$mac' shows its message and stores nothing"
done

case_valid_save() {
  local main
  probe
  main=$(main_hwnd)
  type_ip "$main" "$IDC_GATEWAY_IP" "$GW_IP"
  type_edit "$main" "$IDC_GATEWAY_MAC" "02-6c-3a-00-1b-2f"
  probe
  click_ctrl "$main" "$IDC_SAVE"
  expect_box "$main" "Saved successfully!" plain || return 1
  local ini
  ini=$(tr -d '\r' <"$dir1/cfg.ini")
  if ! grep -qx "IP=$GW_IP" <<<"$ini" || ! grep -qx "MAC=02-6c-3a-00-1b-2f" <<<"$ini" ||
    ! grep -qx "\[Data\]" <<<"$ini"; then
    echo "  cfg.ini holds:"
    indent <<<"$ini"
    return 1
  fi
}
case_valid_save
result $? "a valid Save writes the binding to cfg.ini"

case_about_box() {
  local main about=
  probe
  main=$(main_hwnd)
  about_open() {
    probe
    about=$(awk -F'\t' -v o="$main" \
      '$1=="W" && $5==o && $3==1 && $10=="About Movelinth" {print $2; exit}' "$PROBE")
    [[ -n $about ]]
  }
  about_gone() { ! about_open; }
  "$WINE" "$probe_exe" syscommand "$main" 16 || { echo "  cannot post the command"; return 1; }
  wait_for 30 about_open || { echo "  no About box"; return 1; }
  if [[ $(win_field "$main" 4) != 0 ]]; then
    echo "  the main window stays enabled under the About box"
    return 1
  fi
  click_ctrl "$about" "$IDOK"
  wait_for 30 about_gone || { echo "  OK did not close the About box"; return 1; }
  [[ $(win_field "$main" 4) == 1 ]] || { echo "  the main window stays disabled"; return 1; }
}
case_about_box
result $? "the system menu's About command opens the About box over the disabled main window"

case_exit_code() {
  local main
  probe
  main=$(main_hwnd)
  # Closing the window (Alt+F4, which the window manager turns into a close
  # request) asks for the exit code as Exit does.  A wrong code is refused
  # and the program runs on...
  local main_xid
  main_xid=$(xdotool search --onlyvisible --name '^Movelinth$' | head -n1)
  xdotool windowactivate --sync "$main_xid" 2>/dev/null
  xdotool key alt+F4
  wait_for 30 password_open "$main" || { echo "  Alt+F4 opened no exit-code dialog"; return 1; }
  type_edit "$PWD_DLG" "$IDC_PASSWORD" "1b2f"
  click_ctrl "$PWD_DLG" "$IDOK"
  expect_box "$PWD_DLG" "Invalid password!" warning || return 1
  kill -0 "$app1" 2>/dev/null || { echo "  ended on a wrong code"; return 1; }
  # ...then Cancel, and the right code: the last four digits of the saved
  # MAC text backwards.
  probe
  cancel_password "$main" || return 1
  exit_with_code "$main" "f2b1" "$app1" || return 1
  no_kernel_effect || { echo "  the host's neighbour table changed"; return 1; }
}
case_exit_code
result $? "Alt+F4 asks for the exit code; a wrong code is refused, the right one ends the process with code 0"
reap_apps

# --- Chinese ---------------------------------------------------------------------

case_chinese() {
  local dir main ok=0
  dir=$(new_dir chinese)
  write_cfg "$dir" "[Data]" "Language=1"
  start_app "$dir"
  local app=$APP
  past_place_box || return 1
  wait_for 60 main_visible || { echo "  the window did not appear"; return 1; }
  main=$(main_hwnd)
  screenshot "$main" main-zh
  local save
  save=$(ctrl_field "$main" "$IDC_SAVE" 11)
  [[ $save == "保存" ]] || { echo "  Save reads '$save'"; ok=1; }
  # No MAC saved: the default exit code.  The dialog speaks Chinese too.
  click_ctrl "$main" "$IDC_EXIT"
  wait_for 30 password_open "$main" || { echo "  no exit-code dialog"; return 1; }
  screenshot "$PWD_DLG" password-zh
  local label
  label=$(ctrl_field "$PWD_DLG" 1014 11)
  [[ $label == "密码:" ]] || { echo "  the password label reads '$label'"; ok=1; }
  probe
  cancel_password "$main" || return 1
  exit_with_code "$main" "7095" "$app" || return 1
  return $ok
}
case_chinese
result $? "Language=1: Chinese texts in the main window and the exit-code dialog"
reap_apps

# --- a folder named in Chinese characters -----------------------------------------
# Wine's ANSI code page here is 1252, as on a Western Windows: no path in it
# can name this folder.  The program finds its cfg.ini there, reads the
# binding and writes Save's.
case_chinese_folder() {
  local dir main app ini
  dir=$(new_dir "工具 网关")
  write_cfg "$dir" "[Data]" "IP=$GW_IP"
  start_app "$dir"
  app=$APP
  past_place_box || { explain_app "$app" "$dir"; return 1; }
  wait_for 60 main_visible || { echo "  the window did not appear"; return 1; }
  main=$(main_hwnd)
  local ip
  ip=$(ctrl_field "$main" "$IDC_GATEWAY_IP" 11)
  [[ $ip == "$GW_IP" ]] || { echo "  the gateway field shows '$ip': cfg.ini not read"; return 1; }
  type_edit "$main" "$IDC_GATEWAY_MAC" "02-6c-3a-00-1b-2f"
  probe
  click_ctrl "$main" "$IDC_SAVE"
  expect_box "$main" "Saved successfully!" plain || return 1
  ini=$(tr -d '\r' <"$dir/cfg.ini")
  if ! grep -qx "IP=$GW_IP" <<<"$ini" || ! grep -qx "MAC=02-6c-3a-00-1b-2f" <<<"$ini"; then
    echo "  cfg.ini holds:"
    sed 's/^/    /' "$dir/cfg.ini"
    return 1
  fi
  exit_with_code "$main" "f2b1" "$app" || return 1
}
case_chinese_folder
result $? "in a folder named in Chinese characters: cfg.ini found, binding read, Save written"
reap_apps

# The settings' system services themselves, from such a folder: the
# executable's path, the profile calls, the Run value and Task Manager's
# opt-out beside it (over this prefix's registry).
case_system_services() {
  local dir=$work/系统服务
  mkdir -p "$dir"
  cp "$build/tests/system_tests.exe" "$dir/"
  (cd "$dir" && timeout 300 "$WINE" system_tests.exe) >"$work/logs/system.log" 2>&1 ||
    { grep -v '^PASS' "$work/logs/system.log" | sed 's/^/  /'; return 1; }
}
case_system_services
result $? "system services: the path, cfg.ini and the Run value in UTF-8; the start-up list's opt-out read and taken back"

# --- Task Manager's start-up list ----------------------------------------------------
# Unticking the program in Task Manager leaves the Run value and marks it
# disabled in the start-up list: the box shows it unticked.  The value is
# the 64-bit build's list (Run); the 32-bit build's Run value, in the
# 32-bit view of the registry on 64-bit Windows, has Run32.
APPROVED_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run'
case_startup_list() {
  local dir main app expected row flags ticked
  dir=$(new_dir startup-list)
  write_cfg "$dir" "[Data]"
  expected="\"$("$WINE" winepath -w "$dir/Movelinth.exe" 2>/dev/null | tr -d '\r')\""
  "$WINE" reg add "$RUN_KEY" /v Movelinth /t REG_SZ /d "$expected" /f >/dev/null 2>&1 ||
    { echo "  cannot set the Run value"; return 1; }
  # first byte of the list's value | the box
  for row in "03|0" "07|0" "02|1" "06|1"; do
    IFS='|' read -r flags ticked <<<"$row"
    "$WINE" reg add "$APPROVED_KEY" /v Movelinth /t REG_BINARY \
      /d "${flags}0000000010d44d8dc83bd901" /f >/dev/null 2>&1 ||
      { echo "  cannot set the start-up list"; return 1; }
    start_app "$dir"
    app=$APP
    # Disabled, the entry counts as missing: this copy may not renew it,
    # and says where to install.
    if [[ $ticked == 0 ]]; then past_place_box || return 1; fi
    wait_for 60 main_visible || { echo "  the window did not appear"; return 1; }
    main=$(main_hwnd)
    if [[ $(ctrl_field "$main" "$IDC_AUTOSTART" 5) != "$ticked" ]]; then
      echo "  list value $flags: the box reads $(ctrl_field "$main" "$IDC_AUTOSTART" 5), expected $ticked"
      return 1
    fi
    exit_with_code "$main" "7095" "$app" || return 1
    # A copy others could change never takes back the choice.
    "$WINE" reg query "$APPROVED_KEY" /v Movelinth 2>/dev/null | tr -d '\r' |
      grep -qi "REG_BINARY *${flags}0000" ||
      { echo "  the start-up list's value $flags was changed"; return 1; }
  done
  "$WINE" reg delete "$APPROVED_KEY" /v Movelinth /f >/dev/null 2>&1
  "$WINE" reg delete "$RUN_KEY" /v Movelinth /f >/dev/null 2>&1
  return 0
}
case_startup_list
result $? "unticked in Task Manager's start-up list, the Run value leaves the box unticked"
reap_apps

# --- a stored binding: hidden start and the hotkey ---------------------------------

case_hidden_start_and_hotkey() {
  local dir main
  dir=$(new_dir binding)
  write_cfg "$dir" "[Data]" "IP=$GW_IP" "MAC=02-6C-3A-00-1B-2F"
  start_app "$dir"
  local app=$APP
  past_place_box || return 1
  # The window shows for a moment and hides itself.
  wait_for 60 main_hidden || { echo "  the window did not start hidden"; return 1; }
  main=$(main_hwnd)

  # Wine delivers a registered hotkey only while one of its own windows has
  # the keyboard focus, while Windows takes it from any program.  With the
  # program hidden, a Notepad of the same prefix holds the focus instead.
  start_notepad || return 1
  local notepad=$NOTEPAD_PID notepad_xid=$NOTEPAD_XID
  hotkey_in "$notepad_xid"
  wait_for 30 main_visible || { echo "  the hotkey did not show the window"; return 1; }
  local ip mac
  ip=$(ctrl_field "$main" "$IDC_GATEWAY_IP" 11)
  mac=$(ctrl_field "$main" "$IDC_GATEWAY_MAC" 11)
  if [[ $ip != "$GW_IP" || $mac != "02-6C-3A-00-1B-2F" ]]; then
    echo "  the gateway fields show '$ip' '$mac'"
    return 1
  fi
  # With the program's own window focused the hotkey hides it again...
  local main_xid
  main_xid=$(xdotool search --onlyvisible --name '^Movelinth$' | head -n1)
  hotkey_in "$main_xid"
  wait_for 30 main_hidden || { echo "  the hotkey did not hide the window"; return 1; }
  # ...and shows it once more, to leave with the code of the upper-case MAC.
  hotkey_in "$notepad_xid"
  wait_for 30 main_visible || { echo "  the hotkey did not show the window again"; return 1; }
  kill "$notepad" 2>/dev/null
  wait "$notepad" 2>/dev/null
  exit_with_code "$main" "F2B1" "$app" || return 1
  no_kernel_effect || { echo "  the host's neighbour table changed"; return 1; }
}
case_hidden_start_and_hotkey
result $? "a valid stored binding starts hidden; Ctrl+Shift+F12 shows and hides the window"
reap_apps

# --- the session ends ------------------------------------------------------------

# At logoff and shutdown the system sends WM_QUERYENDSESSION and then
# WM_ENDSESSION to every top-level window, the hidden ones too.  A shutdown
# that is called off (wParam 0) changes nothing; one that goes ahead deletes
# the program's own static entries without asking for the exit code and
# ends the process with code 0.  Wine's table writes change nothing on the
# host but name every call in its iphlpapi channel: no table is flushed, and
# since Wine's CreateIpNetEntry made no entry, there is no row of the
# gateway's address to delete either.
case_end_session() {
  local dir log main answer ending
  dir=$(new_dir session)
  log=$work/logs/session.log
  write_cfg "$dir" "[Data]" "IP=$GW_IP" "MAC=02-6C-3A-00-1B-2F"
  WINEDEBUG=-all,fixme+iphlpapi,fixme+advapi,+eventlog start_app "$dir"
  local app=$APP
  past_place_box || return 1
  wait_for 60 main_hidden || { echo "  the program did not start guarding"; return 1; }
  main=$(main_hwnd)
  # Wine's own neighbour table never gets the entry, so a tick finds it
  # missing and records that; the ending is recorded after it.
  wait_for 30 grep -q 'ReportEventW.*0x000003ea' "$log" ||
    { echo "  no record of the missing entry"; return 1; }
  calls() { grep -c "$1" "$log" || true; }
  for ending in 0 1; do
    answer=$("$WINE" "$probe_exe" endsession "$main" "$ending" 2>/dev/null | tr -d '\r')
    [[ $answer == 1 ]] || { echo "  WM_QUERYENDSESSION answered '$answer'"; return 1; }
    if ((ending == 0)); then
      kill -0 "$app" 2>/dev/null || { echo "  ended although the shutdown was called off"; return 1; }
    else
      wait_exit "$app" 30
      [[ $RC == 0 ]] || { echo "  the program ended with \"$RC\", expected 0"; return 1; }
    fi
    [[ $(calls FlushIpNetTable) == 0 ]] || { echo "  a neighbour table was flushed"; return 1; }
    [[ $(calls DeleteIpNetEntry) == 0 ]] || { echo "  deleted rows of no entry of its own"; return 1; }
  done
  # The guard did run: its ticks keep asking Wine for the entry it lacks.
  (($(calls CreateIpNetEntry) > 0)) || { echo "  the trace shows no call at all"; return 1; }
  no_kernel_effect || { echo "  the host's neighbour table changed"; return 1; }
  check_event_records "$log" || return 1
}

# The program's ReportEventW calls, read from Wine's trace of them (Wine
# keeps no event log of its own: it names each call with its type and event
# ID, then traces each string).  One line per call: "<type> <id> <strings
# joined by |>".
event_records() {
  tr -d '\r' <"$1" | awk '
    /:advapi:ReportEventW \(/ {
      if (have) print line
      args = $0; sub(/.*ReportEventW \(/, "", args); split(args, a, ",")
      line = a[2] " " a[4] " "; n = 0; have = 1; next }
    /:eventlog:ReportEventW / {
      v = $0; sub(/.*ReportEventW L"/, "", v); sub(/"$/, "", v)
      line = line (n++ ? "|" : "") v }
    END { if (have) print line }'
}

# The start-up's binding (information), the tick's missing entry
# (warning) and the end of the session (information), with their fields, in
# that order; the missing entry once per adapter within the minute.
check_event_records() {
  local got
  got=$(event_records "$1")
  local want_re='^0x0004 0x000003eb '"$GW_IP"'\|02-6c-3a-00-1b-2f\|[0-9]+
(0x0002 0x000003ea '"$GW_IP"'\|[^|]*\|[0-9]+\|[0-9]+
)+0x0004 0x000003ed the desktop session ended$'
  if ! [[ $got =~ $want_re ]]; then
    echo "  the event log records are:"
    indent <<<"$got"
    return 1
  fi
  # Later ticks within the minute are only counted; what was counted is
  # written once before the ending.  So each adapter has its first record
  # (count 1) and at most one more, the count, which may itself be 1 when
  # one tick fell between them: records are told apart by their order.
  local adapters
  adapters=$(grep '0x000003eb' <<<"$got" | awk -F'|' '{ print $3 }')
  local bad
  bad=$(grep '0x000003ea' <<<"$got" | awk -F'|' -v n="$adapters" '
    { seen[$3]++; if (seen[$3] == 1 && $4 != 1) print "first record of " $3 " counts " $4 }
    END { k = 0; for (i in seen) { k++; if (seen[i] > 2) print seen[i] " records for " i }
          if (k != n) print k " adapters recorded, " n " bound" }')
  if [[ -n $bad ]]; then
    echo "  $bad"
    indent <<<"$got"
    return 1
  fi
}
case_end_session
result $? "the end of the session deletes only the program's own entries, without the exit code, and ends the process with code 0; a called-off shutdown changes nothing; the event log gets the binding, the missing entry once per adapter and the ending"
reap_apps

# --- the exit-code dialog at its template position ------------------------------

# The template places the dialog at (19, 134) dialog units of the main
# window's client area.  The Save button sits at (150, 136) with a size of
# 50 x 14 in the same units and font, so its rectangle gives both the client
# area's origin and the dialog units' size in pixels.
case_password_position() {
  local dir main ok=0
  dir=$(new_dir position)
  write_cfg "$dir" "[Data]"
  start_app "$dir"
  local app=$APP
  past_place_box || return 1
  wait_for 60 main_visible || { echo "  the window did not appear"; return 1; }
  main=$(main_hwnd)
  click_ctrl "$main" "$IDC_EXIT"
  wait_for 30 password_open "$main" || { echo "  no exit-code dialog"; return 1; }
  screenshot "$PWD_DLG" password-position
  local save dlg
  save=$(awk -F'\t' -v h="$main" -v id="$IDC_SAVE" \
    '$1=="C" && $2==h && $3==id {print $6, $7, $8, $9; exit}' "$PROBE")
  dlg=$(awk -F'\t' -v h="$PWD_DLG" '$1=="W" && $2==h {print $6, $7, $8, $9; exit}' "$PROBE")
  local verdict
  verdict=$(awk -v s="$save" -v d="$dlg" 'BEGIN {
    split(s, b, " "); split(d, w, " ")
    ux = (b[3] - b[1]) / 50; uy = (b[4] - b[2]) / 14   # pixels per unit
    x = b[1] + (19 - 150) * ux; y = b[2] + (134 - 136) * uy
    dx = w[1] - x; dy = w[2] - y
    if (dx < -3 || dx > 3 || dy < -3 || dy > 3)
      printf "at %d,%d, expected %d,%d", w[1], w[2], x, y
  }')
  if [[ -n $verdict ]]; then
    echo "  the exit-code dialog is $verdict"
    ok=1
  fi
  probe
  cancel_password "$main" || return 1
  exit_with_code "$main" "7095" "$app" || return 1
  return $ok
}
case_password_position
result $? "the exit-code dialog opens at its template position, not centred"
reap_apps

# --- where the program lies decides the Run value and the elevated task -----------
# Wine runs every program elevated, but no copy under Wine lies where only
# administrators could change it (see MSG_PLACE above): whatever its Unix
# owner and mode, a start writes no Run value and no task, leaves the Run
# value of another copy as it is, says where to install, and clears the box.
# OK with the box cleared still deletes the Run value.

TASK_FILE=$WINEPREFIX/drive_c/windows/system32/tasks/Movelinth
INSTALLED='"C:\Program Files\Movelinth\Movelinth.exe"'

task_tests() {
  # The task service runs always on Windows.  Under Wine, the services of the
  # session that created the prefix leave it "start pending" for good, while
  # a fresh session starts it: so the session is restarted (no program of
  # this script runs now) and the service started and waited for.
  "$WINESERVER" -k
  "$WINESERVER" -w
  "$WINESERVER" -p >>"$work/logs/wineserver.log" 2>&1 || die "wineserver failed"
  task_service_running() {
    "$WINE" sc start Schedule >/dev/null 2>&1
    "$WINE" sc query Schedule 2>/dev/null | grep -q RUNNING
  }
  wait_for 120 task_service_running || die "the task service does not start"

  run_value() {
    "$WINE" reg query "$RUN_KEY" /v Movelinth 2>/dev/null | tr -d '\r' |
      awk '$1=="Movelinth" && $2=="REG_SZ" {sub(/^[^"]*/, ""); print; exit}'
  }
  # A value that did not take would pass for one the program deleted.
  set_run_value() {
    "$WINE" reg add "$RUN_KEY" /v Movelinth /t REG_SZ /d "$1" /f >/dev/null 2>&1
    [[ $(run_value) == "$1" ]] || die "the Run value could not be set to $1"
  }
  quoted_win_path() {
    echo "\"$("$WINE" winepath -w "$1" 2>/dev/null | tr -d '\r')\""
  }

  # Places the program in $work/$1/app with the parent, folder and
  # executable of owner:mode $2, $3 and $4; prints the folder.
  place_exe() {
    local parent=$work/$1 om
    mkdir -p "$parent/app"
    cp "$exe" "$parent/app/"
    for om in "$2:$parent" "$3:$parent/app" "$4:$parent/app/Movelinth.exe"; do
      local owner=${om%%:*} rest=${om#*:}
      chown "$owner" "${rest#*:}" || return 1
      chmod "${rest%%:*}" "${rest#*:}" || return 1
    done
    echo "$parent/app"
  }

  # Where the program lies | parent | folder | executable (owner:mode).
  # Files owned by nobody are those of "an unknown account" under Wine.
  placements=(
    "the user's own files|root:755|root:755|root:755"
    "files of another account, not writable|nobody:755|nobody:755|nobody:755"
    "an executable everyone may write|nobody:755|nobody:755|nobody:757"
    "a folder everyone may write|nobody:755|nobody:777|nobody:755"
    "under a parent everyone may write|nobody:777|nobody:755|nobody:755"
  )
  local row where parent folder file dir n=0 main got
  for row in "${placements[@]}"; do
    IFS='|' read -r where parent folder file <<<"$row"
    n=$((n + 1))
    dir=$(place_exe "placed$n" "$parent" "$folder" "$file") || die "cannot place the executable"
    set_run_value "$INSTALLED"
    case_placed() {
      start_app "$dir"
      past_place_box || return 1
      if ! wait_for 60 main_visible; then
        echo "  the window did not appear"
        explain_app "$APP" "$dir"
        return 1
      fi
      main=$(main_hwnd)
      got=$(run_value)
      [[ $got == "$INSTALLED" ]] || { echo "  Run value is '$got', expected it left as $INSTALLED"; return 1; }
      [[ ! -e $TASK_FILE ]] || { echo "  a task was registered"; return 1; }
      [[ $(ctrl_field "$main" "$IDC_AUTOSTART" 5) == 0 ]] || { echo "  the box is ticked"; return 1; }
    }
    case_placed
    result $? "an elevated start from $where: Run value of the installed copy left, no task, where to install said"
    reap_apps
  done

  # A Run value that names this very copy (an older version wrote it) makes
  # the box ticked and start-up quiet; OK with the box cleared deletes it.
  case_ok_deletes() {
    local dir main expected
    dir=$(place_exe placed-ok root:755 root:755 root:755)
    expected=$(quoted_win_path "$dir/Movelinth.exe")
    set_run_value "$expected"
    start_app "$dir"
    wait_for 60 main_visible || { echo "  the window did not appear"; return 1; }
    main=$(main_hwnd)
    [[ $(ctrl_field "$main" "$IDC_AUTOSTART" 5) == 1 ]] || { echo "  the box is not ticked"; return 1; }
    click_ctrl "$main" "$IDC_AUTOSTART"
    box_cleared() { probe; [[ $(ctrl_field "$main" "$IDC_AUTOSTART" 5) == 0 ]]; }
    wait_for 30 box_cleared || { echo "  the box stays ticked"; return 1; }
    click_ctrl "$main" "$IDC_OK"
    gone() { [[ -z $(run_value) ]]; }
    wait_for 30 gone || { echo "  OK with the box cleared left '$(run_value)'"; return 1; }
  }
  case_ok_deletes
  result $? "OK with the box cleared deletes the Run value that names this copy"
  reap_apps
}
# Giving the program's files another owner needs root.
if ((EUID == 0)); then
  task_tests
else
  echo "SKIP: the placements (files of another owner need root)"
fi

# --- system libraries come from the system folder only -------------------------
# A library named iphlpapi.dll beside the executable, with Wine told to
# prefer such native libraries, is not loaded by the program; the same
# library is loaded by a program that asks for it by the ordinary search
# (mvlprobe, copied beside it), which shows that the plant works.
case_planted_library() {
  local dir mark main
  dir=$(new_dir planted)
  cp "$build/tests/planted/iphlpapi.dll" "$dir/"
  mark=$dir/iphlpapi.dll.loaded
  write_cfg "$dir" "[Data]"
  WINEDLLOVERRIDES="$WINEDLLOVERRIDES;iphlpapi=n,b" start_app "$dir"
  local app=$APP
  past_place_box || return 1
  wait_for 60 main_visible || { echo "  the window did not appear"; return 1; }
  main=$(main_hwnd)
  # The Local group is filled from the IP Helper's adapter list at start-up.
  [[ -e $mark ]] && { echo "  the program loaded the planted iphlpapi.dll"; return 1; }
  exit_with_code "$main" "7095" "$app" || return 1
  [[ -e $mark ]] && { echo "  the program loaded the planted iphlpapi.dll"; return 1; }
  cp "$probe_exe" "$dir/"
  (cd "$dir" && WINEDLLOVERRIDES="$WINEDLLOVERRIDES;iphlpapi=n,b" \
    "$WINE" mvlprobe.exe load iphlpapi.dll) >>"$work/logs/planted.log" 2>&1
  [[ -e $mark ]] || { echo "  the plant is not loaded even by the ordinary search"; return 1; }
}
case_planted_library
result $? "a planted iphlpapi.dll beside the program is not loaded (a plain LoadLibrary beside it loads it)"
reap_apps

# --- the check itself, over descriptors of real Windows folders ----------------
case_protection() {
  "$WINE" "$build/tests/protection_tests.exe" >"$work/logs/protection.log" 2>&1 ||
    { grep -v '^PASS' "$work/logs/protection.log" | indent '  '; return 1; }
}
case_protection
result $? "who may change the executable: Program Files yes; C:\\Tools, Downloads, other volumes than a fixed disk with ACLs and every open part no"

# The system's own reading of the volume under a path, on drives that Wine
# makes removable and remote (read by its mount manager when the session
# starts: so the session is restarted, with no program of this script
# running now).
case_volume_kinds() {
  local kind letter ok=0
  for kind in floppy:r network:s; do
    letter=${kind#*:}
    mkdir -p "$work/drive-$letter"
    ln -sfn "$work/drive-$letter" "$WINEPREFIX/dosdevices/$letter:"
    "$WINE" reg add 'HKLM\Software\Wine\Drives' /v "$letter:" /d "${kind%%:*}" /f \
      >>"$work/logs/protection.log" 2>&1 || { echo "  cannot make drive $letter:"; return 1; }
  done
  "$WINESERVER" -k
  "$WINESERVER" -w
  "$WINESERVER" -p >>"$work/logs/wineserver.log" 2>&1 || die "wineserver failed"
  local row
  for row in 'C:\windows\notepad.exe|fixed' 'R:\Movelinth.exe|removable' 'S:\Movelinth.exe|remote'; do
    "$WINE" "$build/tests/protection_tests.exe" volume "${row%%|*}" "${row#*|}" \
      >>"$work/logs/protection.log" 2>&1 ||
      { echo "  ${row%%|*} is not read as ${row#*|}:"; tail -n1 "$work/logs/protection.log" | sed 's/^/    /'; ok=1; }
  done
  return $ok
}
case_volume_kinds
result $? "the volume under a path read as fixed with ACLs, removable or remote"

# --- change notifications beside the tick ------------------------------------

# The program asks for interface and address change notifications while it
# guards.  Wine may accept them without ever delivering one; the tick must
# go on guarding all the same.  Wine's iphlpapi trace shows the calls: the
# neighbour table read again and again is the tick at work.
case_tick_beside_notifications() {
  local dir log
  dir=$(new_dir notify)
  write_cfg "$dir" "[Data]" "IP=$GW_IP" "MAC=02-6C-3A-00-1B-2F"
  log=$work/logs/notify-trace.log
  (cd "$dir" && WINEDEBUG=trace+iphlpapi,fixme+iphlpapi exec "$WINE" Movelinth.exe) \
    >"$log" 2>&1 &
  local app=$!
  app_pids+=("$app")
  past_place_box || return 1
  asked() { grep -q 'NotifyIpInterfaceChange' "$log" 2>/dev/null; }
  wait_for 60 asked || { echo "  no interface change notification asked for"; return 1; }
  grep -q 'NotifyUnicastIpAddressChange' "$log" ||
    { echo "  no address change notification asked for"; return 1; }
  reads() { grep -c 'GetIpNetTable' "$log"; }
  local before
  before=$(reads)
  # Two ticks or more: each reads the table at least twice.
  ticked() { (($(reads) >= before + 4)); }
  wait_for 60 ticked || { echo "  the neighbour table is not read by the tick"; return 1; }
  kill -0 "$app" 2>/dev/null || { echo "  the program ended"; return 1; }
  no_kernel_effect || { echo "  the host's neighbour table changed"; return 1; }
}
case_tick_beside_notifications
result $? "with change notifications asked for, the tick goes on guarding"
reap_apps

# --- a start-up box does not hold the guard back -------------------------------

# The binding is applied, the tick set and the change watch asked for before
# any start-up message box: while the box that says where to install stands
# unanswered, as at an unattended logon, the guard already works.  Wine's
# trace shows the binding's record (event 1003), the change notifications
# and the tick reading the neighbour table again and again.
case_box_does_not_hold_guard() {
  local dir log main
  dir=$(new_dir startbox)
  write_cfg "$dir" "[Data]" "IP=$GW_IP" "MAC=02-6C-3A-00-1B-2F"
  log=$work/logs/startbox-trace.log
  (cd "$dir" && WINEDEBUG=-all,trace+iphlpapi,fixme+iphlpapi,fixme+advapi,+eventlog \
    exec "$WINE" Movelinth.exe) >"$log" 2>&1 &
  app_pids+=("$!")
  main_exists() { probe; [[ -n $(main_hwnd) ]]; }
  wait_for 60 main_exists || { echo "  no main window"; return 1; }
  main=$(main_hwnd)
  wait_for 30 box_open "$main" || { echo "  no start-up box"; return 1; }
  reads() { grep -c 'GetIpNetTable' "$log"; }
  local before
  before=$(reads)
  ticked() { (($(reads) >= before + 4)); }
  wait_for 60 ticked || { echo "  the tick does not run while the box is open"; return 1; }
  grep -q 'ReportEventW.*0x000003eb' "$log" ||
    { echo "  the binding was not applied while the box is open"; return 1; }
  grep -q 'NotifyIpInterfaceChange' "$log" ||
    { echo "  no change notification asked for while the box is open"; return 1; }
  box_open "$main" || { echo "  the box did not stay open"; return 1; }
  expect_box "$main" "$MSG_PLACE" warning || return 1
  no_kernel_effect || { echo "  the host's neighbour table changed"; return 1; }
}
case_box_does_not_hold_guard
result $? "a start-up box does not hold the guard back: the binding is applied and the tick runs while it is open"
reap_apps

# --- Search and Exit touch only the gateway's rows -----------------------------

# In a network namespace of the test's own: the adapter w0 (10.78.0.2/24,
# default route via the gateway 10.78.0.1) and w1 without an address.  The
# gateway's address has a permanent row with its MAC on both, as the
# program leaves them; three permanent rows of other addresses sit beside
# them, on both interfaces.  Wine reads that table but its DeleteIpNetEntry
# changes nothing and names only its call, so the trace tells the rows
# apart by their number: Search and Exit ask for the two rows of the
# gateway, once per reading of the table, which the program repeats a
# bounded number of times (4) while the rows stay: 2 to 8 calls.  Had they
# touched the other rows too, every reading would ask 5 times.  Search's
# binding then deletes on the one active adapter (1 more) and creates one
# entry; no table is ever flushed.
case_own_rows_only() {
  ns_name=mvl-wine-$$
  ip netns add "$ns_name" || { ns_name=; echo "  no network namespace"; return 1; }
  ip -n "$ns_name" -batch - <<LINKS || { echo "  the namespace's links and rows"; return 1; }
link set lo up
link add w0 type veth peer name w0p
link set w0 up
link set w0p up
addr add 10.78.0.2/24 dev w0
route add default via 10.78.0.1
link add w1 type veth peer name w1p
link set w1 up
link set w1p up
neigh add 10.78.0.1 dev w0 lladdr 02:6c:3a:00:1b:2f nud permanent
neigh add 10.78.0.1 dev w1 lladdr 02:6c:3a:00:1b:2f nud permanent
neigh add 10.78.0.50 dev w0 lladdr 02:50:00:00:00:50 nud permanent
neigh add 10.78.9.9 dev w1 lladdr 02:09:00:00:00:09 nud permanent
neigh add 10.78.9.8 dev w1 lladdr 02:09:00:00:00:08 nud permanent
LINKS

  # Wine and its server in the namespace, on a prefix of their own.
  local bin=$work/netns-bin prefix=$work/prefix-netns
  mkdir -p "$bin" "$prefix"
  printf '#!/bin/sh\nexec ip netns exec %s env WINEPREFIX=%s %s "$@"\n' \
    "$ns_name" "$prefix" "$WINE" >"$bin/wine"
  printf '#!/bin/sh\nexec ip netns exec %s env WINEPREFIX=%s %s "$@"\n' \
    "$ns_name" "$prefix" "$WINESERVER" >"$bin/wineserver"
  chmod +x "$bin/wine" "$bin/wineserver"
  ns_wineserver=$bin/wineserver
  "$bin/wineserver" -p >>"$work/logs/wineserver-netns.log" 2>&1 ||
    { echo "  wineserver in the namespace"; return 1; }
  "$bin/wine" wineboot -i >"$work/logs/wineboot-netns.log" 2>&1 ||
    { echo "  wineboot in the namespace"; return 1; }
  local WINE=$bin/wine

  local dir log main
  dir=$(new_dir netns)
  log=$work/logs/netns.log
  write_cfg "$dir" "[Data]"
  WINEDEBUG=-all,fixme+iphlpapi start_app "$dir"
  local app=$APP
  past_place_box || return 1
  wait_for 60 main_visible || { echo "  the window did not appear"; return 1; }
  main=$(main_hwnd)
  count() { sed -n "$(($1 + 1)),\$p" "$log" | grep -c "$2" || true; }
  local mark l t r b deletes
  mark=$(wc -l <"$log")
  # Search, which the click helper refuses on the machine's own network.
  read -r l t r b < <(awk -F'\t' -v h="$main" -v id="$IDC_SEARCH" \
    '$1=="C" && $2==h && $3==id {print $6, $7, $8, $9; exit}' "$PROBE")
  [[ -n ${b:-} ]] || { echo "  no Search button"; return 1; }
  xdotool mousemove $(((l + r) / 2)) $(((t + b) / 2)) click 1
  found() { probe && [[ $(ctrl_field "$main" "$IDC_GATEWAY_IP" 11) == 10.78.0.1 ]]; }
  wait_for 30 found || { echo "  Search found no gateway"; return 1; }
  deletes=$(count "$mark" DeleteIpNetEntry)
  [[ $(count "$mark" FlushIpNetTable) == 0 ]] || { echo "  Search flushed a table"; return 1; }
  ((deletes >= 3 && deletes <= 9 && (deletes - 1) % 2 == 0)) ||
    { echo "  Search asked for $deletes deletes"; return 1; }
  [[ $(count "$mark" CreateIpNetEntry) == 1 ]] || { echo "  Search did not bind once"; return 1; }

  mark=$(wc -l <"$log")
  exit_with_code "$main" "7095" "$app" || return 1
  deletes=$(count "$mark" DeleteIpNetEntry)
  [[ $(count "$mark" FlushIpNetTable) == 0 ]] || { echo "  Exit flushed a table"; return 1; }
  ((deletes >= 2 && deletes <= 8 && deletes % 2 == 0)) ||
    { echo "  Exit asked for $deletes deletes"; return 1; }
  [[ $(count "$mark" CreateIpNetEntry) == 0 ]] || { echo "  Exit created an entry"; return 1; }
  echo "  (trace: $deletes deletes at Exit)"
}
case_own_rows_only
result $? "Search and Exit delete only the gateway's rows, and flush no table"
reap_apps
[[ -n $ns_wineserver ]] &&
  WINESERVER=$ns_wineserver WINEPREFIX=$work/prefix-netns stop_wineserver
ns_wineserver=
[[ -n $ns_name ]] && ip netns del "$ns_name"
ns_name=

# --- the layout at 100 %, 150 % and 200 % -------------------------------------------
# The manifest declares that the program is aware of each monitor's DPI, as
# the system's activation context reads it: without it Windows stretches
# the windows of a program as a bitmap, blurred, on a screen above 100 %.
case_dpi_manifest() {
  local got line
  got=$("$WINE" "$probe_exe" dpiawareness \
    "$("$WINE" winepath -w "$exe" 2>/dev/null | tr -d '\r')" 2>/dev/null | tr -d '\r')
  [[ $got == $'dpiAware=true/pm\ndpiAwareness=PerMonitorV2, PerMonitor' ]] && return 0
  echo "  the manifest declares:"
  while IFS= read -r line; do echo "    $line"; done <<<"$got"
  return 1
}
case_dpi_manifest
result $? "the manifest declares per-monitor DPI awareness (PerMonitorV2, true/pm before Windows 10)"

# At each DPI (Wine's LogPixels, which a running session may keep: so the
# session is restarted for each, with no program of this script running),
# in both languages: the main window, the exit-code dialog and the About box
# show every control's whole text, by mvlprobe's measure of each text in
# its control's font against the control's size.  The pictures go to
# <build>/output/dpi/.
dpi_shots=$build/output/dpi
rm -rf "$dpi_shots"
mkdir -p "$dpi_shots"

# 0 when every visible control of the dialogs now open shows its whole
# text, and they are laid out for DPI $2; else says which do not ($1 names
# the moment).
texts_fit() {
  local what=$1 dpi=$2 fit line ok=0
  fit=$("$WINE" "$probe_exe" fit 2>/dev/null | tr -d '\r')
  if [[ -z $(awk -F'\t' '$1=="D"' <<<"$fit") ]]; then
    echo "  $what: no dialog to measure"
    return 1
  fi
  while IFS=$'\t' read -r kind _ d _; do
    [[ $kind == D && $d != "$dpi" ]] || continue
    echo "  $what: a dialog laid out for $d DPI, not $dpi"
    ok=1
  done <<<"$fit"
  while IFS= read -r line; do
    [[ -n $line ]] || continue
    echo "  $what: cut: $line"
    ok=1
  done < <(awk -F'\t' '$1=="F" && $4==0 {
    printf "id %s %s \"%s\" needs %sx%s, has %sx%s\n", $3, $9, $10, $5, $6, $7, $8}' <<<"$fit")
  return $ok
}

case_dpi() {
  local dpi=$1 lang=$2 dir main app ok=0 tag shots=$dpi_shots
  tag=$([[ $lang == 1 ]] && echo zh || echo en)-$((dpi * 100 / 96))
  "$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
    >>"$work/logs/dpi.log" 2>&1 || { echo "  cannot set LogPixels"; return 1; }
  "$WINESERVER" -k
  "$WINESERVER" -w
  "$WINESERVER" -p >>"$work/logs/wineserver.log" 2>&1 || die "wineserver failed"
  dir=$(new_dir "dpi-$tag")
  write_cfg "$dir" "[Data]" "IP=$GW_IP" "Language=$lang"
  start_app "$dir"
  app=$APP
  past_place_box || return 1
  wait_for 60 main_visible || { echo "  the window did not appear"; return 1; }
  main=$(main_hwnd)
  # The MAC field full, with the widest digits.
  type_edit "$main" "$IDC_GATEWAY_MAC" "02-6C-3A-00-8B-4D" || return 1
  probe
  texts_fit "main window" "$dpi" || ok=1
  screenshot "$main" "main-$tag"

  click_ctrl "$main" "$IDC_EXIT"
  wait_for 30 password_open "$main" || { echo "  no exit-code dialog"; return 1; }
  texts_fit "exit-code dialog" "$dpi" || ok=1
  screenshot "$PWD_DLG" "password-$tag"
  probe
  cancel_password "$main" || return 1

  local about=
  about_up() {
    probe
    about=$(awk -F'\t' -v o="$main" \
      '$1=="W" && $5==o && $3==1 && $10=="About Movelinth" {print $2; exit}' "$PROBE")
    [[ -n $about ]]
  }
  about_down() { ! about_up; }
  "$WINE" "$probe_exe" syscommand "$main" 16 || { echo "  cannot post the command"; return 1; }
  wait_for 30 about_up || { echo "  no About box"; return 1; }
  texts_fit "About box" "$dpi" || ok=1
  screenshot "$about" "about-$tag"
  click_ctrl "$about" "$IDOK"
  wait_for 30 about_down || { echo "  OK did not close the About box"; return 1; }

  exit_with_code "$main" "7095" "$app" || return 1
  return $ok
}
for dpi in 96 144 192; do
  for lang in 0 1; do
    case_dpi "$dpi" "$lang"
    result $? "at $((dpi * 100 / 96)) % ($dpi DPI), language $lang: every text fits in the main window, the exit-code dialog and the About box"
    reap_apps
  done
done
"$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f \
  >>"$work/logs/dpi.log" 2>&1

echo "screenshots: $shots and $dpi_shots"
summary
