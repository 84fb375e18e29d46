#!/usr/bin/env bash
# The Windows installer under Wine 64-bit: the 64-bit installer, built from
# the same script as the 32-bit one users get, installed, used, upgraded and
# removed in a fresh Wine prefix on a private X display.
#
#   tests/wine/installer_test.sh [build-win64 | build-win64/Movelinth-V-setup.exe]
#
# Checks:
#   - a silent install puts the program into Program Files, a Start-menu
#     shortcut, and an Uninstall key with name, version, publisher, icon,
#     size and quoted paths, and the event log source "Movelinth" with the
#     installed program as its message file; the service "Movelinth"
#     installed and running, with its own event source "MovelinthService",
#   - the installed program, started once (elevated, as the installer's
#     last page starts it), keeps the Run value that names it (under Wine no
#     copy lies where only administrators may change it, so none writes the
#     Run value or the task itself: tests/wine/run_wine_tests.sh),
#   - the uninstaller refuses while the program runs and leaves it, and the
#     service, running,
#   - installing over an installation keeps its cfg.ini,
#   - a silent uninstall leaves no file, shortcut, Uninstall key, event log
#     source, Run value, start-up list mark, task, service or cfg.ini
#     behind.
# (tests/wine/service_test.sh checks what the service does.)
# Every cfg.ini written here points the program's probe at loopback; the
# program is never asked to search.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/wine/wine_common.sh
source "$here/wine_common.sh"
build=$(wine_build_dir "${1:-}") || exit 2
version=$(cat "$build/version/version.txt" 2>/dev/null)
setup=$build/Movelinth-$version-setup.exe
work=$build/installer-tests
wine_init "$work"

[[ -f $setup ]] || {
  echo "installer_test: $setup missing (scripts/build-windows.sh)"
  exit 2
}

rm -rf "$work"
mkdir -p "$work/logs"

RUN_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
# The 64-bit program's mark in Task Manager's start-up list.
APPROVED_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run'
UNINST_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Movelinth'
EVENT_KEY='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Movelinth'
SERVICE_EVENT_KEY='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\MovelinthService'
SERVICE_KEY='HKLM\SYSTEM\CurrentControlSet\Services\Movelinth'
WIN_DIR='C:\Program Files\Movelinth'

app_pid=
server_started=

cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null
  [[ -n $server_started ]] && stop_wineserver
  stop_display
  wait 2>/dev/null
}
at_exit cleanup

# --- the display and the Wine prefix -----------------------------------------

start_display

# A new prefix goes on setting itself up after wineboot returns, holding the
# service database meanwhile; so it is made, shut down and waited for, and
# then one wineserver serves the whole run.
mkdir -p "$WINEPREFIX"
server_started=1
"$WINE" wineboot -i >"$work/logs/wineboot.log" 2>&1 || die "wineboot failed"
"$WINE" wineboot -s >>"$work/logs/wineboot.log" 2>&1
"$WINESERVER" -w
"$WINESERVER" -p >"$work/logs/wineserver.log" 2>&1 || die "wineserver failed"
# The Task Scheduler runs on every Windows; Wine starts it only on demand.
# Right after wineboot the service database may still be locked.
# (Its output goes through a file: the services it starts keep any pipe open.)
schedule_started() {
  "$WINE" net start schedule >"$work/logs/schedule.log" 2>&1
  cat "$work/logs/schedule.log" >>"$work/logs/wineboot.log"
  grep -q -e "started successfully" -e "already" "$work/logs/schedule.log"
}
# Where it cannot run under this Wine, the checks of the task are skipped.
scheduler=1
wait_for 60 schedule_started || scheduler=0

unix_path() { "$WINE" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
dir=$(unix_path "$WIN_DIR")
[[ -n $dir ]] || die "winepath failed"
programs=$(unix_path 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs')
task_file=$(unix_path 'C:\windows\system32\tasks')/Movelinth

# reg_value KEY NAME: the data of a value ("" when absent).
reg_value() {
  "$WINE" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    awk -v n="$2" '$1 == n { sub(/^ *[^ ]+ +[^ ]+ +/, ""); print; exit }'
}
reg_key_exists() { "$WINE" reg query "$1" >/dev/null 2>&1; }
# The service's state as sc shows it (RUNNING, STOPPED; "" when none).
service_state() {
  "$WINE" sc query Movelinth 2>/dev/null | tr -d '\r' |
    awk '$1 == "STATE" { print $4; exit }'
}
service_runs() { [[ $(service_state) == RUNNING ]]; }

install_silently() {
  "$WINE" "$setup" /S >>"$work/logs/setup.log" 2>&1
}

# --- silent install ------------------------------------------------------------

case_install() {
  local rc=0
  install_silently || { echo "  the installer failed"; return 1; }
  local f
  for f in Movelinth.exe MovelinthService.exe Uninstall.exe; do
    [[ -f $dir/$f ]] || { echo "  $WIN_DIR\\$f missing"; rc=1; }
  done
  [[ -f $programs/Movelinth.lnk ]] || { echo "  Start-menu shortcut missing"; rc=1; }
  if cmp -s "$build/Movelinth.exe" "$dir/Movelinth.exe"; then :; else
    echo "  the installed program is not the built one"
    rc=1
  fi
  local name want got
  while IFS='|' read -r name want; do
    got=$(reg_value "$UNINST_KEY" "$name")
    if [[ $got != "$want" ]]; then
      echo "  $name is '$got', expected '$want'"
      rc=1
    fi
  done <<TABLE
DisplayName|Movelinth
DisplayVersion|$version
Publisher|Movelinth
DisplayIcon|"$WIN_DIR\\Movelinth.exe",0
UninstallString|"$WIN_DIR\\Uninstall.exe"
QuietUninstallString|"$WIN_DIR\\Uninstall.exe" /S
InstallLocation|$WIN_DIR
TABLE
  # The event log source: its texts are the program's own message table.
  while IFS='|' read -r name want; do
    got=$(reg_value "$EVENT_KEY" "$name")
    if [[ $got != "$want" ]]; then
      echo "  event source: $name is '$got', expected '$want'"
      rc=1
    fi
  done <<TABLE
EventMessageFile|$WIN_DIR\Movelinth.exe
TypesSupported|0x7
TABLE
  got=$(reg_value "$SERVICE_EVENT_KEY" EventMessageFile)
  if [[ $got != "$WIN_DIR\MovelinthService.exe" ]]; then
    echo "  the service's event source names '$got'"
    rc=1
  fi
  wait_for 60 service_runs || { echo "  the service is '$(service_state)'"; rc=1; }
  local size
  size=$(reg_value "$UNINST_KEY" EstimatedSize)
  # The size in KiB: at least that of the program.
  local min=$(($(stat -c %s "$dir/Movelinth.exe") / 1024))
  if ! [[ $size =~ ^0x[0-9a-fA-F]+$ ]] || ((size < min)); then
    echo "  EstimatedSize is '$size', expected at least $min KiB"
    rc=1
  fi
  return $rc
}
case_install
result $? "silent install: program, shortcut, Uninstall key with quoted paths, event log sources, the service running"

# --- the installed program, started once ---------------------------------------

printf '[Settings]\r\nProbeHost=127.0.0.1\r\n' >"$dir/cfg.ini"
# On Windows, Program Files may be changed by administrators alone and the
# installed program's first elevated start writes the Run value.  Wine
# makes a file's security up from its Unix owner and mode, never with
# administrators as the owner, so no copy writes it here: the value is
# written as that start would.
"$WINE" reg add "$RUN_KEY" /v Movelinth /t REG_SZ /d "\"$WIN_DIR\\Movelinth.exe\"" /f \
  >>"$work/logs/movelinth.log" 2>&1
("$WINE" "$WIN_DIR\\Movelinth.exe" >"$work/logs/movelinth.log" 2>&1) &
app_pid=$!

run_value_names_installed() {
  local v
  v=$(reg_value "$RUN_KEY" Movelinth)
  v=${v#\"}
  v=${v%\"}
  [[ $v == "$WIN_DIR\\Movelinth.exe" ]]
}
case_run_value() {
  wait_for 60 run_value_names_installed ||
    { echo "  Run value: '$(reg_value "$RUN_KEY" Movelinth)'"; return 1; }
}
case_run_value
result $? "the installed program, started once, keeps the Run value that names it"

# --- the uninstaller refuses while the program runs -----------------------------

case_refuses() {
  kill -0 "$app_pid" 2>/dev/null || { echo "  the program is not running"; return 1; }
  # _?= runs the uninstaller in place, so its exit status is the outcome.
  # It must stand unquoted at the end of the command line, which only a
  # batch file gives (Wine quotes an argument holding a blank).
  printf '@"%s\\Uninstall.exe" /S _?=%s\r\n@exit /b %%errorlevel%%\r\n' \
    "$WIN_DIR" "$WIN_DIR" >"$work/uninstall-in-place.bat"
  local rc=0 status=0
  "$WINE" cmd /c "$("$WINE" winepath -w "$work/uninstall-in-place.bat" | tr -d '\r')" \
    >>"$work/logs/uninstall.log" 2>&1 || status=$?
  # 2: stopped by the script itself, not by a failure to start.
  if ((status != 2)); then
    echo "  the uninstaller ended with $status, expected 2"
    rc=1
  fi
  [[ -f $dir/Movelinth.exe ]] || { echo "  the program was removed"; rc=1; }
  reg_key_exists "$UNINST_KEY" || { echo "  the Uninstall key was removed"; rc=1; }
  run_value_names_installed || { echo "  the Run value was removed"; rc=1; }
  kill -0 "$app_pid" 2>/dev/null || { echo "  the program was ended"; rc=1; }
  service_runs || { echo "  the service is '$(service_state)'"; rc=1; }
  return $rc
}
case_refuses
result $? "the uninstaller refuses while Movelinth runs"

# The program ends here by its process, not through Exit, which would need
# the exit-code dialog; either way its mutex goes with it.
kill "$app_pid" 2>/dev/null
wait "$app_pid" 2>/dev/null
app_pid=

# --- upgrade over an installation -----------------------------------------------

case_upgrade_keeps_cfg() {
  printf '[Data]\r\nIP=127.0.0.2\r\nMAC=02-6C-3A-00-1B-2F\r\nLanguage=1\r\n[Settings]\r\nProbeHost=127.0.0.1\r\n' \
    >"$dir/cfg.ini"
  cp "$dir/cfg.ini" "$work/cfg.before"
  install_silently || { echo "  the installer failed"; return 1; }
  cmp -s "$work/cfg.before" "$dir/cfg.ini" || { echo "  cfg.ini changed"; return 1; }
  cmp -s "$build/Movelinth.exe" "$dir/Movelinth.exe" ||
    { echo "  the program was not installed again"; return 1; }
  # The service was stopped for its file to be replaced, and runs again.
  wait_for 60 service_runs || { echo "  the service is '$(service_state)'"; return 1; }
}
case_upgrade_keeps_cfg
result $? "installing over an installation keeps cfg.ini, and the service runs again"

# --- silent uninstall -------------------------------------------------------------

leftovers() {
  local left=()
  [[ -e $dir ]] && left+=("$WIN_DIR")
  [[ -e $programs/Movelinth.lnk ]] && left+=("shortcut")
  reg_key_exists "$UNINST_KEY" && left+=("Uninstall key")
  reg_key_exists "$EVENT_KEY" && left+=("event log source")
  reg_key_exists "$SERVICE_EVENT_KEY" && left+=("the service's event log source")
  reg_key_exists "$SERVICE_KEY" && left+=("service")
  [[ -n $(service_state) ]] && left+=("service $(service_state)")
  [[ -n $(reg_value "$RUN_KEY" Movelinth) ]] && left+=("Run value")
  [[ -n $(reg_value "$APPROVED_KEY" Movelinth) ]] && left+=("the start-up list's mark")
  [[ -e $task_file ]] && left+=("task")
  LEFT="${left[*]}"
  [[ -z $LEFT ]]
}
case_uninstall() {
  # The uninstaller removes the task whoever registered it.
  if ((scheduler)) && [[ ! -e $task_file ]]; then
    cat >"$work/task.xml" <<XML
<?xml version="1.0"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <Actions><Exec><Command>$WIN_DIR\Movelinth.exe</Command></Exec></Actions>
</Task>
XML
    "$WINE" schtasks /create /tn Movelinth /xml \
      "$("$WINE" winepath -w "$work/task.xml" | tr -d '\r')" \
      >>"$work/logs/uninstall.log" 2>&1
    wait_for 30 test -e "$task_file" ||
      { echo "  a task could not be made by hand"; return 1; }
  fi
  # Unticked in Task Manager's start-up list, as a user may have left it.
  "$WINE" reg add "$APPROVED_KEY" /v Movelinth /t REG_BINARY \
    /d 030000000000000010d44d8dc83bd901 /f >>"$work/logs/uninstall.log" 2>&1 ||
    { echo "  the start-up list's mark could not be set"; return 1; }
  # The uninstaller copies itself away and runs from there, so its end is
  # seen in what it removes.
  "$WINE" "$dir/Uninstall.exe" /S >>"$work/logs/uninstall.log" 2>&1 ||
    { echo "  the uninstaller failed"; return 1; }
  wait_for 120 leftovers || { echo "  left behind: $LEFT"; return 1; }
}
case_uninstall
result $? "silent uninstall leaves nothing behind"

summary || { echo "installer_test: logs in $work/logs"; exit 1; }
