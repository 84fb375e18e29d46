#!/usr/bin/env bash
# The install step gives the installed helper movelinth-neigh CAP_NET_ADMIN
# as a file capability, so that a normal user's start guards, and the
# program none: nothing else of the product may carry a capability.
#
#   install_capability.sh <build directory>
#
# Installs into a temporary prefix (nothing outside it is touched).  Skipped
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
