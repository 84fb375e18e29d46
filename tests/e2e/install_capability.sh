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
if [[ $EUID -ne 0 ]] || ! command -v setcap >/dev/null ||
  ! command -v getcap >/dev/null; then
  echo "SKIP: needs root, setcap and getcap (libcap2-bin)"
  exit 77
fi
PREFIX="$(mktemp -d /tmp/mvl-install-XXXXXX)"
trap 'rm -rf "$PREFIX"' EXIT

cmake --install "$BUILD" --prefix "$PREFIX" >"$PREFIX.log" 2>&1 || {
  cat "$PREFIX.log"
  rm -f "$PREFIX.log"
  echo "FAIL - cmake --install"
  exit 1
}
rm -f "$PREFIX.log"
caps="$(getcap "$PREFIX/bin/movelinth-neigh")"
if [[ "$caps" != *"cap_net_admin=ep"* ]]; then
  echo "FAIL - installed helper has cap_net_admin+ep (getcap: '$caps')"
  exit 1
fi
echo "ok   - installed helper has cap_net_admin+ep"
others="$(getcap -r "$PREFIX" | grep -v "^$PREFIX/bin/movelinth-neigh " || true)"
if [[ -n "$others" ]]; then
  echo "FAIL - nothing but the helper carries a capability: $others"
  exit 1
fi
echo "ok   - nothing else installed carries a capability"

# The autostart entry for every user: written, root:root 0644, for a prefix
# that only root can change; not for one under /tmp, which anyone may add
# to.  In a private mount namespace whose /etc/xdg and /opt are empty tmpfs,
# so that the machine's own entry stays as it is.
if ! unshare -m true 2>/dev/null; then
  echo "SKIP - the autostart entry (no mount namespace)"
  exit 0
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
if [[ "$got" != "$expected" ]]; then
  echo "FAIL - autostart entry: got '$got', expected '$expected'"
  exit 1
fi
echo "ok   - autostart entry root:root 0644 for a root-only prefix, none under /tmp"
