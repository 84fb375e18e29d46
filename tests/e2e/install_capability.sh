#!/usr/bin/env bash
# The install step gives the installed helper movelinth-neigh CAP_NET_ADMIN
# as a file capability, so that a normal user's start guards, and the
# program none: nothing else of the product may carry a capability.
#
#   install_capability.sh <build directory>
#
# Installs into a temporary prefix (nothing outside it is touched), and
# into /opt in a private mount namespace for the autostart entry.  Skipped
# (77) without root or setcap/getcap.
set -euo pipefail

BUILD="${1:?usage: install_capability.sh BUILD_DIR}"
# shellcheck source=scripts/lib/check.sh
source "$(dirname "$0")/../../scripts/lib/check.sh"
[[ $EUID -eq 0 ]] || skip "needs root, setcap and getcap (libcap2-bin)"
require_tools setcap getcap
PREFIX="$(mktemp -d /tmp/mvl-install-XXXXXX)"
trap 'rm -rf "$PREFIX"' EXIT

cmake --install "$BUILD" --prefix "$PREFIX" >"$PREFIX.log" 2>&1 || {
  cat "$PREFIX.log"
  rm -f "$PREFIX.log"
  abort "cmake --install"
}
rm -f "$PREFIX.log"
caps="$(getcap "$PREFIX/bin/movelinth-neigh")"
[[ "$caps" == *"cap_net_admin=ep"* ]] ||
  abort "installed helper has cap_net_admin+ep (getcap: '$caps')"
ok "installed helper has cap_net_admin+ep"
others="$(getcap -r "$PREFIX" | grep -v "^$PREFIX/bin/movelinth-neigh " || true)"
[[ -z "$others" ]] ||
  abort "nothing but the helper carries a capability: $others"
ok "nothing else installed carries a capability"

# The autostart entry for every user: written, root:root 0644, for a prefix
# that only root can change; not for one under /tmp, which anyone may add
# to.  In a private mount namespace whose /etc/xdg and /opt are empty tmpfs,
# so that the machine's own entry stays as it is.
if ! unshare -m true 2>/dev/null; then
  echo "SKIP - the autostart entry (no mount namespace)"
  summary
  exit
fi
# shellcheck disable=SC2016 # expanded by the inner shell
got="$(unshare -m --propagation private sh -c '
  set -e
  mount -t tmpfs -o mode=755 mvl-xdg /etc/xdg
  mount -t tmpfs -o mode=755 mvl-opt /opt
  entry=/etc/xdg/autostart/Movelinth.desktop
  cmake --install "$1" --prefix /opt/movelinth >/dev/null
  echo "$(stat -c "%U:%G %a" "$entry") $(grep "^Exec=" "$entry")"
  rm -f "$entry"
  cmake --install "$1" --prefix "$2" >/dev/null
  if [ -e "$entry" ]; then echo "written for $2"; else echo none; fi
' sh "$BUILD" "$PREFIX" 2>&1)" || true
expected='root:root 644 Exec="/opt/movelinth/bin/Movelinth"
none'
[[ "$got" == "$expected" ]] ||
  abort "autostart entry: got '$got', expected '$expected'"
ok "autostart entry root:root 0644 for a root-only prefix, none under /tmp"
summary
