#!/usr/bin/env bash
# Installs every Debian package that building, testing and the demo need.
# Idempotent: packages already present are left alone. Run as root.
set -euo pipefail

PACKAGES=(
  # native build and tests
  build-essential cmake ninja-build pkg-config clang-format
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # Linux platform layer: rtnetlink, the window toolkit, the X11 hotkey grab
  libmnl-dev qt6-base-dev libx11-dev libgl-dev
  # namespaces, the virtual LAN and the attacker used by tests and the demo
  iproute2 dsniff procps
  # a display for GUI tests and screenshots
  xvfb xauth xdotool x11-utils imagemagick openbox fonts-wqy-microhei
  # the Windows builds and their tests
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686
  binutils-mingw-w64-x86-64 mingw-w64-tools wine64
  # the Windows installer, the Debian package and its test
  nsis lintian adduser libcap2-bin util-linux
  # benchmarks of whole commands
  hyperfine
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
