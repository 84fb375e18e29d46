# shellcheck shell=bash
# Shared by the Wine test scripts (sourced): the Wine binaries, a fresh
# prefix's settings, the end of its wineserver and a private X display,
# beside the test library (scripts/lib).  Then:
#
#   wine_build_dir [ARG]  the Windows build folder the script's argument
#                         names (itself or a file in it), build-win64 of
#                         the repository unless given
#   wine_init WORK        the prefix WORK/prefix; logs go to WORK/logs
#   stop_wineserver       ends the prefix's wineserver and what it leaves
#   start_display         Xvfb, DISPLAY exported; the screen is
#                         WINE_SCREEN (as Xvfb's -screen takes it) when
#                         set, else 1024x768x24
#   start_wm              openbox on it
#   stop_display          ends them
#   die WHAT              "<script>: WHAT" on stderr and status 2: the run
#                         cannot be made, which is no test's failure

wine_lib="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib" && pwd)"
# shellcheck source=scripts/lib/xserver.sh
source "$wine_lib/xserver.sh"
# shellcheck source=scripts/lib/check.sh
source "$wine_lib/check.sh"

WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver}
me=$(basename "$0" .sh)
# Each poll of a window runs a Wine program of its own, which takes a while.
WAIT_POLL=0.2
DISPLAY_PIDS=()

wine_build_dir() {
  local target=${1:-$wine_lib/../../build-win64}
  [[ -f $target ]] && target=$(dirname "$target")
  cd "$target" && pwd
}

wine_init() {
  WINE_WORK=$1
  export WINEPREFIX=$1/prefix
  export WINEARCH=win64
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree=;mshtml="
}

# Ends the prefix's wineserver and waits for it, then removes the folder it
# kept its socket in: /tmp/wine-XXXXXX, named in the prefix's file
# "wineserver", which Wine leaves behind.
stop_wineserver() {
  "$WINESERVER" -k 2>/dev/null
  "$WINESERVER" -w 2>/dev/null
  local name
  name=$(cat "$WINEPREFIX/wineserver" 2>/dev/null)
  if [[ $name =~ ^wine-[A-Za-z0-9]+$ ]]; then
    rm -rf "${TMPDIR:-/tmp}/$name"
  fi
}

die() {
  echo "$me: $*" >&2
  exit 2
}

start_display() {
  x_start "$WINE_WORK/logs/xvfb.log" "${WINE_SCREEN:-1024x768x24}" ||
    die "Xvfb did not start"
  DISPLAY_PIDS+=("$X_PID")
  export DISPLAY=$X_DISPLAY
}

start_wm() {
  local rc=0
  x_start_wm "$WINE_WORK/logs/openbox.log" || rc=$?
  DISPLAY_PIDS+=("$X_WM_PID")
  ((rc == 0)) || die "openbox did not start"
}

stop_display() {
  stop_pids 10 "${DISPLAY_PIDS[@]}"
  DISPLAY_PIDS=()
}
