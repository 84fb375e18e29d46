# shellcheck shell=bash disable=SC2034  # the PROGRAM_* and VLAN_* variables are for the callers
# The program under test, for the test scripts, the demo and the benchmark:
# built, copied with its helper, configured, started on the virtual LAN's
# host (vlan.sh), and driven through its window as a user would.  Source it
# from bash, then:
#
#   program_build ROOT BUILD TARGET...  installs what is missing, builds
#   program_copy EXE DIR                the program and its helper in DIR
#   program_cfg DIR [MAC]               DIR/cfg.ini with the gateway binding
#   vlan_start_guard EXE [MAC]          the program on the LAN's host
#   vlan_start_guard2 EXE               the same on the second host
#   vlan_exit_via_dialog                leaves it through the exit-code
#                                       dialog
#   vlan_kill_helper                    kills the program's running helper
#
# and the window's state as the X server shows it (window_shown, ...).
# X clients reach the display as X_CLIENT says (xserver.sh).

# shellcheck source=scripts/lib/collector.sh
source "$(dirname "${BASH_SOURCE[0]}")/collector.sh"

# program_build ROOT BUILD TARGET...: installs what is missing, configures
# and builds the targets; sets PROGRAM_EXE, PROGRAM_WATCH (the neighbour
# watcher) and PROGRAM_OUT (the folder for screenshots, logs and tables,
# created).
program_build() {
  local root="$1" build="$2"
  shift 2
  bash "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C "$build" "$@"
  PROGRAM_EXE="$build/app/Movelinth"
  PROGRAM_WATCH="$build/tests/e2e/neighwatch"
  PROGRAM_OUT="$build/output"
  [[ "$build" = /* ]] || PROGRAM_OUT="$root/$build/output"
  mkdir -p "$PROGRAM_OUT"
}

# program_copy EXE DIR: the program as DIR/Movelinth, and the helper that
# makes its changes from beside the build's executable to beside the copy:
# the program looks for it there only.
program_copy() {
  mkdir -p "$2"
  cp "$1" "$2/Movelinth"
  if [[ -e "$(dirname "$1")/movelinth-neigh" ]]; then
    cp "$(dirname "$1")/movelinth-neigh" "$2/movelinth-neigh"
  fi
}

# program_cfg DIR [MAC]: DIR/cfg.ini binding the LAN's gateway to MAC (its
# own, as text with dashes, unless given), the probe on the gateway's
# namespace's probe address and the exit code for no MAC.
program_cfg() {
  printf '[Data]\nIP=%s\nMAC=%s\nLanguage=0\n[Settings]\nProbeHost=%s\nDefaultExitCode=7095\n' \
    "$VLAN_GW_IP" "${2:-${VLAN_GW_MAC//:/-}}" "$VLAN_PROBE_IP" >"$1/cfg.ini"
}

# program_xdg_copy DIR [MODE]: where the machine has no /etc/xdg/autostart
# yet, a copy of /etc/xdg in DIR with an empty autostart folder of MODE
# (755), to be bound over /etc/xdg, so that the program's mkdir never
# touches the real tree either.
program_xdg_copy() {
  if [[ ! -d /etc/xdg ]]; then
    vlan_log "/etc/xdg is missing (openbox, from scripts/setup.sh, brings it)"
    return 1
  fi
  [[ ! -d /etc/xdg/autostart && ! -d "$1" ]] || return 0
  mkdir -p "$1"
  cp -a /etc/xdg/. "$1/"
  mkdir -p "$1/autostart"
  chmod "${2:-755}" "$1/autostart"
}

# What a private mount namespace of the program gets, as shell commands: an
# empty /run (with /run/lock) and an empty /etc/xdg/autostart, so neither
# its lock, its show channel nor its autostart entry meets the machine's.
PROGRAM_PRIVATE_MOUNTS='
    mount -t tmpfs -o mode=755 mvl-run /run
    mkdir -m 1777 /run/lock
    mkdir -p /etc/xdg/autostart
    mount -t tmpfs mvl-autostart /etc/xdg/autostart'

# A perl program that connects to the program's show channel as fast as it
# can, on its socket file and on the abstract name it once used.
# shellcheck disable=SC2016 # perl's own variables
SHOW_FLOOD_PL='use Socket; $| = 1; print "flooding\n";
  for (;;) {
    for my $a ("/run/Movelinth/show/Movelinth.show-window",
               "\0Movelinth/show-window") {
      socket(my $s, PF_UNIX, SOCK_STREAM, 0) or next;
      connect($s, pack_sockaddr_un($a));
      close($s);
    }
  }'

# Shell commands that make a private mount namespace's /etc/xdg/autostart
# an empty tmpfs of mode $autostart_mode (where the machine has no such
# folder, the copy $xdg_copy of /etc/xdg is bound over it instead: see
# program_xdg_copy) and its /run an empty tmpfs, so that the program's
# autostart entry never reaches the machine, and its single-instance
# marker cannot collide with another copy of the program running elsewhere
# on the machine.
# shellcheck disable=SC2016  # expanded by the inner shell
PROGRAM_XDG_RUN_MOUNTS='
  if [ -d /etc/xdg/autostart ]; then
    mount -t tmpfs -o mode="$autostart_mode" mvl-autostart /etc/xdg/autostart
  else
    mount --bind "$xdg_copy" /etc/xdg
  fi
  mount -t tmpfs -o mode=755 mvl-run /run
  if [ -n "${MVL_SERVICE_RUN:-}" ]; then
    mkdir /run/movelinth
    mount --bind "$MVL_SERVICE_RUN" /run/movelinth
  fi'

# What starts the program inside its namespace: $0 the program, $1 the copy
# of /etc/xdg (used where the machine has no autostart folder), $2 when not
# empty the directory of this host's own rsyslog (its rsyslog.conf there),
# $3 when not empty a signal that the program finds ignored (as under nohup).
# It runs in a private mount namespace (ip netns exec has already given the
# command one, with propagation to the machine cut) with the mounts above;
# with MVL_SERVICE_RUN set, that folder (a system service's socket) is its
# /run/movelinth, where the window program looks for the service.
# With $2, the host gets a /dev of its own, holding the machine's devices
# and this host's /dev/log, on which its rsyslog listens and to which the
# program's records go; rsyslog's PID is left in $2/rsyslogd.pid.  Every
# signal but $3 has its default action when the program starts (a background
# job of a script would otherwise ignore SIGINT and SIGQUIT), as from a
# terminal; exec keeps the PID: $! is the program's own.
# shellcheck disable=SC2016  # expanded by the inner shell
VLAN_GUARD_SH='
  set -e
  xdg_copy=$1 autostart_mode=755'"$PROGRAM_XDG_RUN_MOUNTS"'
  if [ -n "$2" ]; then
    mkdir -p "$2/machine-dev"
    mount --rbind /dev "$2/machine-dev"
    mount -t tmpfs -o mode=755 mvl-dev /dev
    for e in "$2"/machine-dev/* "$2"/machine-dev/.[!.]*; do
      [ -e "$e" ] || [ -L "$e" ] || continue
      n="/dev/${e##*/}"
      if [ -L "$e" ]; then cp -P "$e" "$n"
      elif [ -d "$e" ]; then mkdir "$n" && mount --rbind "$e" "$n"
      else touch "$n" && mount --bind "$e" "$n"
      fi
    done
    rsyslogd -n -f "$2/rsyslog.conf" -i "$2/rsyslogd.pidfile" \
      >"$2/rsyslogd.log" 2>&1 &
    echo $! >"$2/rsyslogd.pid"
    i=0
    until [ -S /dev/log ]; do
      i=$((i + 1)); [ $i -lt 600 ] || exit 1; sleep 0.05
    done
    date +%s.%N >"$2/exec.t"
  fi
  exec env --default-signal ${3:+--ignore-signal="$3"} "$0"'

# vlan_start_guard EXE [CFG_MAC]: copies the program into the run directory,
# writes its cfg.ini with the gateway binding and starts it in the host
# namespace on the host's display (vlan_start_x).  With the collector
# (collector.sh) running, the host's own rsyslog forwards its records there.
# With VLAN_APP_IGNORED_SIGNAL set (HUP, say), the program starts with that
# signal ignored, as nohup starts it.
# Sets VLAN_APP_PID and VLAN_APP_T0, the program's start.
vlan_start_guard() {
  local exe="$1" mac="${2:-${VLAN_GW_MAC//:/-}}" xdg_copy="$VLAN_RUN/etc-xdg"
  VLAN_APP_DIR="$VLAN_RUN/app"
  program_copy "$exe" "$VLAN_APP_DIR"
  VLAN_CFG_MAC="$mac"
  program_cfg "$VLAN_APP_DIR" "$mac"
  program_xdg_copy "$xdg_copy" || return 1
  VLAN_APP_T0="$EPOCHREALTIME"
  local logdir=""
  if [[ -n "$VLAN_COLLECTOR_LOG" ]]; then
    logdir="$VLAN_RUN/syslog-host"
    vlan_host_syslog_conf "$logdir" host1 "$(id -u)"
  fi
  "${X_CLIENT[@]}" sh -c "$VLAN_GUARD_SH" "$VLAN_APP_DIR/Movelinth" \
    "$xdg_copy" "$logdir" "${VLAN_APP_IGNORED_SIGNAL:-}" \
    >"$VLAN_RUN/movelinth.log" 2>&1 &
  VLAN_APP_PID=$!
  vlan_track "$VLAN_APP_PID"
  vlan_mark "START program pid $VLAN_APP_PID"
  if [[ -n "$logdir" ]]; then
    vlan_track_syslog "$logdir" || return 1
    # The program's own start, after its host's rsyslog came up.
    wait_for 60 test -s "$logdir/exec.t" || return 1
    VLAN_APP_T0="$(cat "$logdir/exec.t")"
  fi
}

# vlan_start_guard2 EXE: the same program on the second host, on an X
# server of its own (no window manager: nobody looks at it), recording
# through that host's own rsyslog to the collector.  Sets VLAN_APP2_PID.
vlan_start_guard2() {
  local exe="$1" dir="$VLAN_RUN/app2" logdir="$VLAN_RUN/syslog-host2"
  program_copy "$exe" "$dir"
  program_cfg "$dir"
  program_xdg_copy "$VLAN_RUN/etc-xdg" || return 1
  x_start "$VLAN_RUN/xvfb2.log" 800x600x24 ip netns exec "$VLAN_NS_HOST2" ||
    return 1
  vlan_track "$X_PID"
  vlan_host_syslog_conf "$logdir" host2 "$(id -u)"
  mkdir -p "$VLAN_RUN/xdg-runtime2"
  chmod 700 "$VLAN_RUN/xdg-runtime2"
  ip netns exec "$VLAN_NS_HOST2" env DISPLAY="$X_DISPLAY" \
    XDG_RUNTIME_DIR="$VLAN_RUN/xdg-runtime2" sh -c "$VLAN_GUARD_SH" \
    "$dir/Movelinth" "$VLAN_RUN/etc-xdg" "$logdir" >"$VLAN_RUN/movelinth2.log" 2>&1 &
  VLAN_APP2_PID=$!
  vlan_track "$VLAN_APP2_PID"
  vlan_mark "START program on host2 pid $VLAN_APP2_PID"
  vlan_track_syslog "$logdir"
}

vlan_app_running() { kill -0 "$VLAN_APP_PID" 2>/dev/null; }
vlan_app_ended() { ! vlan_app_running; }

# vlan_kill_helper: SIGKILL to the helper the program started, so that the
# entries it made are never taken back by it: what removes them afterwards
# is the program's own ending (through a helper it starts anew).  Without
# this, an ending that forgot its entries would look right, because the
# helper takes them back once the program's end reaches it.
vlan_kill_helper() {
  local pid
  pid="$(pgrep -P "$VLAN_APP_PID" -x movelinth-neigh)" || return 1
  # The program starts a new helper only when the last start was more than
  # a moment (0.9 s) ago; a helper younger than that, killed, would leave
  # the program's ending without one.
  wait_for 30 process_older_than_1s "$pid" || return 1
  kill -KILL "$pid"
  vlan_mark "HELPER pid $pid killed"
  wait_for 30 process_dead "$pid"
}

# process_older_than_1s PID: the process has run for a second or more.
process_older_than_1s() {
  local age
  age="$(ps -o etimes= -p "$1")" || return 1
  ((age >= 1))
}

# process_dead PID: gone, or a zombie its parent has not reaped yet; either
# does nothing any more.
process_dead() {
  [[ ! -e /proc/$1 || $(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) == Z ]]
}

# The expected exit code for the saved MAC text: characters 16, 15, 13 and
# 12 of the 17-character text, in that order.
vlan_exit_code() {
  local m="$VLAN_CFG_MAC"
  printf '%s' "${m:16:1}${m:15:1}${m:13:1}${m:12:1}"
}

# ---------------------------------------------------------------------------
# The program's window, as the X server shows it.  Window ids are X11 ids.

# Prints the id of the program's main window when it is mapped.
main_window() {
  x_run xdotool search --onlyvisible --name '^Movelinth$' 2>/dev/null | head -1
}
window_exists() { x_run xdotool search --name '^Movelinth$' >/dev/null 2>&1; }
window_gone() { ! window_exists; }
window_shown() { [[ -n "$(main_window)" ]]; }
window_hidden() { window_exists && ! window_shown; }

# 0 once the window manager has managed the program's main window at least
# once: openbox marks every window it manages with _OB_APP_TYPE, and the
# mark stays when the window is hidden.
window_managed() {
  local w
  for w in $(x_run xdotool search --name '^Movelinth$' 2>/dev/null); do
    x_run xprop -id "$w" _OB_APP_TYPE 2>/dev/null | grep -q ' = ' &&
      return 0
  done
  return 1
}

# 0 once start-up has left the window hidden.  A start with a saved binding
# maps its window and hides it again at its first paint: before that paint,
# a window not yet mapped and one on screen for that moment both differ from
# what the user is left with.
window_settled_hidden() { window_managed && window_hidden; }

# Closes a box with Return: pressed in the box where it can be activated,
# else wherever the focus is.
press_return_in() {
  x_run xdotool windowactivate --sync "$1" key Return 2>/dev/null ||
    x_run xdotool key Return
}

# shot NAME: a picture of the screen as $MOVELINTH_SHOT_DIR/NAME.png, where
# that is set.
shot() {
  [[ -n "${MOVELINTH_SHOT_DIR:-}" ]] || return 0
  mkdir -p "$MOVELINTH_SHOT_DIR"
  x_screenshot "$MOVELINTH_SHOT_DIR/$1.png" || true
}

vlan_press_hotkey() {
  vlan_mark "HOTKEY Ctrl+Shift+F12"
  x_run xdotool key --clearmodifiers ctrl+shift+F12
}

# The ids of the program's (VLAN_APP_PID's) mapped windows, one a line.
vlan_app_windows() {
  x_run xdotool search --onlyvisible --pid "$VLAN_APP_PID" 2>/dev/null || true
}
vlan_one_app_window() { [[ "$(vlan_app_windows | wc -l)" -eq 1 ]]; }

# Prints the id of a mapped window of the program other than its main
# window: the exit-code dialog while it is open.
vlan_dialog_window() {
  local main="$1" w
  for w in $(vlan_app_windows); do
    [[ "$w" != "$main" ]] && { echo "$w"; return 0; }
  done
  return 1
}
vlan_dialog_open() { vlan_dialog_window "$1" >/dev/null; }

# Clicks the Exit button of the shown main window.  The button sits at the
# same place relative to the window as in the dialog template (49,210 with
# size 50x14 in a 214x231 dialog), so its centre is found from the window's
# size, whatever the pixel scale of the toolkit.
vlan_click_exit() {
  local win="$1" w h geometry WIDTH="" HEIGHT=""
  geometry="$(x_run xdotool getwindowgeometry --shell "$win" 2>/dev/null)" ||
    return 1
  eval "$geometry"
  w="$WIDTH"
  h="$HEIGHT"
  [[ -n $w && -n $h ]] || return 1
  x_run xdotool mousemove --window "$win" $((w * 74 / 214)) $((h * 217 / 231)) \
    click 1
}

# Leaves the program through the exit-code dialog: shows the window if it is
# hidden, presses Exit (or, when no dialog comes up, asks the window manager
# to close the window, which leads to the same dialog), types the code and
# Return.  Sets VLAN_EXIT_PATH to "Exit button" or "close request" and
# VLAN_APP_RC to the program's exit status; fails when it does not end.
# With VLAN_DIALOG_SHOT set, a picture of the dialog goes there.
vlan_exit_via_dialog() {
  local code win="" dlg deadline=$((SECONDS + 60))
  code="$(vlan_exit_code)"
  # The window exists and its hotkey is taken once the window manager has
  # managed it.  A start with a saved binding shows the window for a moment
  # and hides it at its first paint, so a window found on screen may be gone
  # by the time the click lands: then the window is looked for again.
  wait_for 30 window_managed || return 1
  while :; do
    ((SECONDS < deadline)) || return 1
    window_shown || {
      vlan_press_hotkey
      wait_for 15 window_shown || continue
    }
    win="$(main_window)"
    [[ -n $win ]] || continue
    vlan_mark "CLICK Exit"
    VLAN_EXIT_PATH="Exit button"
    vlan_click_exit "$win" && wait_for 5 vlan_dialog_open "$win" && break
    window_shown || continue
    vlan_mark "CLOSE close request (Alt+F4)"
    x_run xdotool windowactivate --sync "$win" key --clearmodifiers alt+F4 \
      2>/dev/null || true
    VLAN_EXIT_PATH="close request"
    wait_for 10 vlan_dialog_open "$win" && break
    window_shown && return 1
  done
  dlg="$(vlan_dialog_window "$win")"
  vlan_mark "CODE typed into the exit-code dialog"
  x_run xdotool windowfocus --sync "$dlg" 2>/dev/null || true
  x_run xdotool type --delay 40 "$code"
  if [[ -n "${VLAN_DIALOG_SHOT:-}" ]]; then
    x_screenshot "$VLAN_DIALOG_SHOT" || true
  fi
  x_run xdotool key Return
  wait_for 20 vlan_app_ended || return 1
  VLAN_APP_RC=0
  wait "$VLAN_APP_PID" || VLAN_APP_RC=$?
  vlan_mark "ENDED program exit code $VLAN_APP_RC"
}
