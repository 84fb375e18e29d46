#!/usr/bin/env bash
# The Windows service "Movelinth" under Wine 64-bit, installed by the 64-bit
# installer into a fresh prefix whose Wine runs in a network namespace of
# the test's own, with no window program at all.
#
#   tests/wine/service_test.sh [build-win64 | build-win64/Movelinth-V-setup.exe]
#
# The namespace: the adapter w0 (10.78.0.2/24, default route via the
# gateway 10.78.0.1), where the gateway's row holds a forged MAC.  Wine reads
# that table (GetIpNetTable), but its CreateIpNetEntry and DeleteIpNetEntry
# change nothing and only name their calls in its iphlpapi channel: so the
# forged row stays, the service finds it again at every tick, and the
# trace (with the service's event records, ReportEventW) shows each repair.
# guardcall.exe, the tests' client over the window program's own line
# (platform/win/guard_link_win.cpp), talks to the service over its pipe.
#
# Checks:
#   - the installer installs the service (automatic start, LocalSystem) and
#     starts it, and registers its event source,
#   - with no window program running the service repairs the forged row and
#     records it under its own event source,
#   - over the pipe: the state; Save writes cfg.ini through the service and
#     the guard follows it; an invalid Save and messages of the wrong size
#     are refused; the administrator's policy shows as the lock,
#   - a wrong exit code is refused and the guard goes on; the right one
#     stops the service, which deletes its entries and records the ending,
#   - the installed window program, started as its Run value starts it
#     while the service runs, is the service's view: it shows the
#     service's binding and changes no row itself; its Save writes cfg.ini
#     through the service, which guards the new binding; its exit-code
#     dialog refuses a wrong code while the guard goes on, and with the
#     right one the service stops and deletes its entries and the window
#     program ends (skipped without Xvfb, openbox, xdotool and xwininfo),
#   - the uninstaller stops and removes the service and its files.
# Every cfg.ini written here points the probe at loopback, and Search is
# never pressed.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/wine/wine_common.sh
source "$here/wine_common.sh"
build=$(wine_build_dir "${1:-}") || exit 2
version=$(cat "$build/version/version.txt" 2>/dev/null)
setup=$build/Movelinth-$version-setup.exe
guardcall=$build/tests/guardcall.exe
probe_exe=$build/tests/mvlprobe.exe
work=$build/service-tests
wine_init "$work"
# shellcheck source=tests/wine/window_common.sh
source "$here/window_common.sh"

for f in "$setup" "$guardcall" "$probe_exe"; do
  [[ -f $f ]] || { echo "service_test: $f missing (scripts/build-windows.sh)"; exit 2; }
done
((EUID == 0)) || { echo "SKIP: the network namespace needs root"; exit 0; }

rm -rf "$work"
mkdir -p "$work/logs"

WIN_DIR='C:\Program Files\Movelinth'
SERVICE_KEY='HKLM\System\CurrentControlSet\Services\Movelinth'
SERVICE_EVENT_KEY='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\MovelinthService'
POLICY_KEY='HKLM\Software\Policies\Movelinth'
GW=10.78.0.1
MAC=02-6C-3A-00-1B-2F
FORGED=02:00:00:00:06:66
# The exit code of a binding: characters 17, 16, 14 and 13 of its MAC.
CODE=F2B1

ns_name=mvl-svc-$$
server_started=
# The Wine programs this script started that may still run: the window
# program and the Notepad that holds the focus for its hotkey.
app_pids=()
# Takes process $1, ended and waited for, off that list.
forget_pid() {
  local pid kept=()
  for pid in "${app_pids[@]}"; do [[ $pid == "$1" ]] || kept+=("$pid"); done
  app_pids=("${kept[@]}")
}
cleanup() {
  local pid
  for pid in "${app_pids[@]}"; do kill "$pid" 2>/dev/null; done
  [[ -n $server_started ]] && stop_wineserver
  ip netns del "$ns_name" 2>/dev/null
  stop_display
  wait 2>/dev/null
}
at_exit cleanup

# --- the namespace, the display and the Wine prefix ----------------------------

ip netns add "$ns_name" || die "no network namespace"
ip -n "$ns_name" -batch - <<LINKS || die "the namespace's links and rows"
link set lo up
link add w0 type veth peer name w0p
link set w0 up
link set w0p up
addr add 10.78.0.2/24 dev w0
route add default via $GW
neigh add $GW dev w0 lladdr $FORGED nud permanent
LINKS

# Wine and its server in the namespace.
bin=$work/bin
mkdir -p "$bin" "$WINEPREFIX"
for tool in "$WINE" "$WINESERVER"; do
  printf '#!/bin/sh\nexec ip netns exec %s env WINEPREFIX=%s %s "$@"\n' \
    "$ns_name" "$WINEPREFIX" "$tool" >"$bin/$(basename "$tool")"
  chmod +x "$bin/$(basename "$tool")"
done
WINE=$bin/$(basename "$WINE")
WINESERVER=$bin/$(basename "$WINESERVER")

# The window program's part needs a display with a window manager and
# xdotool; without them it is skipped, and the service's part runs alone.
window_tools=1
for tool in Xvfb openbox xdotool xwininfo; do
  command -v "$tool" >/dev/null || window_tools=
done
if [[ -n $window_tools ]]; then
  start_display
  start_wm
fi

# The services of the session inherit the trace settings and the output of
# the process that starts the session's service manager: the first one of
# the running wineserver.  So the prefix is made and shut down, and the
# session that follows is started by a process that traces the IP Helper's
# table writes and the event log calls into the service log.
server_started=1
"$WINE" wineboot -i >"$work/logs/wineboot.log" 2>&1 || die "wineboot failed"
"$WINE" wineboot -s >>"$work/logs/wineboot.log" 2>&1
"$WINESERVER" -w
"$WINESERVER" -p >"$work/logs/wineserver.log" 2>&1 || die "wineserver failed"
log=$work/logs/services.log
WINEDEBUG=-all,fixme+iphlpapi,trace+iphlpapi,fixme+advapi,+eventlog \
  "$WINE" wineboot >"$log" 2>&1 || die "the session did not start"

unix_path() { "$WINE" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
dir=$(unix_path "$WIN_DIR")
[[ -n $dir ]] || die "winepath failed"
cp "$guardcall" "$work/guardcall.exe"

reg_value() {
  "$WINE" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    awk -v n="$2" '$1 == n { sub(/^ *[^ ]+ +[^ ]+ +/, ""); print; exit }'
}
# The service's state as sc shows it: RUNNING, STOPPED, or "" when there is
# no such service.
service_state() {
  "$WINE" sc query Movelinth 2>/dev/null | tr -d '\r' |
    awk '$1 == "STATE" { print $4; exit }'
}
state_is() { [[ $(service_state) == "$1" ]]; }
# One request through the pipe; ANSWER holds the line.
call() {
  ANSWER=$("$WINE" "$work/guardcall.exe" "$@" 2>>"$work/logs/guardcall.log" | tr -d '\r')
  echo "guardcall $*: $ANSWER" >>"$work/logs/guardcall.log"
}
# The field $1 of the last answer.
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$ANSWER"; }
count() { grep -c "$1" "$log" || true; }
cfg_value() {
  tr -d '\r' <"$dir/cfg.ini" 2>/dev/null | awk -F= -v k="$1" '$1 == k { print $2; exit }'
}

# --- the installer installs and starts the service ------------------------------

# The binding the service is to guard from its start, as an administrator
# would have put it there.
mkdir -p "$dir"
printf '[Data]\r\nIP=%s\r\nMAC=%s\r\n[Settings]\r\nProbeHost=127.0.0.1\r\n' \
  "$GW" "$MAC" >"$dir/cfg.ini"

case_install() {
  "$WINE" "$setup" /S >>"$work/logs/setup.log" 2>&1 || { echo "  the installer failed"; return 1; }
  [[ -f $dir/MovelinthService.exe ]] || { echo "  no MovelinthService.exe"; return 1; }
  cmp -s "$build/MovelinthService.exe" "$dir/MovelinthService.exe" ||
    { echo "  the installed service is not the built one"; return 1; }
  wait_for 60 state_is RUNNING || { echo "  the service is '$(service_state)'"; return 1; }
  # The service's configuration as the service manager keeps it.  (Wine
  # keeps no failure actions, service SID type or required privileges: those
  # are Windows' alone.)
  local rc=0 name want got
  while IFS='|' read -r name want; do
    got=$(reg_value "$SERVICE_KEY" "$name")
    [[ $got == "$want" ]] || { echo "  service $name is '$got', expected '$want'"; rc=1; }
  done <<TABLE
Type|0x10
Start|0x2
ObjectName|LocalSystem
ImagePath|"$WIN_DIR\MovelinthService.exe"
PreshutdownTimeout|0x2710
TABLE
  [[ -n $(reg_value "$SERVICE_KEY" Description) ]] || { echo "  no description"; rc=1; }
  [[ $(reg_value "$SERVICE_EVENT_KEY" EventMessageFile) == "$WIN_DIR\\MovelinthService.exe" ]] ||
    { echo "  no event source of the service's own"; rc=1; }
  return $rc
}
case_install
result $? "the installer installs the service (own process, automatic, LocalSystem, pre-shutdown time), starts it and registers its event source"

# --- a forged row is repaired with no window program ---------------------------

# The service's records: ReportEventW of Wine's advapi channel names each
# call's type and event ID, its eventlog channel the strings.  Forged is
# event 1001 (0x3e9), ended 1005 (0x3ed).
case_forged_repaired() {
  local rc=0
  repaired() { (($(count 'CreateIpNetEntry') >= 2)) && grep -q 'ReportEventW.*0x000003e9' "$log"; }
  wait_for 60 repaired || { echo "  no repair of the forged row seen in the trace"; rc=1; }
  grep -qi "L\"${FORGED//:/-}\"" "$log" || { echo "  the record does not name the forged MAC"; rc=1; }
  grep -q "RegisterEventSourceW.*MovelinthService" "$log" ||
    { echo "  the records do not carry the service's event source"; rc=1; }
  local pid
  for pid in $(pgrep -f 'Movelinth\.exe'); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" &&
      { echo "  a window program runs"; rc=1; }
  done
  return $rc
}
case_forged_repaired
result $? "with no window program running, the service repairs the forged row and records it under its own source"

# --- the window's line: state, Save, refusals -------------------------------------

case_state() {
  call state || { echo "  $ANSWER"; return 1; }
  [[ $(field error) == 0 && $(field ip) == "$GW" ]] || { echo "  $ANSWER"; return 1; }
  [[ $(field mac) == "$MAC" || $(field mac) == "${MAC,,}" ]] || { echo "  $ANSWER"; return 1; }
  (($(field flags) & 1)) || { echo "  not guarding: $ANSWER"; return 1; }
}
case_state
result $? "the pipe answers the state: the binding of cfg.ini, guarded"

case_save() {
  local ip=10.78.0.9 mac=02-6C-3A-00-00-09 before
  before=$(count 'CreateIpNetEntry')
  call save "$ip" "$mac" || { echo "  $ANSWER"; return 1; }
  [[ $(field error) == 0 ]] || { echo "  $ANSWER"; return 1; }
  [[ $(cfg_value IP) == "$ip" && $(cfg_value MAC) == "$mac" ]] ||
    { echo "  cfg.ini holds $(cfg_value IP) $(cfg_value MAC)"; return 1; }
  call state
  [[ $(field ip) == "$ip" ]] || { echo "  the guard did not follow: $ANSWER"; return 1; }
  # Back to the gateway's binding, and the guard repairs its row again.
  call save "$GW" "$MAC"
  [[ $(field error) == 0 && $(cfg_value IP) == "$GW" ]] || { echo "  $ANSWER"; return 1; }
  more() { (($(count 'CreateIpNetEntry') > before + 2)); }
  wait_for 30 more || { echo "  no entries made for the saved bindings"; return 1; }
}
case_save
result $? "Save writes cfg.ini through the service, and the guard follows it"

# Requests the service must refuse, with the error a window is told, and no
# change: what | the request | the error.
case_refused() {
  local what=$1 want=$2
  shift 2
  call "$@"
  [[ $(field error) == "$want" ]] || { echo "  $what: $ANSWER, expected $want"; return 1; }
  [[ $(cfg_value IP) == "$GW" && $(cfg_value MAC) == "$MAC" ]] ||
    { echo "  cfg.ini changed: $(cfg_value IP) $(cfg_value MAC)"; return 1; }
  state_is RUNNING || { echo "  the service is '$(service_state)'"; return 1; }
}
while IFS='|' read -r what want req; do
  # shellcheck disable=SC2086
  case_refused "$what" "$want" $req
  result $? "refused: $what ($want), nothing changed"
done <<TABLE
a Save of a MAC outside the vendor's prefix|EINVAL|save 10.78.0.9 00-11-22-33-44-55
a Save of no address|EINVAL|save 999.1.1.1 $MAC
a message one byte short|EMSGSIZE|raw 63
a message one byte long|EMSGSIZE|raw 65
a message far too long for the buffer|EMSGSIZE|raw 200
a wrong exit code|EACCES|exit 0000
TABLE

case_policy_lock() {
  call state
  (($(field flags) & 4)) && { echo "  locked before the policy: $ANSWER"; return 1; }
  "$WINE" reg add "$POLICY_KEY" /v LockBinding /t REG_DWORD /d 1 /f >/dev/null 2>&1
  call state
  (($(field flags) & 4)) || { echo "  the policy does not lock: $ANSWER"; return 1; }
  "$WINE" reg delete "$POLICY_KEY" /f >/dev/null 2>&1
  call state
  (($(field flags) & 4)) && { echo "  still locked after the policy went: $ANSWER"; return 1; }
  return 0
}
case_policy_lock
result $? "the administrator's policy LockBinding locks the binding, read at each request"

# --- the right exit code stops the guard -------------------------------------------

# From here the gateway's row holds the binding's MAC ($1, else MAC), as
# the service's repair would have left it had Wine made it: the ticks find
# nothing to repair, and the end's deletes are the service's own, asked for
# again while the row stays (Wine deletes nothing), a bounded number of
# times.
restore_row() {
  local mac=${1:-$MAC}
  ip -n "$ns_name" neigh replace "$GW" dev w0 lladdr "${mac//-/:}" nud permanent
  local reads creates
  reads=$(count GetIpNetTable)
  creates=$(count CreateIpNetEntry)
  # Two ticks that read the table, and repaired nothing.
  quiet() { (($(count GetIpNetTable) >= reads + 4)); }
  wait_for 30 quiet && (($(count CreateIpNetEntry) == creates))
}
# The service's end, in the trace after line $1: its own row deleted (1 to
# 4 asks), nothing created, no table flushed, the ending recorded as $2.
check_end() {
  local after deletes
  after=$(sed -n "$(($1 + 1)),\$p" "$log")
  deletes=$(grep -c DeleteIpNetEntry <<<"$after")
  ((deletes >= 1 && deletes <= 4)) || { echo "  $deletes deletes at the end"; return 1; }
  grep -q CreateIpNetEntry <<<"$after" && { echo "  an entry was created at the end"; return 1; }
  grep -q FlushIpNetTable <<<"$after" && { echo "  a table was flushed"; return 1; }
  grep -q 'ReportEventW.*0x000003ed' <<<"$after" || { echo "  no record of the ending"; return 1; }
  grep -q "L\"$2\"" <<<"$after" || { echo "  the ending is not named '$2'"; return 1; }
}

case_exit() {
  restore_row || { echo "  the service goes on repairing the restored row"; return 1; }
  local mark
  mark=$(wc -l <"$log")
  call exit "$CODE"
  [[ $(field error) == 0 ]] || { echo "  $ANSWER"; return 1; }
  wait_for 30 state_is STOPPED || { echo "  the service is '$(service_state)'"; return 1; }
  check_end "$mark" "the exit code was accepted" || return 1
  call state
  [[ $ANSWER == "call error=ENOENT" ]] || { echo "  the pipe still answers: $ANSWER"; return 1; }
}
case_exit
result $? "the right exit code stops the service, which deletes its entries and records the ending"

# --- the window program as the service's view -------------------------------------

# The installed window program, started as the Run value starts it at a
# logon, while the service guards.  Its output goes to a log of its own,
# with the same trace of the IP Helper calls as the service's: so each
# table write in view.log is the window's own, each in services.log the
# service's (Wine writes a process's trace to that process's stderr).
view_log=$work/logs/view.log
VIEW_MAC=02-6C-3A-00-4D-5E
RUN_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
table_writes='CreateIpNetEntry\|DeleteIpNetEntry\|FlushIpNetTable\|SetIpNetEntry'

# The exit code of MAC $1: its characters 17, 16, 14 and 13.
exit_code_of() { echo "${1:16:1}${1:15:1}${1:13:1}${1:12:1}"; }
# 0 when the window program wrote no row of the table (and says which).
view_wrote_nothing() {
  local writes
  writes=$(grep "$table_writes" "$view_log")
  [[ -z $writes ]] && return 0
  echo "  the window program changed the table itself:"
  head -n 5 <<<"$writes" | indent "    "
  return 1
}
guarding() {
  call state
  (($(field flags) & 1)) && [[ ${1:-} == "" || $(field mac) == "$1" || $(field mac) == "${1,,}" ]]
}

case_view_attaches() {
  "$WINE" sc start Movelinth >>"$work/logs/view-service.log" 2>&1
  wait_for 60 guarding "$MAC" || { echo "  the service does not guard again: $ANSWER"; return 1; }
  # The gateway's row forged again: the service repairs it at each tick; a
  # window program that guarded itself would too.
  ip -n "$ns_name" neigh replace "$GW" dev w0 lladdr "$FORGED" nud permanent
  # On Windows the installed program's first elevated start writes the Run
  # value; under Wine no copy lies where only administrators may change it
  # (tests/wine/run_wine_tests.sh), so it is written as that start would.
  "$WINE" reg add "$RUN_KEY" /v Movelinth /t REG_SZ /d "\"$WIN_DIR\\Movelinth.exe\"" /f \
    >>"$work/logs/view-service.log" 2>&1
  (cd "$work" && WINEDEBUG=-all,fixme+iphlpapi,trace+iphlpapi exec "$WINE" "$WIN_DIR\\Movelinth.exe") \
    >"$view_log" 2>&1 &
  VIEW_PID=$!
  app_pids+=("$VIEW_PID")
  local main ip mac
  main_up() { probe; main=$(main_hwnd); [[ -n $main ]]; }
  wait_for 60 main_up || { echo "  no main window"; return 1; }
  # Guarded by the service, the window keeps out of sight, as with a
  # stored binding, and asks nothing: no box of its own.
  wait_for 30 main_hidden || { echo "  the window did not hide itself"; return 1; }
  box_open "$main" && { echo "  a box: $(ctrl_field "$BOX" "$IDC_MESSAGE_TEXT" 11)"; return 1; }
  ip=$(ctrl_field "$main" "$IDC_GATEWAY_IP" 11)
  mac=$(ctrl_field "$main" "$IDC_GATEWAY_MAC" 11)
  [[ $ip == "$GW" && ${mac^^} == "$MAC" ]] ||
    { echo "  the fields show '$ip' '$mac', cfg.ini $(cfg_value IP) $(cfg_value MAC)"; return 1; }
  # A few seconds of ticks of both (a second each): the service repairs
  # the forged row, the window writes nothing.
  local creates
  creates=$(count CreateIpNetEntry)
  ticked() { (($(count CreateIpNetEntry) >= creates + 3)); }
  wait_for 30 ticked || { echo "  the service does not repair the forged row"; return 1; }
  grep -q 'GetAdaptersInfo' "$view_log" ||
    { echo "  no trace of the window program's IP Helper calls"; return 1; }
  view_wrote_nothing
}

# Shows the hidden window with the hotkey, from a Notepad of the prefix.
show_view() {
  start_notepad || return 1
  hotkey_in "$NOTEPAD_XID"
  wait_for 30 main_visible || { echo "  the hotkey did not show the window"; return 1; }
  kill "$NOTEPAD_PID" 2>/dev/null
  wait "$NOTEPAD_PID" 2>/dev/null
  forget_pid "$NOTEPAD_PID"
}

case_view_save() {
  restore_row || { echo "  the service goes on repairing the restored row"; return 1; }
  show_view || return 1
  local main mark
  main=$(main_hwnd)
  mark=$(wc -l <"$log")
  type_edit "$main" "$IDC_GATEWAY_MAC" "$VIEW_MAC"
  probe
  click_ctrl "$main" "$IDC_SAVE"
  expect_box "$main" "Saved successfully!" plain || return 1
  [[ $(cfg_value IP) == "$GW" && $(cfg_value MAC) == "$VIEW_MAC" ]] ||
    { echo "  cfg.ini holds $(cfg_value IP) $(cfg_value MAC)"; return 1; }
  guarding "$VIEW_MAC" || { echo "  the service's state: $ANSWER"; return 1; }
  # The row still holds the old binding's MAC, which is now the forged one:
  # the service repairs it and records it as such.
  repairs_new() {
    sed -n "$((mark + 1)),\$p" "$log" | grep -q 'ReportEventW.*0x000003e9' &&
      sed -n "$((mark + 1)),\$p" "$log" | grep -qi "L\"$MAC\""
  }
  wait_for 30 repairs_new || { echo "  no repair of the old binding's row after the Save"; return 1; }
  view_wrote_nothing
}

case_view_exit() {
  restore_row "$VIEW_MAC" || { echo "  the service goes on repairing the restored row"; return 1; }
  local main mark
  probe
  main=$(main_hwnd)
  # The code of the binding before the Save is wrong now.
  click_ctrl "$main" "$IDC_EXIT" || { echo "  no Exit button"; return 1; }
  wait_for 30 password_open "$main" || { echo "  no exit-code dialog"; return 1; }
  type_edit "$PWD_DLG" "$IDC_PASSWORD" "$(exit_code_of "$MAC")"
  click_ctrl "$PWD_DLG" "$IDOK"
  expect_box "$PWD_DLG" "Invalid password!" warning || return 1
  kill -0 "$VIEW_PID" 2>/dev/null || { echo "  the window program ended on a wrong code"; return 1; }
  guarding "$VIEW_MAC" || { echo "  the guard stopped on a wrong code: $ANSWER"; return 1; }
  probe
  cancel_password "$main" || return 1
  # The right one.
  mark=$(wc -l <"$log")
  click_ctrl "$main" "$IDC_EXIT" || { echo "  no Exit button"; return 1; }
  wait_for 30 password_open "$main" || { echo "  no exit-code dialog"; return 1; }
  type_edit "$PWD_DLG" "$IDC_PASSWORD" "$(exit_code_of "$VIEW_MAC")"
  click_ctrl "$PWD_DLG" "$IDOK"
  wait_exit "$VIEW_PID" 30 || { echo "  the window program still runs"; return 1; }
  forget_pid "$VIEW_PID"
  ((RC == 0)) || { echo "  the window program ended with $RC"; return 1; }
  wait_for 30 state_is STOPPED || { echo "  the service is '$(service_state)'"; return 1; }
  check_end "$mark" "the exit code was accepted" || return 1
  view_wrote_nothing
}

if [[ -n $window_tools ]]; then
  case_view_attaches
  result $? "the installed window program attaches to the service: hidden, the service's binding in its fields, no table write of its own"
  case_view_save
  result $? "Save in the window writes cfg.ini through the service, which guards the new binding"
  case_view_exit
  result $? "the window's exit-code dialog: a wrong code is refused and the guard goes on; the right one stops the service, which deletes its entries, and the window program ends"
  # A window program left by a failed case would hold the uninstaller up.
  for pid in "${app_pids[@]}"; do
    kill "$pid" 2>/dev/null
    wait_exit "$pid" 30
    forget_pid "$pid"
  done
else
  echo "SKIP: the window program as the service's view needs Xvfb, openbox, xdotool and xwininfo (scripts/setup.sh)"
fi

# --- the uninstaller stops and removes the service ----------------------------------

case_uninstall() {
  "$WINE" sc start Movelinth >>"$work/logs/uninstall.log" 2>&1
  wait_for 60 state_is RUNNING || { echo "  the service did not start again"; return 1; }
  local mark
  mark=$(wc -l <"$log")
  "$WINE" "$dir/Uninstall.exe" /S >>"$work/logs/uninstall.log" 2>&1 ||
    { echo "  the uninstaller failed"; return 1; }
  gone() { [[ -z $(service_state) && ! -e $dir ]]; }
  wait_for 120 gone || { echo "  left: service '$(service_state)', $(find "$dir" -mindepth 1 -printf '%f ' 2>/dev/null)"; return 1; }
  check_end "$mark" "the service was stopped" || return 1
  "$WINE" reg query "$SERVICE_EVENT_KEY" >/dev/null 2>&1 && { echo "  its event source is left"; return 1; }
  return 0
}
case_uninstall
result $? "the uninstaller stops the service (its entries deleted) and removes it, its files and its event source"

summary || { echo "service_test: logs in $work/logs"; exit 1; }
