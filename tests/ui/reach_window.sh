#!/usr/bin/env bash
# The hidden window can be reached without relying on an X11 grab:
#   - a second start of the program shows the running instance's window and
#     ends with exit code 0; a request from another user is ignored, also
#     from the desktop user a root instance runs for (SUDO_UID), since root's
#     channel lies in a folder only root may enter: that start, answered by
#     no instance, says in a box that it cannot make sure it runs only once
#     and ends with exit code 1, the running window left hidden; another user who
#     listens first on the name of the old abstract socket cannot answer in
#     the program's place, and a flood of connections from another user does
#     not keep a second start from showing the window;
#   - in a Wayland session the show/hide shortcut is bound through the
#     desktop portal's GlobalShortcuts, and its Activated signal shows and
#     hides the window; where that portal is missing, declines or later
#     withdraws the shortcut, and in X11 sessions, the X11 grab serves.
#
#   reach_window.sh <Movelinth> <mock_portal> <grab_probe>
#
# Everything runs on a private Xvfb and a private session bus.  Each program
# instance runs in a network namespace of its own (no adapters: nothing to
# guard) and a private mount namespace whose /run and /etc/xdg/autostart
# are empty tmpfs, so neither its lock, its show channel nor its autostart
# entry meets the machine's.  Skipped (77) without root, namespaces, Xvfb,
# xdotool or dbus-daemon.
set -euo pipefail
LIB="$(cd "$(dirname "$0")/../../scripts/lib" && pwd)"
# shellcheck source=scripts/lib/program.sh
source "$LIB/program.sh"
# shellcheck source=scripts/lib/check.sh
source "$LIB/check.sh"

EXE="${1:?usage: reach_window.sh MOVELINTH MOCK_PORTAL GRAB_PROBE}"
MOCK="${2:?usage: reach_window.sh MOVELINTH MOCK_PORTAL GRAB_PROBE}"
PROBE="${3:?usage: reach_window.sh MOVELINTH MOCK_PORTAL GRAB_PROBE}"
require_root_namespaces
require_tools Xvfb xdotool dbus-daemon dbus-send setpriv

RUN="$(mktemp -d /tmp/mvl-reach-XXXXXX)"
# Another user runs the same executable in one of the cases.
chmod 755 "$RUN"
program_copy "$EXE" "$RUN"
cat >"$RUN/cfg.ini" <<'EOF'
[Data]
IP=192.168.1.1
MAC=02-6C-3A-00-1B-2F
Language=0

[Settings]
ProbeHost=127.0.0.1
EOF
PIDS=()
cleanup() {
  stop_pids 15 "${PIDS[@]}"
  rm -rf "$RUN"
}
at_exit cleanup

# Every log of the run, after a failure.
explain() { show_logs "$RUN"; }
nonempty() { [[ -s $1 ]]; }

# A private X server and a private session bus.  Both listen on paths in
# the file system, which the namespaces share.
x_start "$RUN/xvfb.log" 1024x768x24 || abort "Xvfb starts"
PIDS+=("$X_PID")
export DISPLAY="$X_DISPLAY"
dbus-daemon --session --nofork --address="unix:path=$RUN/bus" \
  --print-address=3 3>"$RUN/bus.addr" >"$RUN/bus.log" 2>&1 &
PIDS+=($!)
wait_for 30 nonempty "$RUN/bus.addr" || abort "the session bus starts"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$RUN/bus"

export QT_QPA_PLATFORM=xcb LC_ALL=C LANG=C
export XDG_RUNTIME_DIR="$RUN/xdg"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY SUDO_UID PKEXEC_UID

# --- the running instance
FIRST=""
# start_first ENV=VALUE...: starts it with a saved binding, waits until it
# has hidden its window.
start_first() {
  # shellcheck disable=SC2016 # expanded by the inner shell
  env "$@" unshare -n -m --propagation private sh -c "$PROGRAM_PRIVATE_MOUNTS"'
    exec "$0"' "$RUN/Movelinth" >"$RUN/first.log" 2>&1 &
  FIRST=$!
  PIDS+=("$FIRST")
  wait_for 60 window_exists || abort "the program opens its window ($*)"
  wait_for 60 window_hidden || abort "the program starts hidden ($*)"
}
stop_first() {
  kill -KILL "$FIRST" 2>/dev/null || true
  wait "$FIRST" 2>/dev/null || true
  wait_for 30 window_gone || abort "the window goes with the process"
}
# second_start USER: starts the program again, as USER, inside the running
# instance's namespaces; gives its exit code.
second_start() {
  local rc=0
  if [[ $1 == root ]]; then
    timeout 60 nsenter -t "$FIRST" -m -n "$RUN/Movelinth" \
      >"$RUN/second.log" 2>&1 || rc=$?
  else
    # A runtime folder of the user's own: given root's, the window toolkit
    # would make /tmp/runtime-$1 and leave it there.
    local xdg="$RUN/xdg-$1"
    if [[ ! -d $xdg ]]; then
      mkdir -m 700 "$xdg"
      chown "$(id -u "$1"):$(id -g "$1")" "$xdg"
    fi
    timeout 60 nsenter -t "$FIRST" -m -n setpriv --reuid="$(id -u "$1")" \
      --regid="$(id -g "$1")" --clear-groups env XDG_RUNTIME_DIR="$xdg" \
      "$RUN/Movelinth" >"$RUN/second.log" 2>&1 || rc=$?
  fi
  return "$rc"
}

# second_start_boxed USER: a second start that no instance answers puts up
# its box; the box is closed as a user would, and the start's exit code
# given.  The first instance's window is hidden, so the one visible window
# named after the program is the box.
second_start_boxed() {
  local pid rc=0
  second_start "$1" &
  pid=$!
  if ! wait_for 60 window_shown; then
    wait "$pid" || rc=$?
    echo "  no box came up (the start ended with $rc)"
    return 125
  fi
  xdotool search --onlyvisible --name '^Movelinth$' |
    while read -r w; do press_return_in "$w"; done
  wait "$pid" || rc=$?
  return "$rc"
}

echo "# a second start"
NOBODY_UID="$(id -u nobody)"
# first instance's environment | who starts again | expected
cases=(
  "XDG_SESSION_TYPE=x11|root|taken"
  "XDG_SESSION_TYPE=wayland|root|taken"
  "XDG_SESSION_TYPE=x11|nobody|ignored"
  "SUDO_UID=$NOBODY_UID|nobody|ignored"
)
for c in "${cases[@]}"; do
  IFS='|' read -r envs who expect <<<"$c"
  what="$who starts it again ($envs)"
  start_first "$envs"
  rc=0
  if [[ $expect == taken ]]; then
    second_start "$who" || rc=$?
    [[ $rc -eq 0 ]] || abort "$what: the second start exits with 0 (got $rc)"
  else
    second_start_boxed "$who" || rc=$?
    [[ $rc -eq 1 ]] || abort "$what: the second start shows its box and exits with 1 (got $rc)"
  fi
  kill -0 "$FIRST" 2>/dev/null || abort "$what: the first instance runs on"
  if [[ $expect == taken ]]; then
    wait_for 60 window_shown || abort "$what: the window shows"
    # The second start waited for the answer, so a hide would be done.
    second_start "$who" || abort "$what: a start while shown exits with 0"
    window_shown || abort "$what: a start while shown leaves it shown"
  else
    # The refusal is complete when the second start has ended.
    window_hidden || abort "$what: the window stays hidden"
    second_start root || abort "$what: root's start exits with 0"
    wait_for 60 window_shown || abort "$what: root's start still shows it"
  fi
  ok "$what: the request is $expect"
  stop_first
done

echo "# another user squats the old channel, or floods the new one"
# Another user listens, before the program starts, on the abstract socket
# name the program once used, and answers every connection as the program
# would; or tries to connect to the channel as fast as it can, on the
# socket file and on the old name.  Run with perl, as the user nobody.
# shellcheck disable=SC2016 # perl's own variables
SQUAT='use Socket;
  socket(my $s, PF_UNIX, SOCK_STREAM, 0) or die "socket: $!";
  bind($s, pack_sockaddr_un("\0Movelinth/show-window")) or die "bind: $!";
  listen($s, 64) or die "listen: $!";
  $| = 1; print "ready\n";
  while (accept(my $c, $s)) { syswrite($c, "1"); close($c); }'
# start_other_first NAME PERL: starts the other user's program in fresh
# namespaces like the instance's, waits for its first line; then starts the
# instance inside those namespaces (FIRST) and waits until it hides.
OTHER=""
start_other_first() {
  # shellcheck disable=SC2016 # expanded by the inner shell
  unshare -n -m --propagation private sh -c "$PROGRAM_PRIVATE_MOUNTS"'
    exec setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups \
      perl -e "$0"' "$2" >"$RUN/$1.log" 2>&1 &
  OTHER=$!
  PIDS+=("$OTHER")
  wait_for 30 nonempty "$RUN/$1.log" || abort "the other user's $1 starts"
  nsenter -t "$OTHER" -m -n "$RUN/Movelinth" >"$RUN/first.log" 2>&1 &
  FIRST=$!
  PIDS+=("$FIRST")
  wait_for 60 window_exists || abort "the program opens its window beside the $1"
  wait_for 60 window_hidden || abort "the program starts hidden beside the $1"
}
# The running instance's namespaces are the other user's: sharing them, a
# flood of several of the other user's processes.
for other in squatter flooder; do
  others=()
  if [[ $other == squatter ]]; then
    start_other_first squatter "$SQUAT"
    grep -qx ready "$RUN/squatter.log" || abort "the squatter holds the old name"
  else
    start_other_first flooder "$SHOW_FLOOD_PL"
    for _ in 1 2 3; do
      nsenter -t "$OTHER" -m -n setpriv --reuid=nobody --regid="$(id -g nobody)" \
        --clear-groups perl -e "$SHOW_FLOOD_PL" >>"$RUN/flooder.log" 2>&1 &
      others+=($!)
      PIDS+=($!)
    done
  fi
  second_start root || abort "$other: root's second start exits with 0"
  wait_for 60 window_shown ||
    abort "$other: root's second start shows the window, whatever the other user does"
  kill -0 "$FIRST" 2>/dev/null || abort "$other: the instance runs on"
  ok "$other of another user: root's second start shows the window"
  stop_first
  for p in "$OTHER" "${others[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  for p in "$OTHER" "${others[@]}"; do wait "$p" 2>/dev/null || true; done
done

echo "# another user who gets past root's folder"
# Root's channel lies in a folder only root may enter, so another user's
# connection never reaches it; both sides check the other's user all the
# same.  A user given CAP_DAC_OVERRIDE (and CAP_CHOWN) passes the folder,
# which shows those checks: the instance takes no request from that user,
# and root's second start takes no answer from a socket that user made in
# the channel's place, though it bears root's name.
SOCKET=/run/Movelinth/show/Movelinth.show-window
PAST_FOLDER=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups
  --inh-caps "+dac_override,+chown" --ambient-caps "+dac_override,+chown")
# shellcheck disable=SC2016 # perl's own variables
ASK_PL='use Socket;
  socket(my $s, PF_UNIX, SOCK_STREAM, 0) or die "socket: $!";
  connect($s, pack_sockaddr_un($ARGV[0])) or die "connect: $!";
  my $got = sysread($s, my $answer, 1);
  print defined($got) && $got == 1 ? "answered $answer\n" : "no answer\n";'
# shellcheck disable=SC2016 # perl's own variables
IMPOSTOR_PL='use Socket;
  unlink $ARGV[0];
  socket(my $s, PF_UNIX, SOCK_STREAM, 0) or die "socket: $!";
  bind($s, pack_sockaddr_un($ARGV[0])) or die "bind: $!";
  chown 0, 0, $ARGV[0] or die "chown: $!";
  listen($s, 8) or die "listen: $!";
  $| = 1; print "ready\n";
  while (accept(my $c, $s)) { syswrite($c, "1"); close($c); }'
start_first "XDG_SESSION_TYPE=x11"
nsenter -t "$FIRST" -m -n test -S "$SOCKET" || abort "the channel is at $SOCKET"
answer="$(timeout 60 nsenter -t "$FIRST" -m -n "${PAST_FOLDER[@]}" \
  perl -e "$ASK_PL" "$SOCKET" 2>&1)" || true
[[ $answer == "no answer" ]] ||
  abort "a request of another user past the folder is refused (got: $answer)"
# The refusal is complete when the connection has ended.
window_hidden || abort "another user's request leaves the window hidden"
ok "another user past root's folder: the instance takes no request"
nsenter -t "$FIRST" -m -n "${PAST_FOLDER[@]}" perl -e "$IMPOSTOR_PL" \
  "$SOCKET" >"$RUN/impostor.log" 2>&1 &
IMPOSTOR=$!
PIDS+=("$IMPOSTOR")
wait_for 30 grep -qx ready "$RUN/impostor.log" ||
  abort "the other user's socket takes the channel's place"
rc=0
second_start_boxed root || rc=$?
[[ $rc -eq 1 ]] ||
  abort "root's second start trusts no answer of another user's socket: its box and exit code 1 (got $rc)"
ok "another user's socket in the channel's place: root's second start takes no answer from it"
kill -KILL "$IMPOSTOR" 2>/dev/null || true
wait "$IMPOSTOR" 2>/dev/null || true
stop_first

echo "# the show/hide shortcut"
MOCK_PID=""
start_mock() {
  "$MOCK" "$@" >"$RUN/portal.log" 2>&1 &
  MOCK_PID=$!
  PIDS+=("$MOCK_PID")
  wait_for 30 grep -qx ready "$RUN/portal.log" || abort "the mock portal starts"
}
stop_mock() {
  kill -TERM "$MOCK_PID" 2>/dev/null || true
  wait "$MOCK_PID" 2>/dev/null || true
  MOCK_PID=""
}
# Trying the grab would hold it for a moment, and a program taking it in
# that moment would be refused: where the program may be taking it, a
# watcher started beforehand sees it done instead.
grab_free() { "$PROBE" >/dev/null 2>&1; }
WATCH_PID=""
start_grab_watch() {
  "$PROBE" --watch >"$RUN/grab-watch.log" 2>&1 &
  WATCH_PID=$!
  PIDS+=("$WATCH_PID")
  wait_for 30 grep -qx watching "$RUN/grab-watch.log" ||
    abort "the grab watcher starts"
}
grab_taken() { grep -qx grabbed "$RUN/grab-watch.log"; }
stop_grab_watch() {
  kill -TERM "$WATCH_PID" 2>/dev/null || true
  wait "$WATCH_PID" 2>/dev/null || true
  WATCH_PID=""
}
press_keys() { xdotool key ctrl+shift+F12; }
activate() {
  local out
  out="$(dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop \
    /org/freedesktop/portal/desktop org.movelinth.test.MockPortal.Activate \
    string:show-hide)" || return 1
  [[ $out == *"uint32 1"* ]]
}

# session type | portal (none, offers, declines, withdraws) | the shortcut's way
cases=(
  "wayland|offers|portal"
  "wayland|none|grab"
  "wayland|declines|grab"
  "wayland|withdraws|grab"
  "x11|offers|grab"
)
for c in "${cases[@]}"; do
  IFS='|' read -r session portal way <<<"$c"
  what="$session session, portal $portal"
  case $portal in
    offers) start_mock ;;
    declines) start_mock --refuse-bind ;;
    withdraws) start_mock --withdraw ;;
  esac
  [[ $way == portal ]] || start_grab_watch
  start_first "XDG_SESSION_TYPE=$session"
  if [[ $way == portal ]]; then
    wait_for 60 grep -q '^bound show-hide CTRL+SHIFT+F12 ' "$RUN/portal.log" ||
      abort "$what: the shortcut is bound with its preferred trigger"
    # One press would otherwise toggle twice under XWayland.
    grab_free || abort "$what: no X11 grab beside the portal's shortcut"
    toggle=activate
  else
    case $portal in
      declines) wait_for 60 grep -qx refused "$RUN/portal.log" ;;
      withdraws) wait_for 60 grep -qx withdrawn "$RUN/portal.log" ;;
    esac || abort "$what: the portal is asked"
    wait_for 60 grab_taken || abort "$what: the X11 grab is taken"
    stop_grab_watch
    [[ $session == wayland ]] || ! grep -q '^session ' "$RUN/portal.log" ||
      abort "$what: an X11 session does not ask the portal"
    toggle=press_keys
  fi
  $toggle || abort "$what: the shortcut is pressed"
  wait_for 60 window_shown || abort "$what: the first press shows the window"
  $toggle || abort "$what: the shortcut is pressed again"
  wait_for 60 window_hidden || abort "$what: the second press hides it"
  ok "$what: the shortcut through the $way shows and hides the window"
  stop_first
  [[ -z $MOCK_PID ]] || stop_mock
done
summary
