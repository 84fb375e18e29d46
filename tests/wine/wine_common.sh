# Shared by the Wine test scripts (sourced): the Wine binaries and prefix
# settings, polling, and the private X display.  The sourcing script sets
# `work` (its run folder, with logs/ in it) and `me` (its name for messages)
# first.

WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver}

export WINEPREFIX=$work/prefix
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="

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

# Polls "$@" every 0.2 s until it succeeds or the deadline (seconds) passes.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# Starts Xvfb on a free display and exports DISPLAY; sets xvfb_pid for the
# script's cleanup.  -noreset: the server would otherwise restart whenever
# its last client leaves, and a client connecting in that moment is lost.
# $1: the screen's size and depth (default 1024x768x24).
start_display() {
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 "${1:-1024x768x24}" -nolisten tcp -noreset \
    >"$work/logs/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  display_ready() { [[ -s $work/display ]]; }
  wait_for 30 display_ready || die "Xvfb did not start"
  DISPLAY=:$(head -n1 "$work/display")
  export DISPLAY
}
