# shellcheck shell=bash disable=SC2034  # the VLAN_* variables are for the callers
# A throw-away virtual LAN in network namespaces, for the demo, the benchmark
# and the end-to-end tests.  Source it from bash, then:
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
# and, for the many-workstations part (collector.sh), <p>-host2 and <p>-coll.
#
# Every process started by these functions is remembered by PID and ended by
# that PID only.  The program on the LAN: program.sh.

# shellcheck source=scripts/lib/xserver.sh
source "$(dirname "${BASH_SOURCE[0]}")/xserver.sh"

VLAN_GW_IP=10.77.0.1
VLAN_GW_MAC=02:6c:3a:00:1b:2f
VLAN_HOST_IP=10.77.0.2
VLAN_HOST_MAC=02:10:00:00:00:02
VLAN_ATK_IP=10.77.0.66
VLAN_ATK_MAC=02:66:66:66:66:66
VLAN_PROBE_IP=198.18.0.53
VLAN_LAN_IF=eth0 # every host's LAN interface
VLAN_HOST2_IP=10.77.0.3
VLAN_HOST2_MAC=02:10:00:00:00:03
VLAN_COLL_IP=10.77.0.9
VLAN_COLL_MAC=02:10:00:00:00:09
VLAN_COLL_PORT=10514

[[ -v VLAN_PIDS ]] || VLAN_PIDS=()

vlan_log() { printf '%s\n' "$*" >&2; }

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

# vlan_ns_add NS...: namespaces with their loopback up and no IPv6, which
# keeps the segment quiet: no neighbour discovery beside the ARP.
vlan_ns_add() {
  local ns
  for ns in "$@"; do
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    vlan_in "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1
    vlan_in "$ns" sysctl -qw net.ipv6.conf.default.disable_ipv6=1
  done
}

# vlan_plug NS MAC PORT IP [route]: the namespace's LAN interface with that
# MAC and address, its other end the gateway's bridge port PORT; "route"
# adds the default route via the gateway.
vlan_plug() {
  local ns="$1" mac="$2" port="$3" ip="$4" route="${5:-}"
  ip link add name "$VLAN_LAN_IF" netns "$ns" address "$mac" \
    type veth peer name "$port" netns "$VLAN_NS_GW"
  ip -n "$VLAN_NS_GW" link set "$port" master lan0 up
  ip -n "$ns" addr add "$ip/24" dev "$VLAN_LAN_IF"
  ip -n "$ns" link set "$VLAN_LAN_IF" up
  if [[ $route == route ]]; then
    ip -n "$ns" route add default via "$VLAN_GW_IP"
  fi
}

vlan_up() {
  VLAN_UP=1
  vlan_ns_add "$VLAN_NS_GW" "$VLAN_NS_HOST" "$VLAN_NS_ATK"
  # The gateway's LAN interface is the bridge itself, so it carries the
  # gateway's address and the vendor MAC, and the ports are its switch.
  ip -n "$VLAN_NS_GW" link add lan0 type bridge forward_delay 0 stp_state 0
  ip -n "$VLAN_NS_GW" link set lan0 address "$VLAN_GW_MAC"
  ip -n "$VLAN_NS_GW" addr add "$VLAN_GW_IP/24" dev lan0
  ip -n "$VLAN_NS_GW" addr add "$VLAN_PROBE_IP/32" dev lo
  ip -n "$VLAN_NS_GW" link set lan0 up
  vlan_plug "$VLAN_NS_HOST" "$VLAN_HOST_MAC" port-host "$VLAN_HOST_IP" route
  vlan_plug "$VLAN_NS_ATK" "$VLAN_ATK_MAC" port-atk "$VLAN_ATK_IP"
}

# Sends one UDP datagram from the host to the gateway's discard port, which
# makes the host resolve the gateway's MAC the ordinary way.
vlan_host_talks_to_gateway() {
  vlan_in "$VLAN_NS_HOST" bash -c "echo hi >/dev/udp/$VLAN_GW_IP/9" \
    2>/dev/null || true
}

# Prints the rows of the host in namespace NS for the gateway address on
# the LAN interface as "<mac|-> <STATE>" (nothing when there is none).
vlan_gw_entry_in() {
  ip -n "$1" neigh show to "$VLAN_GW_IP" dev "$VLAN_LAN_IF" |
    awk '{ mac="-"; for (i = 1; i < NF; i++) if ($i == "lladdr") mac = $(i+1);
           print mac, $NF }'
}
vlan_gw_entry() { vlan_gw_entry_in "$VLAN_NS_HOST"; }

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
  wait_for 10 grep -q '^READY' "$VLAN_NEIGH_LOG"
}

# The host's display: Xvfb and openbox inside the host namespace.  Sets
# VLAN_DISPLAY, VLAN_XVFB_PID and X_CLIENT for the X clients started later.
vlan_start_x() {
  mkdir -p "$VLAN_RUN/xdg-runtime"
  chmod 700 "$VLAN_RUN/xdg-runtime"
  x_start "$VLAN_RUN/xvfb.log" 1024x768x24 ip netns exec "$VLAN_NS_HOST" ||
    return 1
  VLAN_XVFB_PID=$X_PID
  vlan_track "$VLAN_XVFB_PID"
  VLAN_DISPLAY=$X_DISPLAY
  VLAN_X_SOCKET_INODE=$X_SOCKET_INODE
  X_CLIENT=(ip netns exec "$VLAN_NS_HOST" env DISPLAY="$VLAN_DISPLAY"
    XDG_RUNTIME_DIR="$VLAN_RUN/xdg-runtime")
  local rc=0
  x_start_wm "$VLAN_RUN/openbox.log" || rc=$?
  # Every openbox started, the last one too when it did not take the screen.
  vlan_track "$X_WM_PID"
  return "$rc"
}

# The host's X server, after it was killed (SIGKILL): its socket goes.
vlan_forget_x() { x_forget "$VLAN_DISPLAY" "${VLAN_X_SOCKET_INODE:-}"; }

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
# vlan_tamper_replace_on NS [MARK]: an attacker's tool with the right to
# change the table replaces a guarded host's static entry with its own MAC
# (a forged reply cannot change a static entry).
vlan_tamper_replace_on() {
  vlan_mark "${2:-TAMPER replace on ${1##*-}}"
  ip -n "$1" neigh replace "$VLAN_GW_IP" lladdr "$VLAN_ATK_MAC" \
    nud permanent dev "$VLAN_LAN_IF"
}
vlan_tamper_replace() { vlan_tamper_replace_on "$VLAN_NS_HOST" "TAMPER replace"; }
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

# Prints the run's marks, the host's gateway-entry changes and the
# collector's lines (collector.sh) on one clock, relative to vlan_init, one
# line each.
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
