#!/usr/bin/env bash
# The Debian package installed for real, used and purged, on this machine but
# in a throwaway root: a private mount namespace in which /etc, /opt, /usr and
# /var are overlays whose changes go to a scratch folder, removed at the end.
#
#   deb_test.sh <movelinth_VERSION_ARCH.deb>
#
# Checks:
#   - lintian finds nothing to report on the package,
#   - dpkg -i installs the program, its menu entry, icons and autostart
#     entry (root:root 0644: every session starts it), creates the group
#     netdev and gives the program its capability, the group and the modes
#     that keep other users out,
#   - a member of netdev who is not root starts the installed program in a
#     host on a virtual LAN: it binds the gateway and repairs a forged entry
#     with nothing but the file capability,
#   - a user outside netdev cannot start it,
#   - installing again keeps cfg.ini and the capability,
#   - dpkg --purge ends the running program, whose exit steps leave no
#     static entry, and leaves nothing of the package behind.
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
INI=/opt/movelinth/cfg.ini
AUTOSTART=/etc/xdg/autostart/Movelinth.desktop
MEMBER=mvl-member
OTHER=mvl-other

# What a run that cannot go on shows.
explain() {
  echo "--- program output"
  cat "$VLAN_RUN/movelinth.log" 2>/dev/null || true
}

SCRATCH="$(mktemp -d /tmp/mvl-deb-XXXXXX)"
MOUNTED=()
cleanup() {
  vlan_down
  local i
  for ((i = ${#MOUNTED[@]} - 1; i >= 0; i--)); do
    umount -l "${MOUNTED[i]}" 2>/dev/null || true
  done
  if ((${RUN_DIR_MADE:-0})); then rmdir /run/Movelinth 2>/dev/null || true; fi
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

# The single-instance marker's folder in /run, which belongs to the machine:
# a tmpfs of this namespace's own over it.
RUN_DIR_MADE=0
if [[ ! -d /run/Movelinth ]]; then
  mkdir -m 0755 /run/Movelinth
  RUN_DIR_MADE=1
fi
mount -t tmpfs -o mode=0755 mvl-deb-run /run/Movelinth
MOUNTED+=(/run/Movelinth)

# A machine that has never seen the program: no group netdev yet.
if getent group netdev >/dev/null; then
  groupdel netdev
fi
need "package installs" dpkg -i "$DEB"

owner_mode() { stat -c '%U:%G %a' "$1"; }
check "program root:root 0755" test "$(owner_mode "$EXE")" = "root:root 755"
check "program has no capability" test -z "$(getcap "$EXE")"
check "helper root:netdev 0750" \
  test "$(owner_mode "$HELPER")" = "root:netdev 750"
check "helper has cap_net_admin+ep" \
  test "$(getcap "$HELPER")" = "$HELPER cap_net_admin=ep"
check "cfg.ini root:netdev 0660" test "$(owner_mode "$INI")" = "root:netdev 660"
check "autostart entry root:root 0644" \
  test "$(owner_mode "$AUTOSTART")" = "root:root 644"
# The entry as installed, before any program of the package has run.
autostart_installed="$(cat "$AUTOSTART")"
check "menu entry" test -f /usr/share/applications/movelinth.desktop
check "instance marker root:netdev 0640" \
  test "$(owner_mode /run/Movelinth/Movelinth.lock)" = "root:netdev 640"
check "icons in the hicolor theme" \
  test -f /usr/share/icons/hicolor/16x16/apps/movelinth.png -a \
  -f /usr/share/icons/hicolor/32x32/apps/movelinth.png

useradd --no-create-home --gid users --groups netdev "$MEMBER"
useradd --no-create-home --gid users "$OTHER"

# Runs a command as a user without any right of root: setpriv keeps the
# capabilities of root up to its own exec, so it starts a shell first (whose
# exec drops them), and the shell starts the command.
as_user() {
  local user="$1"
  shift
  setpriv --reuid="$user" --regid=users --init-groups \
    /bin/sh -c 'exec "$@"' sh "$@"
}

not_runnable_by_other() {
  local out
  if out="$(as_user "$OTHER" "$HELPER" 2>&1)"; then
    return 1
  fi
  [[ "$out" == *"Permission denied"* ]] || {
    echo "     $out"
    return 1
  }
}
check "a user outside netdev cannot start the helper" not_runnable_by_other

vlan_up
need "X display with a window manager" vlan_start_x

program_cfg "$(dirname "$INI")"
# The member's runtime folder, which it must reach through the run folder:
# otherwise the window toolkit makes /tmp/runtime-<member> and leaves it.
RUNTIME="$VLAN_RUN/member-runtime"
chmod 711 "$VLAN_RUN"
install -d -m 0700 -o "$MEMBER" "$RUNTIME"

# The member starts the installed program in the host namespace; its
# single-instance marker is the one the package made in this namespace's
# own /run/Movelinth.
vlan_host_talks_to_gateway
ip netns exec "$VLAN_NS_HOST" \
  setpriv --reuid="$MEMBER" --regid=users --init-groups --reset-env \
  /bin/sh -c 'exec "$@"' sh env DISPLAY="$VLAN_DISPLAY" XDG_RUNTIME_DIR="$RUNTIME" HOME=/nonexistent \
  "$EXE" >"$VLAN_RUN/movelinth.log" 2>&1 &
VLAN_APP_PID=$!
vlan_track "$VLAN_APP_PID"

need "the member's program binds the gateway statically" \
  wait_for 60 vlan_gw_guarded
status_of() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$VLAN_APP_PID/status"; }
runs_as_member() { [[ "$(status_of Uid)" == "$(id -u "$MEMBER")" ]]; }
check "it runs as the member, not as root" runs_as_member
check "the program has no effective capability" \
  test "$(status_of CapEff)" = "0000000000000000"
# The helper, the program's child: only CAP_NET_ADMIN (bit 12).
helper_pid() { pgrep -P "$VLAN_APP_PID" -x movelinth-neigh; }
helper_cap_eff() {
  awk '$1 == "CapEff:" { print $2 }' "/proc/$(helper_pid)/status"
}
check "its helper's one effective capability is CAP_NET_ADMIN" \
  test "$(helper_cap_eff)" = "0000000000001000"
vlan_tamper_replace
check "a forged entry is repaired" wait_for 30 vlan_gw_guarded
check "it keeps running" vlan_app_running

# An upgrade leaves the running guard alone: it goes on with the file it
# was started from until the next login or start.
ini_before="$(cat "$INI")"
check "the member's start left the autostart entry as installed" \
  test "$(cat "$AUTOSTART")" = "$autostart_installed"
# As an older package left it: the entry writable by the group.
chown root:netdev "$AUTOSTART"
chmod 0664 "$AUTOSTART"
check "installing again succeeds" dpkg -i "$DEB"
check "installing again gives the autostart entry back to root, 0644" \
  test "$(owner_mode "$AUTOSTART")" = "root:root 644"
check "installing again leaves the autostart entry's text as installed" \
  test "$(cat "$AUTOSTART")" = "$autostart_installed"
check "the guard survives the upgrade" vlan_app_running
check "installing again keeps cfg.ini" test "$(cat "$INI")" = "$ini_before"
check "installing again keeps the capability on the helper only" \
  test "$(getcap "$HELPER")" = "$HELPER cap_net_admin=ep" -a -z "$(getcap "$EXE")"

# Removing (apt-get remove) ends the guard and keeps its settings; purging
# removes those too.
need "dpkg --remove succeeds" dpkg --remove movelinth
check "the running program has ended" wait_for 30 vlan_app_ended
check "no static entry left in the host namespace" \
  test -z "$(vlan_host_permanent_rows)"
check "removing keeps cfg.ini" test "$(cat "$INI" 2>/dev/null)" = "$ini_before"
need "dpkg --purge succeeds" dpkg --purge movelinth
check "purging removes cfg.ini" test ! -e "$INI"
check "the package is gone from the dpkg database" \
  test -z "$(dpkg-query -W -f='${Status}' movelinth 2>/dev/null)"
leftovers() {
  find /opt/movelinth /usr/share/doc/movelinth /usr/share/applications \
    /usr/share/icons/hicolor /etc/xdg/autostart /usr/share/lintian/overrides \
    -iname '*movelinth*' 2>/dev/null
}
check "nothing of the package is left" test -z "$(leftovers)"

trap - EXIT
cleanup
check "namespaces removed" vlan_gone
summary
