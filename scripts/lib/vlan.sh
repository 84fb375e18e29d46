# shellcheck shell=bash disable=SC2034  # the VLAN_* variables are for the callers
# A throw-away virtual LAN in network namespaces, for the demo, the benchmark
# and the end-to-end test.  Source it from bash, then:
#
#   vlan_init <area>      names, run directory; installs no trap by itself
#   vlan_up               gateway, host and attacker namespaces on one bridge
#   vlan_down             ends every process started here, deletes the
#                         namespaces and the run directory (idempotent)
#
# Layout (all names carry the prefix mvl-<area>-<pid>, so parallel runs never
# clash; nothing is created in the machine's own namespace):
#
#   <p>-gw    lan0: bridge, 10.77.0.1/24, MAC 02:6c:3a:00:1b:2f (the accepted
#             vendor prefix); lo also owns 198.18.0.53, the probe address
#   <p>-host  eth0: 10.77.0.2/24, default route via 10.77.0.1; runs the
#             program, its X server and window manager, and the watcher
#   <p>-atk   eth0: 10.77.0.66/24, MAC 02:66:66:66:66:66; runs arpspoof
#
# and, for the many-workstations part (vlan_up_collector):
#
#   <p>-host2 eth0: 10.77.0.3/24, a second guarded host
#   <p>-coll  eth0: 10.77.0.9/24, rsyslog collecting both hosts' records
#             over TCP port 10514
#
# Every process started by these functions is remembered by PID and ended by
# that PID only.

# shellcheck source-path=SCRIPTDIR source=procs.sh
source "$(dirname "${BASH_SOURCE[0]}")/procs.sh"

# The steps of a test: `check WHAT COMMAND...` runs the command and reports
# "ok   - WHAT" or "FAIL - WHAT"; `failures` counts the failures.
failures=0
check() {
  local what="$1"
  shift
  if "$@"; then
    echo "ok   - $what"
  else
    echo "FAIL - $what"
    failures=$((failures + 1))
  fi
}

VLAN_GW_IP=10.77.0.1
VLAN_GW_MAC=02:6c:3a:00:1b:2f
VLAN_HOST_IP=10.77.0.2
VLAN_HOST_MAC=02:10:00:00:00:02
VLAN_ATK_IP=10.77.0.66
VLAN_ATK_MAC=02:66:66:66:66:66
VLAN_PROBE_IP=198.18.0.53
VLAN_LAN_IF=eth0 # the host's LAN interface
VLAN_HOST2_IP=10.77.0.3
VLAN_HOST2_MAC=02:10:00:00:00:03
VLAN_COLL_IP=10.77.0.9
VLAN_COLL_MAC=02:10:00:00:00:09
VLAN_COLL_PORT=10514

VLAN_PIDS=()

vlan_log() { printf '%s\n' "$*" >&2; }

# vlan_build ROOT BUILD TARGET...: installs what is missing, configures and
# builds the targets; sets VLAN_EXE, VLAN_WATCH and VLAN_OUT (the folder for
# screenshots, logs and tables, created).
vlan_build() {
  local root="$1" build="$2"
  shift 2
  bash "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C "$build" "$@"
  VLAN_EXE="$build/app/Movelinth"
  VLAN_WATCH="$build/tests/e2e/neighwatch"
  VLAN_OUT="$build/output"
  [[ "$build" = /* ]] || VLAN_OUT="$root/$build/output"
  mkdir -p "$VLAN_OUT"
}

# vlan_init AREA [RUNDIR]: sets VLAN_PREFIX, the namespace names and VLAN_RUN.
vlan_init() {
  VLAN_PREFIX="mvl-$1-$$"
  VLAN_NS_GW="$VLAN_PREFIX-gw"
  VLAN_NS_HOST="$VLAN_PREFIX-host"
  VLAN_NS_ATK="$VLAN_PREFIX-atk"
  VLAN_NS_HOST2="$VLAN_PREFIX-host2"
  VLAN_NS_COLL="$VLAN_PREFIX-coll"
  VLAN_COLLECTOR_LOG=""
  VLAN_RUN="${2:-$(mktemp -d "/tmp/$VLAN_PREFIX.XXXXXX")}"
  mkdir -p "$VLAN_RUN"
  VLAN_MARKS="$VLAN_RUN/marks.log"
  VLAN_NEIGH_LOG="$VLAN_RUN/neigh.log"
  : >"$VLAN_MARKS"
  VLAN_T0="$EPOCHREALTIME"
  VLAN_UP=0
}

# Preconditions of the whole thing; prints the reason and fails when one is
# missing, so the test can skip instead of failing.
vlan_can_run() {
  if [[ $EUID -ne 0 ]]; then
    echo "needs root (network namespaces and the neighbour table)"
    return 1
  fi
  local probe="mvl-probe-$$"
  if ! ip netns add "$probe" 2>/dev/null; then
    echo "network namespaces cannot be created here"
    return 1
  fi
  ip netns del "$probe"
  local t
  for t in Xvfb xdotool openbox arpspoof import; do
    if ! command -v "$t" >/dev/null; then
      echo "$t is missing (run scripts/setup.sh)"
      return 1
    fi
  done
  return 0
}

vlan_track() { VLAN_PIDS+=("$@"); }

# Writes a line "<time> <text>" into the run's mark log.
vlan_mark() { printf '%s %s\n' "$EPOCHREALTIME" "$*" >>"$VLAN_MARKS"; }

vlan_in() {
  local ns="$1"
  shift
  ip netns exec "$ns" "$@"
}

vlan_up() {
  local p="$VLAN_PREFIX"
  VLAN_UP=1
  ip netns add "$VLAN_NS_GW"
  ip netns add "$VLAN_NS_HOST"
  ip netns add "$VLAN_NS_ATK"
  local ns
  for ns in "$VLAN_NS_GW" "$VLAN_NS_HOST" "$VLAN_NS_ATK"; do
    ip -n "$ns" link set lo up
    # Keep the segment quiet: no IPv6 neighbour discovery beside the ARP.
    vlan_in "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1
    vlan_in "$ns" sysctl -qw net.ipv6.conf.default.disable_ipv6=1
  done

  # The gateway's LAN interface is the bridge itself, so it carries the
  # gateway's address and the vendor MAC, and the ports are its switch.
  ip -n "$VLAN_NS_GW" link add lan0 type bridge forward_delay 0 stp_state 0
  ip -n "$VLAN_NS_GW" link set lan0 address "$VLAN_GW_MAC"
  ip link add name "$VLAN_LAN_IF" netns "$VLAN_NS_HOST" \
    address "$VLAN_HOST_MAC" type veth peer name port-host netns "$VLAN_NS_GW"
  ip link add name eth0 netns "$VLAN_NS_ATK" \
    address "$VLAN_ATK_MAC" type veth peer name port-atk netns "$VLAN_NS_GW"
  ip -n "$VLAN_NS_GW" link set port-host master lan0 up
  ip -n "$VLAN_NS_GW" link set port-atk master lan0 up
  ip -n "$VLAN_NS_GW" addr add "$VLAN_GW_IP/24" dev lan0
  ip -n "$VLAN_NS_GW" addr add "$VLAN_PROBE_IP/32" dev lo
  ip -n "$VLAN_NS_GW" link set lan0 up

  ip -n "$VLAN_NS_HOST" addr add "$VLAN_HOST_IP/24" dev "$VLAN_LAN_IF"
  ip -n "$VLAN_NS_HOST" link set "$VLAN_LAN_IF" up
  ip -n "$VLAN_NS_HOST" route add default via "$VLAN_GW_IP"

  ip -n "$VLAN_NS_ATK" addr add "$VLAN_ATK_IP/24" dev eth0
  ip -n "$VLAN_NS_ATK" link set eth0 up
  : "$p"
}

# Sends one UDP datagram from the host to the gateway's discard port, which
# makes the host resolve the gateway's MAC the ordinary way.
vlan_host_talks_to_gateway() {
  vlan_in "$VLAN_NS_HOST" bash -c "echo hi >/dev/udp/$VLAN_GW_IP/9" \
    2>/dev/null || true
}

# Prints the host's rows for the gateway address on the LAN interface as
# "<mac|-> <STATE>" (nothing when there is none).
vlan_gw_entry() {
  ip -n "$VLAN_NS_HOST" neigh show to "$VLAN_GW_IP" dev "$VLAN_LAN_IF" |
    awk '{ mac="-"; for (i = 1; i < NF; i++) if ($i == "lladdr") mac = $(i+1);
           print mac, $NF }'
}

# vlan_first_change_after TIME MAC [STATE]: the watcher's stamp of the first
# row for the gateway on the LAN interface after TIME that holds MAC (and,
# when given, is in STATE); nothing when there is none.
vlan_first_change_after() {
  awk -v t="$1" -v mac="$2" -v st="${3:-}" -v dev="$VLAN_LAN_IF" '
    $1 != "READY" && $1 >= t && $2 == "NEW" && $4 == dev && $5 == mac &&
    (st == "" || $6 == st) { print $1; exit }' "$VLAN_NEIGH_LOG"
}

# Every permanent IPv4 row in the host namespace, any interface.
vlan_host_permanent_rows() {
  ip -n "$VLAN_NS_HOST" -4 neigh show nud permanent
}

# vlan_wait_for DEADLINE_S CMD...: polls CMD every 50 ms until it succeeds.
vlan_wait_for() {
  local deadline="$1"
  shift
  local end=$((${EPOCHREALTIME/./} + deadline * 1000000))
  until "$@"; do
    ((${EPOCHREALTIME/./} < end)) || return 1
    sleep 0.05
  done
}

vlan_gw_entry_is() { [[ "$(vlan_gw_entry)" == "$1" ]]; }
vlan_gw_guarded() { vlan_gw_entry_is "$VLAN_GW_MAC PERMANENT"; }
# The gateway's MAC, static from the guard or learnt again by the system.
vlan_gw_right() {
  [[ "$(vlan_gw_entry)" =~ ^$VLAN_GW_MAC\ (PERMANENT|REACHABLE|STALE|DELAY|PROBE)$ ]]
}

# Starts the neighbour watcher in the host namespace (its log: VLAN_NEIGH_LOG)
# and waits until it is subscribed.
vlan_start_watch() {
  local tool="$1"
  ip netns exec "$VLAN_NS_HOST" "$tool" "$VLAN_GW_IP" >"$VLAN_NEIGH_LOG" \
    2>"$VLAN_RUN/neighwatch.err" &
  VLAN_WATCH_PID=$!
  vlan_track "$VLAN_WATCH_PID"
  vlan_wait_for 10 grep -q '^READY' "$VLAN_NEIGH_LOG"
}

# Starts Xvfb and openbox inside the host namespace; sets VLAN_DISPLAY and
# VLAN_XENV for the X clients started later.  The display number is drawn at
# random from 100-899 (not the first free one, which any other X server
# starting at the same moment would pick too); Xvfb reports through
# -displayfd once it accepts clients, or ends when the number is taken.
# -noreset: without it the server restarts whenever its last client leaves
# (each poll below is one), and a window manager that connects in that
# moment loses its connection and ends.
vlan_start_x() {
  local fifo="$VLAN_RUN/displayfd" n="" d try pid
  mkdir -p "$VLAN_RUN/xdg-runtime"
  chmod 700 "$VLAN_RUN/xdg-runtime"
  for ((try = 0; try < 20; try++)); do
    d=$((100 + RANDOM % 800))
    [[ -e "/tmp/.X$d-lock" || -e "/tmp/.X11-unix/X$d" ]] && continue
    rm -f "$fifo"
    mkfifo "$fifo"
    ip netns exec "$VLAN_NS_HOST" Xvfb ":$d" -displayfd 3 \
      -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$fifo" >"$VLAN_RUN/xvfb.log" 2>&1 &
    pid=$!
    n=""
    if read -r -t 30 n <"$fifo" && [[ "$n" == "$d" ]]; then
      break
    fi
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    n=""
  done
  if [[ -z "$n" ]]; then
    vlan_log "Xvfb did not start (see $VLAN_RUN/xvfb.log)"
    return 1
  fi
  VLAN_XVFB_PID=$pid
  vlan_track "$VLAN_XVFB_PID"
  VLAN_DISPLAY=":$n"
  VLAN_X_SOCKET_INODE="$(stat -c %i "/tmp/.X11-unix/X$n" 2>/dev/null || true)"
  VLAN_XENV=(ip netns exec "$VLAN_NS_HOST" env DISPLAY="$VLAN_DISPLAY"
    XDG_RUNTIME_DIR="$VLAN_RUN/xdg-runtime")
  # openbox owns the WM selection once it manages the screen.  One that ends
  # before that is started again (twice at most), its output kept for the
  # report.
  local deadline wm_try st
  for ((wm_try = 0; wm_try < 3; wm_try++)); do
    "${VLAN_XENV[@]}" openbox --sm-disable >"$VLAN_RUN/openbox.log" 2>&1 &
    VLAN_WM_PID=$!
    vlan_track "$VLAN_WM_PID"
    deadline=$((${EPOCHREALTIME/./} + 20000000))
    until vlan_x_has_wm; do
      if ! kill -0 "$VLAN_WM_PID" 2>/dev/null; then
        st=0
        wait "$VLAN_WM_PID" 2>/dev/null || st=$?
        vlan_log "openbox ended at start (status $st):"
        sed 's/^/  | /' "$VLAN_RUN/openbox.log" >&2
        if ! kill -0 "$VLAN_XVFB_PID" 2>/dev/null; then
          vlan_log "Xvfb has ended too:"
          sed 's/^/  | /' "$VLAN_RUN/xvfb.log" >&2
          return 1
        fi
        continue 2
      fi
      if ((${EPOCHREALTIME/./} > deadline)); then
        vlan_log "openbox did not take the screen within 20 s:"
        sed 's/^/  | /' "$VLAN_RUN/openbox.log" >&2
        return 1
      fi
      sleep 0.05
    done
    return 0
  done
  vlan_log "openbox did not start"
  return 1
}

# vlan_forget_x: an X server that was killed (SIGKILL) leaves its socket in
# /tmp/.X11-unix; once the run's server has ended, the socket goes, unless
# another server has taken the display number since (its socket is another
# file then).
vlan_forget_x() {
  local sock="/tmp/.X11-unix/X${VLAN_DISPLAY#:}"
  [[ -n "${VLAN_X_SOCKET_INODE:-}" && -S "$sock" ]] || return 0
  if [[ "$(stat -c %i "$sock" 2>/dev/null)" == "$VLAN_X_SOCKET_INODE" ]]; then
    rm -f "$sock"
  fi
}

vlan_x_has_wm() {
  vlan_x xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

# Runs an X client inside the host namespace on the run's display.  (Long
# running ones are started with "${VLAN_XENV[@]}" cmd & instead: a function
# put in the background runs in a subshell of its own, so $! would not be
# the client's PID.)
vlan_x() { "${VLAN_XENV[@]}" "$@"; }

# vlan_start_guard EXE [CFG_MAC]: copies the program into the run directory,
# writes its cfg.ini with the gateway binding and starts it in the host
# namespace.  It runs in a private mount namespace in which
# /etc/xdg/autostart and /run are empty tmpfs: its autostart entry thus
# never reaches the machine, and its single-instance marker cannot collide
# with another copy of the program running elsewhere on the machine.  Every
# signal has its default action when it starts (a background job of a
# script would otherwise ignore SIGINT and SIGQUIT), as from a terminal.
vlan_start_guard() {
  local exe="$1" mac="${2:-${VLAN_GW_MAC//:/-}}"
  VLAN_APP_DIR="$VLAN_RUN/app"
  mkdir -p "$VLAN_APP_DIR"
  cp "$exe" "$VLAN_APP_DIR/Movelinth"
  # The helper that makes the program's changes, from beside the build's
  # executable to beside the copy: the program looks for it there only.
  if [[ -e "$(dirname "$exe")/movelinth-neigh" ]]; then
    cp "$(dirname "$exe")/movelinth-neigh" "$VLAN_APP_DIR/movelinth-neigh"
  fi
  VLAN_CFG_MAC="$mac"
  printf '[Data]\nIP=%s\nMAC=%s\nLanguage=0\n[Settings]\nProbeHost=%s\nDefaultExitCode=7095\n' \
    "$VLAN_GW_IP" "$mac" "$VLAN_PROBE_IP" >"$VLAN_APP_DIR/cfg.ini"
  # Where the machine has no /etc/xdg/autostart yet, a copy of /etc/xdg with
  # an empty autostart folder is bound over /etc/xdg instead, so that the
  # program's mkdir never touches the real tree either.
  local xdg_copy="$VLAN_RUN/etc-xdg"
  if [[ ! -d /etc/xdg ]]; then
    vlan_log "/etc/xdg is missing (openbox, from scripts/setup.sh, brings it)"
    return 1
  fi
  if [[ ! -d /etc/xdg/autostart ]]; then
    mkdir -p "$xdg_copy"
    cp -a /etc/xdg/. "$xdg_copy/"
    mkdir -p "$xdg_copy/autostart"
  fi
  # ip netns exec has already given the command a mount namespace of its own
  # (with propagation to the machine cut), so these mounts stay private.
  # exec keeps the PID: $! below is the program's own PID.
  VLAN_APP_T0="$EPOCHREALTIME"
  local logdir=""
  if [[ -n "$VLAN_COLLECTOR_LOG" ]]; then
    logdir="$VLAN_RUN/syslog-host"
    vlan_host_syslog_conf "$logdir" host1
  fi
  "${VLAN_XENV[@]}" sh -c "$VLAN_GUARD_SH" "$VLAN_APP_DIR/Movelinth" \
    "$xdg_copy" "$logdir" >"$VLAN_RUN/movelinth.log" 2>&1 &
  VLAN_APP_PID=$!
  vlan_track "$VLAN_APP_PID"
  vlan_mark "START program pid $VLAN_APP_PID"
  if [[ -n "$logdir" ]]; then
    vlan_track_syslog "$logdir" || return 1
    # The program's own start, after its host's rsyslog came up.
    vlan_wait_for 60 test -s "$logdir/exec.t" || return 1
    VLAN_APP_T0="$(cat "$logdir/exec.t")"
  fi
}

# What starts the program inside its namespace: $0 the program, $1 the copy
# of /etc/xdg (used where the machine has no autostart folder), $2 when not
# empty the directory of this host's own rsyslog (its rsyslog.conf there).
# With $2, the host gets a /dev of its own, holding the machine's devices
# and this host's /dev/log, on which its rsyslog listens and to which the
# program's records go; rsyslog's PID is left in $2/rsyslogd.pid.
# shellcheck disable=SC2016  # expanded by the inner shell
VLAN_GUARD_SH='
  set -e
  if [ -d /etc/xdg/autostart ]; then
    mount -t tmpfs -o mode=755 mvl-autostart /etc/xdg/autostart
  else
    mount --bind "$1" /etc/xdg
  fi
  mount -t tmpfs -o mode=755 mvl-run /run
  if [ -n "$2" ]; then
    mkdir -p "$2/machine-dev"
    mount --rbind /dev "$2/machine-dev"
    mount -t tmpfs -o mode=755 mvl-dev /dev
    for e in "$2"/machine-dev/* "$2"/machine-dev/.[!.]*; do
      [ -e "$e" ] || [ -L "$e" ] || continue
      n="/dev/${e##*/}"
      if [ -L "$e" ]; then cp -P "$e" "$n"
      elif [ -d "$e" ]; then mkdir "$n" && mount --rbind "$e" "$n"
      else touch "$n" && mount --bind "$e" "$n"
      fi
    done
    rsyslogd -n -f "$2/rsyslog.conf" -i "$2/rsyslogd.pidfile" \
      >"$2/rsyslogd.log" 2>&1 &
    echo $! >"$2/rsyslogd.pid"
    i=0
    until [ -S /dev/log ]; do
      i=$((i + 1)); [ $i -lt 600 ] || exit 1; sleep 0.05
    done
    date +%s.%N >"$2/exec.t"
  fi
  exec env --default-signal "$0"'

# vlan_host_syslog_conf DIR HOSTNAME: the configuration of a guarded host's
# rsyslog: the local log socket /dev/log (imuxsock's default), every
# message forwarded over TCP to the collector, queued while it is away.
vlan_host_syslog_conf() {
  local dir="$1" name="$2"
  mkdir -p "$dir/spool"
  cat >"$dir/rsyslog.conf" <<CONF
global(workDirectory="$dir/spool" localHostName="$name")
module(load="imuxsock")
*.* action(type="omfwd" target="$VLAN_COLL_IP" port="$VLAN_COLL_PORT"
           protocol="tcp" queue.type="LinkedList" queue.size="1000"
           action.resumeRetryCount="-1" action.resumeInterval="1")
CONF
}

# vlan_track_syslog DIR: waits for the PID the start script leaves and
# tracks it, so that vlan_down ends that rsyslog by its PID.
vlan_track_syslog() {
  vlan_wait_for 30 test -s "$1/rsyslogd.pid" || {
    vlan_log "the host's rsyslog did not start (see $1/rsyslogd.log)"
    return 1
  }
  vlan_track "$(cat "$1/rsyslogd.pid")"
}

# vlan_up_collector: a second guarded host and the collector on the same
# LAN.  Call after vlan_up.
vlan_up_collector() {
  ip netns add "$VLAN_NS_HOST2"
  ip netns add "$VLAN_NS_COLL"
  local ns
  for ns in "$VLAN_NS_HOST2" "$VLAN_NS_COLL"; do
    ip -n "$ns" link set lo up
    vlan_in "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1
    vlan_in "$ns" sysctl -qw net.ipv6.conf.default.disable_ipv6=1
  done
  ip link add name eth0 netns "$VLAN_NS_HOST2" address "$VLAN_HOST2_MAC" \
    type veth peer name port-host2 netns "$VLAN_NS_GW"
  ip link add name eth0 netns "$VLAN_NS_COLL" address "$VLAN_COLL_MAC" \
    type veth peer name port-coll netns "$VLAN_NS_GW"
  ip -n "$VLAN_NS_GW" link set port-host2 master lan0 up
  ip -n "$VLAN_NS_GW" link set port-coll master lan0 up
  ip -n "$VLAN_NS_HOST2" addr add "$VLAN_HOST2_IP/24" dev eth0
  ip -n "$VLAN_NS_HOST2" link set eth0 up
  ip -n "$VLAN_NS_HOST2" route add default via "$VLAN_GW_IP"
  ip -n "$VLAN_NS_COLL" addr add "$VLAN_COLL_IP/24" dev eth0
  ip -n "$VLAN_NS_COLL" link set eth0 up
}

# vlan_start_collector: the collector's rsyslog, listening on TCP and
# writing every line it gets to VLAN_COLLECTOR_LOG as
# "<unix time with fraction> <host> <tag><message>".  Guards started after
# this send their records to it.
vlan_start_collector() {
  local dir="$VLAN_RUN/syslog-collector"
  mkdir -p "$dir/spool"
  VLAN_COLLECTOR_LOG="$dir/collected.log"
  : >"$VLAN_COLLECTOR_LOG"
  cat >"$dir/rsyslog.conf" <<CONF
global(workDirectory="$dir/spool" localHostName="collector")
module(load="imtcp")
input(type="imtcp" address="$VLAN_COLL_IP" port="$VLAN_COLL_PORT")
template(name="line" type="string"
  string="%timegenerated:::date-unixtimestamp%.%timegenerated:::date-subseconds% %HOSTNAME% %syslogtag%%msg%\n")
*.* action(type="omfile" file="$VLAN_COLLECTOR_LOG" template="line")
CONF
  ip netns exec "$VLAN_NS_COLL" rsyslogd -n -f "$dir/rsyslog.conf" \
    -i "$dir/rsyslogd.pidfile" >"$dir/rsyslogd.log" 2>&1 &
  VLAN_COLL_PID=$!
  vlan_track "$VLAN_COLL_PID"
  vlan_mark "COLLECT rsyslog collector pid $VLAN_COLL_PID on $VLAN_COLL_IP:$VLAN_COLL_PORT"
  vlan_wait_for 30 vlan_collector_listens
}
vlan_collector_listens() {
  vlan_in "$VLAN_NS_COLL" ss -Hltn "sport = :$VLAN_COLL_PORT" | grep -q LISTEN
}

# vlan_collected HOST PATTERN: 0 when the collector holds a line of HOST
# matching the extended regular expression PATTERN.
vlan_collected() {
  awk -v h="$1" '$2 == h' "$VLAN_COLLECTOR_LOG" | grep -Eq -- "$2"
}

# vlan_start_guard2: the same program on the second host, on an X server of
# its own (no window manager: nobody looks at it), recording through that
# host's own rsyslog to the collector.  Sets VLAN_APP2_PID.
vlan_start_guard2() {
  local exe="$1" dir="$VLAN_RUN/app2" fifo="$VLAN_RUN/displayfd2" n="" d try pid
  mkdir -p "$dir"
  cp "$exe" "$dir/Movelinth"
  if [[ -e "$(dirname "$exe")/movelinth-neigh" ]]; then
    cp "$(dirname "$exe")/movelinth-neigh" "$dir/movelinth-neigh"
  fi
  printf '[Data]\nIP=%s\nMAC=%s\nLanguage=0\n[Settings]\nProbeHost=%s\n' \
    "$VLAN_GW_IP" "${VLAN_GW_MAC//:/-}" "$VLAN_PROBE_IP" >"$dir/cfg.ini"
  for ((try = 0; try < 20; try++)); do
    d=$((100 + RANDOM % 800))
    [[ -e "/tmp/.X$d-lock" || -e "/tmp/.X11-unix/X$d" ]] && continue
    rm -f "$fifo"
    mkfifo "$fifo"
    ip netns exec "$VLAN_NS_HOST2" Xvfb ":$d" -displayfd 3 -screen 0 800x600x24 \
      -nolisten tcp -noreset 3>"$fifo" >"$VLAN_RUN/xvfb2.log" 2>&1 &
    pid=$!
    n=""
    if read -r -t 30 n <"$fifo" && [[ "$n" == "$d" ]]; then break; fi
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    n=""
  done
  [[ -n "$n" ]] || { vlan_log "Xvfb for the second host did not start"; return 1; }
  vlan_track "$pid"
  local logdir="$VLAN_RUN/syslog-host2"
  vlan_host_syslog_conf "$logdir" host2
  mkdir -p "$VLAN_RUN/xdg-runtime2"
  chmod 700 "$VLAN_RUN/xdg-runtime2"
  ip netns exec "$VLAN_NS_HOST2" env DISPLAY=":$n" \
    XDG_RUNTIME_DIR="$VLAN_RUN/xdg-runtime2" sh -c "$VLAN_GUARD_SH" \
    "$dir/Movelinth" "$VLAN_RUN/etc-xdg" "$logdir" >"$VLAN_RUN/movelinth2.log" 2>&1 &
  VLAN_APP2_PID=$!
  vlan_track "$VLAN_APP2_PID"
  vlan_mark "START program on host2 pid $VLAN_APP2_PID"
  vlan_track_syslog "$logdir"
}

# The second host's rows for the gateway, as vlan_gw_entry prints them.
vlan_gw2_entry() {
  ip -n "$VLAN_NS_HOST2" neigh show to "$VLAN_GW_IP" dev eth0 |
    awk '{ mac="-"; for (i = 1; i < NF; i++) if ($i == "lladdr") mac = $(i+1);
           print mac, $NF }'
}
vlan_gw2_guarded() { [[ "$(vlan_gw2_entry)" == "$VLAN_GW_MAC PERMANENT" ]]; }

# An attacker's tool with the right to change the table replaces a guarded
# host's static entry with its own MAC (a forged reply cannot change a
# static entry).  $1: the namespace, default the first host.
vlan_tamper_replace_on() {
  local ns="$1"
  vlan_mark "TAMPER replace on ${ns##*-}"
  ip -n "$ns" neigh replace "$VLAN_GW_IP" lladdr "$VLAN_ATK_MAC" \
    nud permanent dev eth0
}

vlan_app_running() { kill -0 "$VLAN_APP_PID" 2>/dev/null; }
vlan_app_ended() { ! vlan_app_running; }

# The expected exit code for the saved MAC text: characters 16, 15, 13 and
# 12 of the 17-character text, in that order.
vlan_exit_code() {
  local m="$VLAN_CFG_MAC"
  printf '%s' "${m:16:1}${m:15:1}${m:13:1}${m:12:1}"
}

# Starts arpspoof in the attacker namespace: forged replies telling the host
# that the gateway's address is at the attacker's MAC, one every 2 s.
vlan_start_arpspoof() {
  ip netns exec "$VLAN_NS_ATK" arpspoof -i eth0 -t "$VLAN_HOST_IP" \
    "$VLAN_GW_IP" >"$VLAN_RUN/arpspoof.log" 2>&1 &
  VLAN_SPOOF_PID=$!
  vlan_track "$VLAN_SPOOF_PID"
}

# Forged replies sent so far by the current arpspoof.
vlan_spoof_count() {
  grep -c 'arp reply' "$VLAN_RUN/arpspoof.log" 2>/dev/null || true
}

vlan_spoof_count_at_least() { (($(vlan_spoof_count) >= $1)); }

# Stops arpspoof at once (SIGKILL: its own clean-up would send correct
# replies for several seconds, which the measurements do not need).
vlan_stop_arpspoof() {
  if [[ -n "${VLAN_SPOOF_PID:-}" ]]; then
    kill -KILL "$VLAN_SPOOF_PID" 2>/dev/null || true
    wait "$VLAN_SPOOF_PID" 2>/dev/null || true
    VLAN_SPOOF_PID=""
  fi
}

# Tampering from outside the program, as an administrator or a tool would.
vlan_tamper_replace() {
  vlan_mark "TAMPER replace"
  ip -n "$VLAN_NS_HOST" neigh replace "$VLAN_GW_IP" lladdr "$VLAN_ATK_MAC" \
    nud permanent dev "$VLAN_LAN_IF"
}
vlan_tamper_delete() {
  vlan_mark "TAMPER delete"
  ip -n "$VLAN_NS_HOST" neigh del "$VLAN_GW_IP" dev "$VLAN_LAN_IF"
}

# Reads the watcher log (and the marks) and prints one line per episode in
# which the host's gateway entry on the LAN interface was wrong or missing:
#   <start> <end|-> <duration_ms|-> <what> <cause> <end state|->
# Right is a row with the gateway's MAC: PERMANENT as the guard makes it, or
# a dynamic row that the system learnt again on its own after a deletion,
# which the guard's next tick makes static again.  <what> is "missing" when
# the first change removed the row, else the MAC the row held; <cause> is the
# last mark before the episode began; <end state> is the state of the right
# row that ended it.
vlan_episodes() {
  sort -n -s -k1,1 \
    <(awk '$1 != "READY" && $2 != "OVERRUN"' "$VLAN_NEIGH_LOG") \
    <(awk '{ print $1, "MARK", $0 }' "$VLAN_MARKS") |
    awk -v mac="$VLAN_GW_MAC" -v dev="$VLAN_LAN_IF" '
      $2 == "MARK" { $1 = $2 = $3 = ""; sub(/^ +/, ""); cause = $0; gsub(/ /, "_", cause); next }
      $4 != dev { next }
      {
        good = ($2 == "NEW" && $5 == mac && $6 ~ /^(PERMANENT|REACHABLE|STALE|DELAY|PROBE)$/)
        if (!seen) { seen = 1; ok = good; if (!good) { start = $1; what = ($2 == "DEL" ? "missing" : $5); why = cause } next }
        if (ok && !good) { ok = 0; start = $1; what = ($2 == "DEL" ? "missing" : $5); why = cause }
        else if (!ok && good) { ok = 1; printf "%s %s %.1f %s %s %s\n", start, $1, ($1 - start) * 1000, what, why, $6 }
      }
      END { if (seen && !ok) printf "%s - - %s %s -\n", start, what, why }'
}

# Ends every process started here (TERM, then KILL after 3 s), removes the
# namespaces and, unless VLAN_KEEP_RUN is set, the run directory.
vlan_down() {
  local pid
  stop_pids 3 "${VLAN_PIDS[@]}"
  VLAN_PIDS=()
  if [[ -n "${VLAN_DISPLAY:-}" ]]; then
    vlan_forget_x
  fi
  if [[ "${VLAN_UP:-0}" == 1 ]]; then
    local ns
    for ns in "$VLAN_NS_COLL" "$VLAN_NS_HOST2" "$VLAN_NS_ATK" "$VLAN_NS_HOST" \
      "$VLAN_NS_GW"; do
      if [[ -e "/run/netns/$ns" ]]; then
        # Whatever still runs in a namespace made here was started from here.
        for pid in $(ip netns pids "$ns" 2>/dev/null); do
          kill -KILL "$pid" 2>/dev/null || true
        done
        ip netns del "$ns" 2>/dev/null || true
      fi
    done
    VLAN_UP=0
  fi
  if [[ -n "${VLAN_RUN:-}" && -z "${VLAN_KEEP_RUN:-}" ]]; then
    rm -rf "$VLAN_RUN"
  fi
}

# 0 when none of this run's namespaces exists any more.
vlan_gone() {
  ! ip netns list 2>/dev/null | grep -q "^$VLAN_PREFIX-"
}

# ---------------------------------------------------------------------------
# The program's window, driven as a user would: the hotkey, the Exit button
# and the exit-code dialog.  Window ids are X11 ids on the run's display.

# Prints the id of the program's main window when it is mapped.
vlan_main_window() {
  vlan_x xdotool search --onlyvisible --name '^Movelinth$' 2>/dev/null | head -1
}
vlan_window_shown() { [[ -n "$(vlan_main_window)" ]]; }
vlan_window_hidden() { [[ -z "$(vlan_main_window)" ]]; }

# 0 once the window manager has managed the program's main window at least
# once: openbox marks every window it manages with _OB_APP_TYPE, and the
# mark stays when the window is hidden.
vlan_window_managed() {
  local w
  for w in $(vlan_x xdotool search --name '^Movelinth$' 2>/dev/null); do
    vlan_x xprop -id "$w" _OB_APP_TYPE 2>/dev/null | grep -q ' = ' &&
      return 0
  done
  return 1
}

# 0 once start-up has left the window hidden.  A start with a saved binding
# maps its window and hides it again at its first paint: before that paint,
# a window not yet mapped and one on screen for that moment both differ from
# what the user is left with.
vlan_window_settled_hidden() { vlan_window_managed && vlan_window_hidden; }

vlan_press_hotkey() {
  vlan_mark "HOTKEY Ctrl+Shift+F12"
  vlan_x xdotool key --clearmodifiers ctrl+shift+F12
}

vlan_screenshot() {
  vlan_x import -window root "$1"
}

# The ids of the program's mapped windows, one a line.
vlan_app_windows() {
  vlan_x xdotool search --onlyvisible --pid "$VLAN_APP_PID" 2>/dev/null || true
}
vlan_one_app_window() { [[ "$(vlan_app_windows | wc -l)" -eq 1 ]]; }

# Prints the id of a mapped window of the program other than its main
# window: the exit-code dialog while it is open.
vlan_dialog_window() {
  local main="$1" w
  for w in $(vlan_app_windows); do
    [[ "$w" != "$main" ]] && { echo "$w"; return 0; }
  done
  return 1
}
vlan_dialog_open() { vlan_dialog_window "$1" >/dev/null; }

# Clicks the Exit button of the shown main window.  The button sits at the
# same place relative to the window as in the dialog template (49,210 with
# size 50x14 in a 214x231 dialog), so its centre is found from the window's
# size, whatever the pixel scale of the toolkit.
vlan_click_exit() {
  local win="$1" w h geometry WIDTH="" HEIGHT=""
  geometry="$(vlan_x xdotool getwindowgeometry --shell "$win" 2>/dev/null)" ||
    return 1
  eval "$geometry"
  w="$WIDTH"
  h="$HEIGHT"
  [[ -n $w && -n $h ]] || return 1
  vlan_x xdotool mousemove --window "$win" $((w * 74 / 214)) $((h * 217 / 231)) \
    click 1
}

# Leaves the program through the exit-code dialog: shows the window if it is
# hidden, presses Exit (or, when no dialog comes up, asks the window manager
# to close the window, which leads to the same dialog), types the code and
# Return.  Sets VLAN_EXIT_PATH to "Exit button" or "close request" and
# VLAN_APP_RC to the program's exit status; fails when it does not end.
vlan_exit_via_dialog() {
  local code win="" dlg deadline=$((SECONDS + 60))
  code="$(vlan_exit_code)"
  # The window exists and its hotkey is taken once the window manager has
  # managed it.  A start with a saved binding shows the window for a moment
  # and hides it at its first paint, so a window found on screen may be gone
  # by the time the click lands: then the window is looked for again.
  vlan_wait_for 30 vlan_window_managed || return 1
  while :; do
    ((SECONDS < deadline)) || return 1
    vlan_window_shown || {
      vlan_press_hotkey
      vlan_wait_for 15 vlan_window_shown || continue
    }
    win="$(vlan_main_window)"
    [[ -n $win ]] || continue
    vlan_mark "CLICK Exit"
    VLAN_EXIT_PATH="Exit button"
    vlan_click_exit "$win" && vlan_wait_for 5 vlan_dialog_open "$win" && break
    vlan_window_shown || continue
    vlan_mark "CLOSE close request (Alt+F4)"
    vlan_x xdotool windowactivate --sync "$win" key --clearmodifiers alt+F4 \
      2>/dev/null || true
    VLAN_EXIT_PATH="close request"
    vlan_wait_for 10 vlan_dialog_open "$win" && break
    vlan_window_shown && return 1
  done
  dlg="$(vlan_dialog_window "$win")"
  vlan_mark "CODE typed into the exit-code dialog"
  vlan_x xdotool windowfocus --sync "$dlg" 2>/dev/null || true
  vlan_x xdotool type --delay 40 "$code"
  if [[ -n "${VLAN_DIALOG_SHOT:-}" ]]; then
    vlan_screenshot "$VLAN_DIALOG_SHOT" || true
  fi
  vlan_x xdotool key Return
  vlan_wait_for 20 vlan_app_ended || return 1
  VLAN_APP_RC=0
  wait "$VLAN_APP_PID" || VLAN_APP_RC=$?
  vlan_mark "ENDED program exit code $VLAN_APP_RC"
}

# Prints the run's marks and the host's gateway-entry changes on one clock,
# relative to vlan_init, one line each.
vlan_timeline() {
  local collected=/dev/null
  [[ -n "${VLAN_COLLECTOR_LOG:-}" && -f "$VLAN_COLLECTOR_LOG" ]] &&
    collected="$VLAN_COLLECTOR_LOG"
  sort -n -s -k1,1 \
    <(awk '$1 != "READY" && $2 != "OVERRUN" { print $0 }' "$VLAN_NEIGH_LOG") \
    <(awk '{ print $1, "MARK", $0 }' "$VLAN_MARKS") \
    <(awk '{ print $1, "MARK", $1, "COLLECTOR", $0 }' "$collected" |
      awk '{ $5 = ""; print }') |
    awk -v t0="$VLAN_T0" -v good="$VLAN_GW_MAC" -v atk="$VLAN_ATK_MAC" \
      -v dev="$VLAN_LAN_IF" '
      {
        t = sprintf("%+9.3f s", $1 - t0)
        if ($2 == "MARK") {
          $1 = $2 = $3 = ""; sub(/^ +/, ""); tag = $1; $1 = ""; sub(/^ +/, "")
          printf "  %s  %-8s %s\n", t, tag, $0; next
        }
        if ($4 != dev) next
        if ($2 == "DEL") { printf "  %s  %-8s gateway entry gone\n", t, "neigh"; next }
        if ($5 == "-") next   # the kernel marking a row it is about to drop
        who = ($5 == good ? "gateway MAC" : ($5 == atk ? "ATTACKER MAC" : "foreign MAC"))
        printf "  %s  %-8s gateway entry %s %s (%s)\n", t, "neigh", $5, $6, who
      }'
}
