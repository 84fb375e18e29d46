#!/usr/bin/env bash
# The Windows pieces of the IPv6 guard under Wine: builds
# tests/wine/ipv6_win_test.cpp with MinGW-w64 (and checks that the 32-bit
# build's layouts agree as well), runs its cases, and then, as root, runs
# the system's own calls in a network namespace of the test's own, whose
# interface w0 has the tables the cases expect:
#
#   neighbours  fe80::1  -> 02:6c:3a:00:00:01  permanent, router  (the gateway)
#               fe80::66 -> 02:66:66:66:66:66  permanent, router  (an attacker)
#   routes      default via fe80::1 metric 1024, default via fe80::66 metric 100
#
# Wine and its server run in the namespace on a prefix of their own under a
# temporary folder, with no display; everything is removed at the end.
# What Wine lacks is reported by the cases as "not available" (INFO lines).
# Exit 77 (skipped) when Wine or MinGW-w64 is missing.
#
#   tests/wine/ipv6_win_test.sh
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=tests/wine/wine_common.sh
source "$here/wine_common.sh"

MINGW_CXX=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
command -v "$MINGW_CXX" >/dev/null || MINGW_CXX=x86_64-w64-mingw32-g++
MINGW32_CXX=${MINGW32_CXX:-i686-w64-mingw32-g++-posix}
command -v "$MINGW32_CXX" >/dev/null || MINGW32_CXX=i686-w64-mingw32-g++
require_tools "$WINE" "$WINESERVER" "$MINGW_CXX" ip

work=$(mktemp -d /tmp/mvl-ipv6-wine-XXXXXX) || exit 2
wine_init "$work"
ns=
server_started=
run=()
cleanup() {
  # The server's socket lies in the file system: it is reached from here.
  [[ -n $server_started ]] && stop_wineserver
  [[ -n $ns ]] && ip netns del "$ns" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
at_exit cleanup
unset DISPLAY WAYLAND_DISPLAY

sources=("$here/ipv6_win_test.cpp" "$root/platform/win/ipv6_win.cpp"
  "$root/platform/win/system_dll_win.cpp")
flags=(-std=c++17 -Wall -Wextra -Wshadow -Wformat=2 -Wundef -Werror -I"$root")
"$MINGW_CXX" "${flags[@]}" -O1 -static -o "$work/ipv6_win_tests.exe" \
  "${sources[@]}" 2>"$work/mingw.log" || {
  cat "$work/mingw.log" >&2
  die "MinGW build of the cases failed"
}

# The 32-bit program's rows and filter structures: the same static checks
# of the layouts, on the other word size (Wine here runs 64-bit programs
# only).
if command -v "$MINGW32_CXX" >/dev/null; then
  layouts32() {
    local f
    for f in "${sources[@]:0:2}"; do
      "$MINGW32_CXX" "${flags[@]}" -fsyntax-only "$f" || return 1
    done
  }
  check "the 32-bit build's rows and filter structures have the documented layouts" layouts32
else
  echo "SKIP: the 32-bit layouts ($MINGW32_CXX is missing)"
fi

# As root, in a namespace of the test's own; else only the cases that
# touch no system table.
if ((EUID == 0)) && ip netns add "mvl-v6w-$$" 2>/dev/null; then
  ns=mvl-v6w-$$
  run=(ip netns exec "$ns")
  ip -n "$ns" -batch - <<LINKS || die "the namespace's links and tables"
link set lo up
link add w0 type veth peer name w0p
link set w0 up
link set w0p up
addr add fe80::2/64 dev w0 nodad
neigh add fe80::1 dev w0 lladdr 02:6c:3a:00:00:01 router nud permanent
neigh add fe80::66 dev w0 lladdr 02:66:66:66:66:66 router nud permanent
route add default via fe80::1 dev w0 metric 1024
route add default via fe80::66 dev w0 metric 100
LINKS
  ifindex=$(ip -n "$ns" -o link show w0 | cut -d: -f1)
else
  echo "SKIP: the system's calls (they need root and a network namespace)"
fi

mkdir -p "$WINEPREFIX"
"${run[@]}" "$WINESERVER" -p >/dev/null 2>&1 || die "wineserver failed"
server_started=1
"${run[@]}" "$WINE" wineboot -i >"$work/wineboot.log" 2>&1 || die "wineboot failed"

# Runs the cases with arguments $@; their lines go to the output, indented.
cases() {
  local out rc=0
  out=$("${run[@]}" "$WINE" "$work/ipv6_win_tests.exe" "$@" 2>"$work/wine.log") || rc=$?
  tr -d '\r' <<<"$out" | grep -v '^PASS' | indent
  ((rc == 0)) && [[ $out == *"0 failed"* ]]
}
check "rows, filter descriptions and their calls over fakes" cases

if [[ -n $ns ]]; then
  before=$(ip -n "$ns" -6 neigh show dev w0; ip -n "$ns" -6 route show dev w0)
  check "the system's calls on w0 (index $ifindex) give ok or not available" \
    cases system "$ifindex"
  after=$(ip -n "$ns" -6 neigh show dev w0; ip -n "$ns" -6 route show dev w0)
  if [[ $after != "$before" ]]; then
    echo "    the namespace's tables after the calls:"
    indent '      ' <<<"$after"
  fi
fi
summary
