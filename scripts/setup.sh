#!/usr/bin/env bash
# Installs every Debian package that building, testing and the demo need.
# Idempotent: packages already present are left alone. Run as root.
set -euo pipefail

PACKAGES=(
  # native build and tests
  build-essential cmake ninja-build pkg-config clang-format
  # the shell scripts' check in the format step
  shellcheck
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # Linux platform layer: rtnetlink, the window toolkit, the X11 hotkey grab
  libmnl-dev qt6-base-dev libx11-dev libgl-dev
  # the IPv6 ingress filter: nftables over netlink, and nft to look at it in tests
  libnftnl-dev nftables
  # rebuilds of the same sources (several build trees, the test command's) hit a cache
  ccache
  # the RECORD extension, with which a test watches X clients take grabs
  libxtst-dev
  # namespaces, the virtual LAN and the attacker used by tests and the demo
  iproute2 dsniff procps
  # setcap for the install step; setpriv starts the program as a normal user
  libcap2-bin util-linux
  # a display for GUI tests and screenshots
  xvfb xauth xdotool x11-utils imagemagick openbox fonts-wqy-microhei
  # a private session bus for the desktop portal's stand-in
  dbus-daemon dbus-bin
  # the system's log: journald's client library, and rsyslog for the
  # collector of the many-workstations test and demo
  libsystemd-dev rsyslog
  # the Windows builds and their tests
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686
  binutils-mingw-w64-x86-64 mingw-w64-tools wine64
  # the Windows installer, the Debian package and its test
  nsis lintian adduser
  # benchmarks of whole commands; where the idle program's CPU goes
  hyperfine linux-perf strace
  # fuzzing: clang 14 with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi
