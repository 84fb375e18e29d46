#!/usr/bin/env bash
# Cross-builds the Windows program with MinGW-w64:
#   build-win32/Movelinth.exe   32-bit, the release program
#   build-win64/Movelinth.exe   64-bit, the one the Wine tests run
# each with MovelinthService.exe, the service, beside it (plus
# build-win64/tests/mvlprobe.exe, the Wine tests' window inspector, and
# build-win64/tests/guardcall.exe, their client of the service),
# and an installer of each with NSIS (packaging/windows/movelinth.nsi):
#   build-win32/Movelinth-<version>-setup.exe   the one for users
#   build-win64/Movelinth-<version>-setup.exe   the one the Wine tests run
#
#   scripts/build-windows.sh [extra cmake -D options]
#
# BUILD_WIN32 and BUILD_WIN64 override the two build directories.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build32=${BUILD_WIN32:-$root/build-win32}
build64=${BUILD_WIN64:-$root/build-win64}

build() {
  local arch=$1 dir=$2
  shift 2
  cmake -S "$root" -B "$dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s \
    -DMOVELINTH_WERROR=ON "$@" >/dev/null
  cmake --build "$dir"
}

# The 32-bit build is the release program; its tests helper is not needed.
build i686 "$build32" -DMOVELINTH_TESTS=OFF "$@"
build x86_64 "$build64" -DMOVELINTH_TESTS=ON "$@"

# installer DIR [X64]: DIR/Movelinth-<version>-setup.exe from DIR/Movelinth.exe.
installer() {
  local dir=$1 version
  shift
  version=$(cat "$dir/version/version.txt")
  makensis -V2 -WX -INPUTCHARSET UTF8 -DVERSION="$version" \
    -DEXE="$dir/Movelinth.exe" -DSERVICE_EXE="$dir/MovelinthService.exe" \
    -DICON="$root/res/icons/main.ico" \
    -DOUTFILE="$dir/Movelinth-$version-setup.exe" "$@" \
    "$root/packaging/windows/movelinth.nsi"
  echo "build-windows: $dir/Movelinth-$version-setup.exe"
}

echo "build-windows: $build32/Movelinth.exe"
echo "build-windows: $build64/Movelinth.exe"
installer "$build32"
installer "$build64" -DX64
