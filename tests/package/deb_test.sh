#!/usr/bin/env bash
# The Debian package installed for real, used and purged, on this machine but
# in a throwaway root: a private mount namespace in which /etc, /opt, /usr and
# /var are overlays whose changes go to a scratch folder, removed at the end.
# No systemd runs there, and systemctl is taken away: installing must not
# need either.
#
#   deb_test.sh <movelinth_VERSION_ARCH.deb>
#
# Checks:
#   - lintian finds nothing to report on the package,
#   - dpkg -i installs the window program, the helper, the service and its
#     unit, the menu and autostart entries, enables the unit (the symbolic
#     link deb-systemd-helper makes), creates the service's system user and
#     the binding's file in root's folder; no file of the package carries a
#     capability; an earlier version's marker opened to netdev closes,
#   - the service, started as its unit starts it, guards a host on a virtual
#     LAN with no window program and repairs a forged entry,
#   - a member of netdev cannot change the binding's file, and with the
#     administrator's lock cannot change the binding through the channel
#     either; the member's window program attaches to the service as its
#     view (no helper, nothing guarded in-process),
#   - installing again keeps the binding and the enablement,
#   - dpkg --purge removes the unit's enablement, the binding, the service's
#     state and user, and leaves nothing of the package behind.
# Exit status 77 (skipped) where root, mount or network namespaces are
# missing.
set -euo pipefail

DEB="$(realpath "${1:?usage: deb_test.sh PACKAGE.deb}")"
LIB="$(cd "$(dirname "$0")/../../scripts/lib" && pwd)"
# shellcheck source=scripts/lib/program.sh
source "$LIB/program.sh"
# shellcheck source=scripts/lib/check.sh
source "$LIB/check.sh"

if [[ -z "${MVL_DEB_INNER:-}" ]]; then
  [[ $EUID -eq 0 ]] || skip "needs root (dpkg, mount and network namespaces)"
  unshare -m true 2>/dev/null || skip "mount namespaces cannot be created here"
  # Everything mounted from here on is private to this namespace and goes
  # with it.
  MVL_DEB_INNER=1 exec unshare -m --propagation private bash "$0" "$@"
fi

EXE=/opt/movelinth/Movelinth
HELPER=/opt/movelinth/movelinth-neigh
DAEMON=/usr/libexec/movelinth/movelinthd
UNIT=/usr/lib/systemd/system/movelinth.service
WANTS=/etc/systemd/system/multi-user.target.wants/movelinth.service
INI=/etc/movelinth/cfg.ini
AUTOSTART=/etc/xdg/autostart/Movelinth.desktop
MARKER=/run/Movelinth/Movelinth.lock
MEMBER=mvl-member
PY=/usr/bin/python3

# What a run that cannot go on shows.
explain() {
  echo "--- service output"
  cat "$VLAN_RUN/movelinthd.log" 2>/dev/null || true
  echo "--- window program output"
  cat "$VLAN_RUN/movelinth.log" 2>/dev/null || true
}

[[ -x $PY ]] || skip "needs $PY to speak to the service's channel"

SCRATCH="$(mktemp -d /tmp/mvl-deb-XXXXXX)"
MOUNTED=()
MADE_DIRS=()
SERVICE_PID=""
cleanup() {
  if [[ -n $SERVICE_PID ]]; then kill -TERM "$SERVICE_PID" 2>/dev/null || true; fi
  vlan_down
  local i
  for ((i = ${#MOUNTED[@]} - 1; i >= 0; i--)); do
    umount -l "${MOUNTED[i]}" 2>/dev/null || true
  done
  for i in "${MADE_DIRS[@]}"; do rmdir "$i" 2>/dev/null || true; done
  rm -rf "$SCRATCH"
}
at_exit cleanup

vlan_init deb
# lintian's temporary files go to the scratch folder: some it leaves.
check "lintian reports nothing" \
  test -z "$(TMPDIR="$SCRATCH" lintian --pedantic "$DEB" 2>&1 |
    grep -v 'root privileges')"

# The throwaway root.
for d in /etc /opt /usr /var; do
  name="${d#/}"
  mkdir -p "$SCRATCH/$name-upper" "$SCRATCH/$name-work"
  mount -t overlay "mvl-deb-$name" \
    -o "lowerdir=$d,upperdir=$SCRATCH/$name-upper,workdir=$SCRATCH/$name-work" "$d"
  MOUNTED+=("$d")
done
# The machine's folders in /run: tmpfs of this namespace's own over them.
for d in /run/Movelinth /run/movelinth; do
  if [[ ! -d $d ]]; then
    mkdir -m 0755 "$d"
    MADE_DIRS+=("$d")
  fi
  mount -t tmpfs -o mode=0755 "mvl-deb-${d##*/}" "$d"
  MOUNTED+=("$d")
done
# No systemctl: the maintainer scripts must do without it where systemd
# does not run.
rm -f /usr/bin/systemctl /bin/systemctl 2>/dev/null || true
[[ ! -d /run/systemd/system ]] || abort "systemd runs here: its units are the machine's"

# What an earlier version left: the group netdev and its marker.
getent group netdev >/dev/null || groupadd --system netdev
install -m 0640 -o root -g netdev /dev/null "$MARKER"
need "package installs" dpkg -i "$DEB"

owner_mode() { stat -c '%U:%G %a' "$1"; }
check "program root:root 0755" test "$(owner_mode "$EXE")" = "root:root 755"
check "helper root:root 0755" test "$(owner_mode "$HELPER")" = "root:root 755"
check "service root:root 0755" test "$(owner_mode "$DAEMON")" = "root:root 755"
package_files() { dpkg -L movelinth | while read -r f; do [[ -f $f ]] && echo "$f"; done; }
capabilities() { package_files | xargs getcap; getcap -r /opt/movelinth /usr/libexec/movelinth 2>/dev/null; }
check "no file of the package carries a capability" test -z "$(capabilities)"
check "the unit is installed" test -f "$UNIT"
# deb-systemd-helper names the unit by /lib or /usr/lib, one file on a
# merged /usr.
enabled() { [[ -L $WANTS && "$(readlink -f "$WANTS")" == "$(readlink -f "$UNIT")" ]]; }
check "the unit is enabled for boot" enabled
check "the service user is a system user without a login" \
  test "$(getent passwd movelinth | awk -F: '$3 < 1000 { print $7 }')" = /usr/sbin/nologin
check "binding folder root:root 0755" \
  test "$(owner_mode /etc/movelinth)" = "root:root 755"
check "binding file the service's, 0644" \
  test "$(owner_mode "$INI")" = "movelinth:movelinth 644"
check "autostart entry root:root 0644" \
  test "$(owner_mode "$AUTOSTART")" = "root:root 644"
check "the earlier marker is root's alone" \
  test "$(owner_mode "$MARKER")" = "root:root 600"
# The entry as installed, before any program of the package has run.
autostart_installed="$(cat "$AUTOSTART")"
check "menu entry" test -f /usr/share/applications/movelinth.desktop

useradd --no-create-home --gid users --groups netdev "$MEMBER"

not() { ! "$@"; }

# Runs a command as a user without any right of root: setpriv keeps the
# capabilities of root up to its own exec, so it starts a shell first (whose
# exec drops them), and the shell starts the command.
as_user() {
  local user="$1"
  shift
  setpriv --reuid="$user" --regid=users --init-groups \
    /bin/sh -c 'exec "$@"' sh "$@"
}

member_writes_binding() { as_user "$MEMBER" sh -c "echo >>$INI" 2>/dev/null; }
member_opens_marker() { as_user "$MEMBER" sh -c "exec <$MARKER" 2>/dev/null; }
check "a member cannot change the binding's file" not member_writes_binding
check "a member cannot open the marker" not member_opens_marker

vlan_up
need "X display with a window manager" vlan_start_x

# The binding, as an administrator writes it; then the service as its unit
# starts it: its user, CAP_NET_ADMIN alone, ambient, no new privileges.
printf '[Data]\nIP=%s\nMAC=%s\n' "$VLAN_GW_IP" "${VLAN_GW_MAC//:/-}" >"$INI"
install -d -m 0755 -o movelinth -g movelinth /run/movelinth
vlan_host_talks_to_gateway
ip netns exec "$VLAN_NS_HOST" setpriv --reuid=movelinth --regid=movelinth \
  --clear-groups --inh-caps=-all,+net_admin --ambient-caps=-all,+net_admin \
  --bounding-set=-all,+net_admin --no-new-privs -- "$DAEMON" \
  >"$VLAN_RUN/movelinthd.log" 2>&1 &
SERVICE_PID=$!
vlan_track "$SERVICE_PID"
need "the service binds the gateway with no window program" \
  wait_for 60 vlan_gw_guarded
vlan_tamper_replace
check "a forged entry is repaired" wait_for 30 vlan_gw_guarded

# One request over the channel as USER; prints the answer's error number.
ask() {
  local user="$1" type="$2" mac="${3:-}"
  as_user "$user" "$PY" -c '
import socket, struct, sys
kind, ip, mac = int(sys.argv[1]), sys.argv[2].encode(), sys.argv[3].encode()
msg = struct.pack("<II16s18s5sB16x", 0x314c564d, kind, ip if mac else b"",
                  mac, b"", 0)
s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
s.settimeout(5)
s.connect("/run/movelinth/guard.sock")
s.send(msg)
print(struct.unpack("<IIi", s.recv(64)[:12])[2])' "$type" "$VLAN_GW_IP" "$mac"
}
other_mac=02-6c-3a-00-00-02
printf '[Settings]\nLockBinding=1\n' >>"$INI"
check "with the lock, a member's Save through the channel is refused" \
  test "$(ask "$MEMBER" 2 "$other_mac")" = 1
check "the binding stays" grep -q "MAC=${VLAN_GW_MAC//:/-}" "$INI"
check "the gateway stays guarded" vlan_gw_guarded

# The member's window program: the service's view, with nothing of its own.
RUNTIME="$VLAN_RUN/member-runtime"
chmod 711 "$VLAN_RUN"
install -d -m 0700 -o "$MEMBER" "$RUNTIME"
ip netns exec "$VLAN_NS_HOST" \
  setpriv --reuid="$MEMBER" --regid=users --init-groups --reset-env \
  /bin/sh -c 'exec "$@"' sh env DISPLAY="$VLAN_DISPLAY" XDG_RUNTIME_DIR="$RUNTIME" HOME=/nonexistent \
  "$EXE" >"$VLAN_RUN/movelinth.log" 2>&1 &
VLAN_APP_PID=$!
vlan_track "$VLAN_APP_PID"
need "the member's window comes up" wait_for 60 window_exists
check "it attaches hidden: the machine is guarded" wait_for 30 window_settled_hidden
check "it starts no helper" test -z "$(pgrep -P "$VLAN_APP_PID" -x movelinth-neigh)"
check "it keeps running" vlan_app_running

check "the member's start left the autostart entry as installed" \
  test "$(cat "$AUTOSTART")" = "$autostart_installed"
ini_before="$(cat "$INI")"
check "installing again succeeds" dpkg -i "$DEB"
check "installing again keeps the binding" grep -q "LockBinding=1" "$INI"
check "installing again keeps the unit enabled" enabled
check "installing again leaves the autostart entry's text as installed" \
  test "$(cat "$AUTOSTART")" = "$autostart_installed"

kill -TERM "$SERVICE_PID"
check "the service ends on SIGTERM" wait_for 30 sh -c "! kill -0 $SERVICE_PID 2>/dev/null"
SERVICE_PID=""
check "no static entry left in the host namespace" \
  test -z "$(vlan_host_permanent_rows)"

# Removing (apt-get remove) ends the window and keeps the settings; purging
# removes those too.
need "dpkg --remove succeeds" dpkg --remove movelinth
check "the window program has ended" wait_for 30 vlan_app_ended
check "removing keeps cfg.ini" test "$(cat "$INI" 2>/dev/null)" = "$ini_before"
need "dpkg --purge succeeds" dpkg --purge movelinth
check "purging removes cfg.ini" test ! -e "$INI"
check "the package is gone from the dpkg database" \
  test -z "$(dpkg-query -W -f='${Status}' movelinth 2>/dev/null)"
check "the unit's enablement is gone" test ! -e "$WANTS" -a ! -L "$WANTS"
check "the service user is gone" test -z "$(getent passwd movelinth)"
check "the service's state is gone" test -z "$(ls -A /run/movelinth)"
leftovers() {
  find /opt/movelinth /usr/share/doc/movelinth /usr/share/applications \
    /usr/share/icons/hicolor /etc/xdg/autostart /usr/share/lintian/overrides \
    /etc/movelinth /usr/libexec/movelinth /usr/lib/systemd/system \
    /etc/systemd/system /var/lib/systemd/deb-systemd-helper-enabled \
    -iname '*movelinth*' 2>/dev/null
}
check "nothing of the package is left" test -z "$(leftovers)"

trap - EXIT
cleanup
check "namespaces removed" vlan_gone
summary
