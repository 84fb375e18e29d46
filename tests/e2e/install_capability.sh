#!/usr/bin/env bash
# Who ends up with CAP_NET_ADMIN: the installed helper movelinth-neigh only
# where no user can change or swap it and only the group netdev can run it,
# and otherwise nobody; the helper holds CAP_NET_ADMIN alone whoever starts
# it; the window program refuses any capability unless root starts it.
#
#   install_capability.sh <build directory>
#
# 1. cmake --install, as root, over an earlier install whose program and
#    helper carry a capability (as older versions or an unsafe place left
#    them, and which cmake, finding the files up to date, does not write
#    again):
#      prefix                         netdev  helper's capability  autostart
#      /opt/movelinth (root's)        no      none                 written
#      /opt/movelinth (root's)        yes     cap_net_admin=ep     written
#      in a folder owned by a user    yes     none                 none
#      in a folder the group writes   yes     none                 none
#      under /tmp (others write it)   yes     none                 none
#    The program never carries one; an install that sets none says why; one
#    that sets it makes cfg.ini root:netdev 0660 for the members' settings.
#    (The package gives no file a capability: its guard is the system
#    service, whose unit gives it CAP_NET_ADMIN; tests/package/deb_test.sh.)
# 2. The helper so installed, started as the program starts it (one end of a
#    socketpair as descriptor 3), with an inheritable and an ambient
#    capability of the starter's: by root, its sets are CAP_NET_ADMIN alone,
#    the bounding set empty; by a member of netdev, CAP_NET_ADMIN alone;
#    another user cannot start it.
# 3. The window program, without a display, so that a start that gets past
#    its checks ends at once: a user other than root with an ambient
#    capability (CAP_NET_ADMIN or another), or with one from the program's
#    file, is refused with exit status 1; the user without, and root with
#    all of root's, get past.
# 4. Root's start of the program guards on a virtual LAN: the forged entry is
#    repaired by a helper holding CAP_NET_ADMIN alone.
#
# Runs in a mount namespace of its own in which /opt is an empty tmpfs,
# /etc/xdg a copy and /etc/group a copy with or without the group netdev:
# the machine's files stay as they are.  Skipped (77) without root, mount
# namespaces, setcap/getcap, setpriv, perl or what the virtual LAN needs.
set -euo pipefail

BUILD="$(realpath "${1:?usage: install_capability.sh BUILD_DIR}")"
HERE="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=scripts/lib/program.sh
source "$HERE/../../scripts/lib/program.sh"
# shellcheck source=scripts/lib/check.sh
source "$HERE/../../scripts/lib/check.sh"

if [[ -z "${MVL_CAPS_INNER:-}" ]]; then
  require_root_namespaces
  require_tools setcap getcap setpriv perl cmake
  why="$(vlan_can_run)" || skip "$why"
  MVL_CAPS_INNER=1 exec unshare -m --propagation private bash "$0" "$@"
fi

SCRATCH="$(mktemp -d /tmp/mvl-caps-XXXXXX)"
chmod 755 "$SCRATCH"
cleanup() {
  vlan_down
  umount /etc/group /etc/xdg /opt 2>/dev/null || true
  rm -rf "$SCRATCH"
}
at_exit cleanup

mount -t tmpfs -o mode=755 mvl-caps-opt /opt
cp -a /etc/xdg "$SCRATCH/xdg"
rm -f "$SCRATCH/xdg/autostart/Movelinth.desktop"
mkdir -p "$SCRATCH/xdg/autostart"
mount --bind "$SCRATCH/xdg" /etc/xdg
ENTRY=/etc/xdg/autostart/Movelinth.desktop
# /etc/group as the machine has it, but for the group netdev: with_netdev
# and without_netdev rewrite the copy in place, under its bind mount.
grep -v '^netdev:' /etc/group >"$SCRATCH/group.base"
NETDEV_GID=990
while getent group "$NETDEV_GID" >/dev/null; do NETDEV_GID=$((NETDEV_GID - 1)); done
cp "$SCRATCH/group.base" "$SCRATCH/group"
mount --bind "$SCRATCH/group" /etc/group
with_netdev() {
  { cat "$SCRATCH/group.base"; echo "netdev:x:$NETDEV_GID:"; } >"$SCRATCH/group"
}
without_netdev() { cat "$SCRATCH/group.base" >"$SCRATCH/group"; }

owner_mode() { stat -c '%U:%G %a' "$1"; }
show() { indent '     ' <<<"$1"; }
caps_of() { getcap "$1" | sed "s|^$1 ||"; }
USER_NAME=nobody
USER_GROUP="$(id -gn "$USER_NAME")"

# --- 1. the install table ----------------------------------------------------
# install_row NAME PREFIX NETDEV(yes|no) CAPABILITY(yes|no) AUTOSTART(yes|no)
install_row() {
  local name="$1" prefix="$2" netdev="$3" want_cap="$4" want_entry="$5"
  local log="$SCRATCH/install-${name//[^a-z]/_}.log"
  local exe="$prefix/bin/Movelinth" helper="$prefix/bin/movelinth-neigh"
  if [[ $netdev == yes ]]; then with_netdev; else without_netdev; fi
  # shellcheck disable=SC2016  # expanded by eval
  check "$name: first install" \
    eval 'cmake --install "$BUILD" --prefix "$prefix" >"$log" 2>&1'
  setcap cap_net_admin+ep "$exe"
  setcap cap_net_admin,cap_sys_admin+ep "$helper"
  rm -f "$ENTRY"
  if ! cmake --install "$BUILD" --prefix "$prefix" >"$log" 2>&1; then
    check "$name: install over the planted capabilities" false
    cat "$log"
    return
  fi
  check "$name: the program carries no capability" test -z "$(caps_of "$exe")"
  if [[ $want_cap == yes ]]; then
    check "$name: helper root:netdev 0750" \
      test "$(owner_mode "$helper")" = "root:netdev 750"
    check "$name: helper carries cap_net_admin=ep alone" \
      test "$(caps_of "$helper")" = "cap_net_admin=ep"
    check "$name: the install says so" \
      grep -q "^-- Helper $helper: root:netdev 0750, capability cap_net_admin+ep set" "$log"
    check "$name: the members may change cfg.ini: root:netdev 0660" \
      test "$(owner_mode "$prefix/bin/cfg.ini")" = "root:netdev 660"
  else
    check "$name: helper carries no capability" \
      test -z "$(caps_of "$helper")"
    check "$name: the install says why" \
      grep -q "^-- Capability not set on $helper: " "$log"
    check "$name: no cfg.ini made" test ! -e "$prefix/bin/cfg.ini"
  fi
  check "$name: nothing else carries a capability" \
    test -z "$(getcap -r "$prefix" | grep -v "^$helper " || true)"
  if [[ $want_entry == yes ]]; then
    check "$name: autostart entry root:root 0644 naming the program" \
      test "$(owner_mode "$ENTRY") $(grep '^Exec=' "$ENTRY")" = \
      "root:root 644 Exec=\"$exe\""
  else
    check "$name: no autostart entry" test ! -e "$ENTRY"
  fi
  grep '^-- \(Capability\|Helper\|To let\)' "$log" | indent '     '
}

mkdir -m 755 /opt/home /opt/shared
mkdir -m 755 /opt/home/"$USER_NAME"
chown "$USER_NAME:$USER_GROUP" /opt/home/"$USER_NAME"
chmod 775 /opt/shared
TMP_PREFIX="$SCRATCH/prefix"
install_row "root's prefix, no netdev" /opt/movelinth no no yes
install_row "a user's folder" "/opt/home/$USER_NAME/movelinth" yes no no
install_row "a folder the group writes" /opt/shared/movelinth yes no no
install_row "under /tmp" "$TMP_PREFIX" yes no no
install_row "root's prefix with netdev" /opt/movelinth yes yes yes
HELPER=/opt/movelinth/bin/movelinth-neigh
EXE=/opt/movelinth/bin/Movelinth

# --- 2. the helper's capability sets -------------------------------------------
# Starts COMMAND (which ends in the helper) with one end of a socketpair as
# descriptor 3, asks the helper for its rights (answered once it serves
# requests, after its start-up), prints "rights: 0|1" and its /proc status
# lines, says goodbye and prints "exit: STATUS"; "answer: none" when no
# answer comes within 30 s.
# shellcheck disable=SC2016  # perl's own variables
HARNESS='
use strict;
use Socket;
use POSIX ();
socketpair(my $mine, my $theirs, AF_UNIX, SOCK_SEQPACKET, 0) or die "socketpair: $!";
die "descriptor 3 taken" if fileno($theirs) == 3;
my $pid = fork() // die "fork: $!";
if ($pid == 0) {
  close $mine;
  POSIX::dup2(fileno($theirs), 3) or POSIX::_exit(126);
  exec { $ARGV[0] } @ARGV;
  POSIX::_exit(127);
}
close $theirs;
send($mine, pack("LLLa6a2", 3, 0, 0, "", ""), 0);
my $answer;
eval {
  local $SIG{ALRM} = sub { die "timeout\n" };
  alarm 30;
  recv($mine, $answer, 64, 0);
  alarm 0;
};
# The whole answer: type, error, value and the four MACs of a listening.
if (defined $answer && length($answer) == 36) {
  my ($type, $error, $value) = unpack("LlL", $answer);
  print "rights: $value\n";
  open(my $status, "<", "/proc/$pid/status") or die "status: $!";
  while (<$status>) {
    print if /^(Uid|Cap(Inh|Prm|Eff|Bnd|Amb)|NoNewPrivs):/;
  }
  send($mine, pack("LLLa6a2", 4, 0, 0, "", ""), 0);
} else {
  print "answer: none\n";
}
close $mine;
waitpid($pid, 0);
print "exit: ", $? >> 8, "\n";
'
start_helper() { perl -e "$HARNESS" "$@" 2>&1; }
# setpriv keeps root's capabilities up to its own exec, which would let it
# start a file it may not: a shell in between starts the helper as the user.
AS_SHELL=(/bin/sh -c 'exec "$@"' sh)
field() { awk -v k="$1:" '$1 == k { print $2 }' <<<"$2"; }
# The sets of a helper that holds CAP_NET_ADMIN (bit 12) and nothing else.
holds_net_admin_alone() {
  [[ "$(field rights "$1")" == 1 && "$(field CapEff "$1")" == 0000000000001000 &&
    "$(field CapPrm "$1")" == 0000000000001000 &&
    "$(field CapInh "$1")" == 0000000000000000 &&
    "$(field CapAmb "$1")" == 0000000000000000 &&
    "$(field NoNewPrivs "$1")" == 1 && "$(field exit "$1")" == 0 ]]
}

out="$(start_helper setpriv --inh-caps=+net_raw --ambient-caps=+net_raw "$HELPER")"
show "$out"
check "helper started by root: CAP_NET_ADMIN alone" holds_net_admin_alone "$out"
check "helper started by root: bounding set empty" \
  test "$(field CapBnd "$out")" = 0000000000000000
check "helper started by root: still root" test "$(field Uid "$out")" = 0

out="$(start_helper setpriv --reuid="$USER_NAME" --regid="$USER_GROUP" \
  --groups="$NETDEV_GID" --inh-caps=+net_raw "${AS_SHELL[@]}" "$HELPER")"
show "$out"
check "helper started by a member: CAP_NET_ADMIN alone" \
  holds_net_admin_alone "$out"
check "helper started by a member: still the member" \
  test "$(field Uid "$out")" = "$(id -u "$USER_NAME")"

out="$(start_helper setpriv --reuid="$USER_NAME" --regid="$USER_GROUP" \
  --clear-groups "${AS_SHELL[@]}" "$HELPER")"
show "$out"
# shellcheck disable=SC2016  # expanded by eval
check "helper started by a user outside netdev: it does not run" \
  eval '[[ $(field answer "$out") == none && $out == *"Permission denied"* ]]'

# --- 3. the window program's start ---------------------------------------------
cp "$EXE" /opt/movelinth/file-cap-Movelinth
setcap cap_net_admin+ep /opt/movelinth/file-cap-Movelinth
AS_USER=(setpriv --reuid="$USER_NAME" --regid="$USER_GROUP" --clear-groups)
# start_row NAME refused|starts PROGRAM SETPRIV_COMMAND...: the program
# started with neither DISPLAY nor WAYLAND_DISPLAY.
start_row() {
  local name="$1" want="$2" program="$3" out rc=0
  shift 3
  out="$(timeout 60 "$@" env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    HOME=/nonexistent "$program" 2>&1)" || rc=$?
  : "$rc" # read by the checks' eval
  show "$out"
  # shellcheck disable=SC2016  # expanded by eval
  if [[ $want == refused ]]; then
    check "$name: refused with exit status 1, one line naming the helper" \
      eval '[[ $rc -eq 1 && $out == *"refusing to run with a"*movelinth-neigh* &&
        $(wc -l <<<"$out") -eq 1 ]]'
  else
    check "$name: gets past the check (ends for want of a display)" \
      eval '[[ $rc -eq 1 && $out == *"no display"* && $out != *refusing* ]]'
  fi
}
start_row "a user with ambient CAP_NET_ADMIN" refused "$EXE" \
  "${AS_USER[@]}" --inh-caps=+net_admin --ambient-caps=+net_admin
start_row "a user with ambient CAP_NET_RAW" refused "$EXE" \
  "${AS_USER[@]}" --inh-caps=+net_raw --ambient-caps=+net_raw
start_row "a user, capability on the program's file" refused \
  /opt/movelinth/file-cap-Movelinth "${AS_USER[@]}"
start_row "a user without a capability" starts "$EXE" "${AS_USER[@]}"
start_row "root with root's capabilities" starts "$EXE" env

# --- 4. root's start guards ------------------------------------------------------
vlan_init caps
vlan_up
check "X display with a window manager" vlan_start_x
FORGED_MAC="$VLAN_ATK_MAC"
ip -n "$VLAN_NS_HOST" neigh replace "$VLAN_GW_IP" lladdr "$FORGED_MAC" \
  nud permanent dev "$VLAN_LAN_IF"
vlan_start_guard "$EXE"
check "root's start: the forged entry is repaired" \
  wait_for 60 vlan_gw_guarded
helper_pid() { pgrep -P "$VLAN_APP_PID" -x movelinth-neigh | head -n1; }
status="$(cat "/proc/$(helper_pid)/status" 2>/dev/null || true)"
status_of() { awk -v k="$1:" '$1 == k { print $2 }' <<<"$status"; }
check "root's start: the program keeps root's capabilities" \
  test "$(awk '$1 == "CapEff:" { print $2 }' "/proc/$VLAN_APP_PID/status")" = \
  "$(awk '$1 == "CapEff:" { print $2 }' /proc/self/status)"
check "root's start: its helper holds CAP_NET_ADMIN alone, bounding set empty" \
  test "$(status_of CapEff) $(status_of CapPrm) $(status_of CapBnd)" = \
  "0000000000001000 0000000000001000 0000000000000000"
# shellcheck disable=SC2016  # expanded by eval
check "root's start: Exit ends with status 0" \
  eval 'vlan_exit_via_dialog && test "$VLAN_APP_RC" -eq 0'
check "root's start: no static entry left" \
  test -z "$(vlan_host_permanent_rows)"

trap - EXIT
cleanup
check "namespaces removed" vlan_gone
summary
