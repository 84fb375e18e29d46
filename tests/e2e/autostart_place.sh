#!/usr/bin/env bash
# The autostart entry for every user over the real program: only root
# writes it, always root:root 0644, and only for an executable that root
# alone can change, up to /; a user's untick is that user's own override.
#
#   autostart_place.sh <Movelinth>
#
# Each case runs the program in a private mount and network namespace on a
# private Xvfb: /etc/xdg, /run, /opt and /root are empty tmpfs there, so the
# machine's own entry, lock, folders and home stay untouched, and the exit
# steps empty only the namespace's own neighbour table.  Skipped (77)
# without root, namespaces, Xvfb, xdotool or setpriv.
set -euo pipefail
LIB="$(cd "$(dirname "$0")/../../scripts/lib" && pwd)"
# shellcheck source=scripts/lib/program.sh
source "$LIB/program.sh"
# shellcheck source=scripts/lib/check.sh
source "$LIB/check.sh"

EXE="${1:?usage: autostart_place.sh MOVELINTH}"
require_root_namespaces
require_tools Xvfb xdotool setpriv

RUN="$(mktemp -d /tmp/mvl-place-XXXXXX)"
chmod 755 "$RUN"
PIDS=()
cleanup() {
  stop_pids 10 "${PIDS[@]}"
  rm -rf "$RUN"
}
at_exit cleanup

# Every log of the run, after a failed case.
explain() { show_logs "$RUN"; }

x_start "$RUN/xvfb.log" 1024x768x24 || abort "Xvfb starts"
PIDS+=("$X_PID")
export DISPLAY="$X_DISPLAY" QT_QPA_PLATFORM=xcb LC_ALL=C LANG=C
unset WAYLAND_DISPLAY XDG_CONFIG_HOME

USER_NAME=nobody
USER_GROUP="$(id -gn "$USER_NAME")"
mkdir -m 700 "$RUN/home" "$RUN/xdg-runtime" "$RUN/xdg-root"
chown "$USER_NAME:$USER_GROUP" "$RUN/home" "$RUN/xdg-runtime"
# The helper that changes the neighbour table goes along, as installed:
# without it the program would open with its "not guarded" box.
program_copy "$EXE" "$RUN"
chmod 755 "$RUN/Movelinth" "$RUN/movelinth-neigh"

# Inside the namespaces (the script below): $1 where the copy goes, below
# /opt; $2 owner:mode of the copy, $3 of its folder, $4 of the folder above
# it (owner:mode, chown's user.group for a group); $5 the entry before the
# start ("none", or owner:mode of an entry that names $7); $6 "root", or
# "user" for a start as
# $USER_NAME who unticks the box and presses OK.  Prints the entry after the
# start as "owner:mode Exec-line", or "none", and for a user's start the
# user's own override.
# shellcheck disable=SC2016 # expanded by the inner shell
INSIDE='
set -eu
place=$1 exe_om=$2 dir_om=$3 parent_om=$4 before=$5 who=$6 names=$7
mount -t tmpfs -o mode=755 mvl-xdg /etc/xdg
mkdir -m 755 /etc/xdg/autostart
mount -t tmpfs -o mode=755 mvl-run /run
mkdir -m 755 /run/Movelinth
install -m 640 -o root -g "$USER_GROUP" /dev/null /run/Movelinth/Movelinth.lock
mount -t tmpfs -o mode=755 mvl-opt /opt
mount -t tmpfs -o mode=700 mvl-root /root
exe=/opt/$place/Movelinth
dir=${exe%/*}
parent=${dir%/*}
mkdir -p "$dir"
cp "$RUN/Movelinth" "$exe"
cp "$RUN/movelinth-neigh" "$dir/movelinth-neigh"
set_om() { chown "${1%:*}" "$2"; chmod "${1#*:}" "$2"; }
[ "$parent" = /opt ] || set_om "$parent_om" "$parent"
set_om "$dir_om" "$dir"
set_om "$exe_om" "$exe"
# The user guards through the capability on the helper, as installed.
[ "$who" = root ] || setcap cap_net_admin+ep "$dir/movelinth-neigh"
printf "[Data]\nLanguage=0\n[Settings]\nProbeHost=127.0.0.1\n" >"$dir/cfg.ini"
[ "$who" = root ] || chown "$USER_NAME" "$dir/cfg.ini"
entry=/etc/xdg/autostart/Movelinth.desktop
if [ "$before" != none ]; then
  printf "[Desktop Entry]\nType=Application\nName=Movelinth\nExec=\"%s\"\n" "$names" >"$entry"
  set_om "$before" "$entry"
fi
if [ "$who" = root ]; then
  XDG_RUNTIME_DIR="$RUN/xdg-root" "$exe" >"$RUN/app.log" 2>&1 &
else
  setpriv --reuid="$USER_NAME" --regid="$USER_GROUP" --clear-groups \
    env HOME="$RUN/home" XDG_RUNTIME_DIR="$RUN/xdg-runtime" "$exe" \
    >"$RUN/app.log" 2>&1 &
fi
app=$!
win=
shown() { win=$(xdotool search --onlyvisible --name "^Movelinth\$" 2>/dev/null | head -n1); [ -n "$win" ]; }
i=0
until shown; do
  i=$((i + 1)); [ $i -lt 600 ] || { echo "no window"; kill $app; exit 1; }
  kill -0 $app 2>/dev/null || { echo "the program ended"; exit 1; }
  sleep 0.1
done
override=$RUN/home/.config/autostart/Movelinth.desktop
if [ "$who" = user ]; then
  # The dialog is 214 x 231 units: the box at (19, 189), OK at (103, 210).
  eval "$(xdotool getwindowgeometry --shell "$win")"
  xdotool mousemove --window "$win" $((WIDTH * 40 / 214)) $((HEIGHT * 194 / 231)) click 1
  xdotool mousemove --window "$win" $((WIDTH * 128 / 214)) $((HEIGHT * 217 / 231)) click 1
  i=0
  until [ -s "$override" ]; do
    i=$((i + 1)); [ $i -lt 300 ] || break
    sleep 0.1
  done
fi
kill -TERM $app
wait $app || true
if [ -e "$entry" ]; then
  echo "$(stat -c "%U:%G %a" "$entry") $(grep "^Exec=" "$entry")"
else
  echo none
fi
if [ "$who" = user ]; then
  if [ -e "$override" ]; then
    echo "override $(stat -c %U "$override") $(grep -c "^Hidden=true" "$override")"
  else
    echo "override none"
  fi
fi
'
export RUN USER_NAME USER_GROUP

INSTALLED='root:root 644 Exec="/opt/movelinth/Movelinth"'
OTHER_ROOT='root:root 644 Exec="/opt/other/Movelinth"'
OTHER_OLD="root:$USER_GROUP 664 Exec=\"/opt/other/Movelinth\""
# what | place | exe | folder | parent | entry before | who | expected
cases=(
  "root, installed in a root-only path, no entry|movelinth|root:755|root:755|-|none|root|$INSTALLED"
  "root, installed, the entry of another copy as an old package left it|movelinth|root:755|root:755|-|root.$USER_GROUP:664|root|$INSTALLED"
  "root, a copy another user owns, no entry|movelinth|$USER_NAME:755|root:755|-|none|root|none"
  "root, a copy another user owns|movelinth|$USER_NAME:755|root:755|-|root.root:644|root|$OTHER_ROOT"
  "root, a copy in a folder another user owns|movelinth|root:755|$USER_NAME:755|-|root.root:644|root|$OTHER_ROOT"
  "root, a copy in a group-writable folder|movelinth|root:755|root:775|-|root.root:644|root|$OTHER_ROOT"
  "root, a copy under a group-writable parent|tools/movelinth|root:755|root:755|root:775|root.root:644|root|$OTHER_ROOT"
  "root, a group-writable copy and an old entry|movelinth|root:775|root:755|-|root.$USER_GROUP:664|root|$OTHER_OLD"
)
for c in "${cases[@]}"; do
  IFS='|' read -r what place exe_om dir_om parent_om before who expected <<<"$c"
  got="$(unshare -m -n --propagation private sh -c "$INSIDE" sh "$place" \
    "$exe_om" "$dir_om" "${parent_om/-/root:755}" "$before" "$who" \
    /opt/other/Movelinth 2>"$RUN/inside.log")" || true
  if [[ $got == "$expected" ]]; then
    ok "$what: $got"
  else
    fail "$what: the entry is '$got', expected '$expected'"
    explain
  fi
done

# A user's untick is the user's own override; the entry for every user stays
# as root wrote it.
got="$(unshare -m -n --propagation private sh -c "$INSIDE" sh movelinth \
  root:755 root:755 root:755 root.root:644 user /opt/movelinth/Movelinth \
  2>"$RUN/inside.log")" || true
expected="$INSTALLED
override $USER_NAME 1"
if [[ $got == "$expected" ]]; then
  ok "a user's untick and OK: the override in the user's home, the entry untouched"
else
  fail "a user's untick: got '$got', expected '$expected'"
  explain
fi
summary
