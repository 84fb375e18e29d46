# shellcheck shell=bash disable=SC2034  # the X_* variables are for the callers
# A private X server and window manager for the test scripts.  Source it
# from bash, then:
#
#   x_start LOG SCREEN [PREFIX...]  starts Xvfb (SCREEN: WxHxD) as
#                                   PREFIX Xvfb ..., its output in LOG; sets
#                                   X_PID, X_DISPLAY (":N"), X_LOG and
#                                   X_SOCKET_INODE
#   x_start_wm LOG                  starts openbox, its output in LOG, on
#                                   the display that X_CLIENT reaches (the
#                                   last x_start's); sets X_WM_PID
#   x_run COMMAND...                runs an X client as X_CLIENT says
#   x_has_wm                        0 once a window manager runs there
#   x_screenshot FILE               a picture of the whole screen
#   x_forget DISPLAY INODE          removes the socket a killed server left
#
# X_CLIENT is what X clients are started with: empty when DISPLAY is
# exported, else a command prefix that sets DISPLAY (and enters a network
# namespace, for a display there).  Long running clients are started as
# "${X_CLIENT[@]}" client &, not through x_run: a function put in the
# background runs in a subshell of its own, and $! would not be the
# client's PID.  The caller tracks X_PID and X_WM_PID and ends them.

# shellcheck source=scripts/lib/procs.sh
source "$(dirname "${BASH_SOURCE[0]}")/procs.sh"

[[ -v X_CLIENT ]] || X_CLIENT=()

# The display number is drawn at random from 100-899 (not the first free
# one, which any other X server starting at the same moment would pick
# too); Xvfb reports through -displayfd once it accepts clients, or ends
# when the number is taken.  -noreset: without it the server restarts
# whenever its last client leaves (a poll with xdotool is one), and a
# client that connects in that moment loses its connection.
x_start() {
  local log="$1" screen="$2" fifo="$1.displayfd" n="" d try pid
  shift 2
  for ((try = 0; try < 20; try++)); do
    d=$((100 + RANDOM % 800))
    [[ -e "/tmp/.X$d-lock" || -e "/tmp/.X11-unix/X$d" ]] && continue
    rm -f "$fifo"
    mkfifo "$fifo"
    "$@" Xvfb ":$d" -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset \
      3>"$fifo" >"$log" 2>&1 &
    pid=$!
    n=""
    if read -r -t 30 n <"$fifo" && [[ "$n" == "$d" ]]; then
      break
    fi
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    n=""
  done
  rm -f "$fifo"
  if [[ -z "$n" ]]; then
    echo "Xvfb did not start (see $log)" >&2
    return 1
  fi
  X_PID=$pid
  X_LOG=$log
  X_DISPLAY=":$n"
  X_SOCKET_INODE="$(stat -c %i "/tmp/.X11-unix/X$n" 2>/dev/null || true)"
}

# openbox owns the WM selection once it manages the screen.  One that ends
# before that is started again (twice at most), its output kept for the
# report.
x_start_wm() {
  local log="$1" deadline try st
  for ((try = 0; try < 3; try++)); do
    "${X_CLIENT[@]}" openbox --sm-disable >"$log" 2>&1 &
    X_WM_PID=$!
    deadline=$((${EPOCHREALTIME/./} + 30000000))
    until x_has_wm; do
      if ! kill -0 "$X_WM_PID" 2>/dev/null; then
        st=0
        wait "$X_WM_PID" 2>/dev/null || st=$?
        echo "openbox ended at start (status $st):" >&2
        sed 's/^/  | /' "$log" >&2
        if ! kill -0 "$X_PID" 2>/dev/null; then
          echo "Xvfb has ended too:" >&2
          sed 's/^/  | /' "$X_LOG" >&2
          return 1
        fi
        continue 2
      fi
      if ((${EPOCHREALTIME/./} > deadline)); then
        echo "openbox did not take the screen within 30 s:" >&2
        sed 's/^/  | /' "$log" >&2
        return 1
      fi
      sleep 0.05
    done
    return 0
  done
  echo "openbox did not start" >&2
  return 1
}

x_run() { "${X_CLIENT[@]}" "$@"; }

x_has_wm() {
  x_run xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

x_screenshot() { x_run import -window root "$1"; }

# An X server that was killed (SIGKILL) leaves its socket in
# /tmp/.X11-unix; once it has ended, the socket goes, unless another server
# has taken the display number since (its socket is another file then).
x_forget() {
  local sock="/tmp/.X11-unix/X${1#:}"
  [[ -n "$2" && -S "$sock" ]] || return 0
  if [[ "$(stat -c %i "$sock" 2>/dev/null)" == "$2" ]]; then
    rm -f "$sock"
  fi
}
