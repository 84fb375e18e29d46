# shellcheck shell=bash disable=SC2034  # the VLAN_* variables are for the callers
# Many workstations, one collector, on the virtual LAN of vlan.sh: a second
# guarded host and a collector's rsyslog, to which every guarded host's own
# rsyslog forwards the program's records over TCP.  Source it from bash,
# then, after vlan_up:
#
#   vlan_up_collector      the namespaces <p>-host2 (eth0: 10.77.0.3/24, a
#                          second guarded host) and <p>-coll (eth0:
#                          10.77.0.9/24) on the same bridge
#   vlan_start_collector   the collector's rsyslog on TCP port 10514
#   vlan_collected HOST RE 0 when it holds a line of HOST matching RE
#
# The program's start with a host's rsyslog: program.sh.

# shellcheck source=scripts/lib/vlan.sh
source "$(dirname "${BASH_SOURCE[0]}")/vlan.sh"

vlan_up_collector() {
  vlan_ns_add "$VLAN_NS_HOST2" "$VLAN_NS_COLL"
  vlan_plug "$VLAN_NS_HOST2" "$VLAN_HOST2_MAC" port-host2 "$VLAN_HOST2_IP" route
  vlan_plug "$VLAN_NS_COLL" "$VLAN_COLL_MAC" port-coll "$VLAN_COLL_IP"
}

# The second host's rows for the gateway, as vlan_gw_entry prints them.
vlan_gw2_entry() { vlan_gw_entry_in "$VLAN_NS_HOST2"; }
vlan_gw2_guarded() { [[ "$(vlan_gw2_entry)" == "$VLAN_GW_MAC PERMANENT" ]]; }

# vlan_host_syslog_conf DIR HOSTNAME UID: the configuration of a guarded
# host's rsyslog: the local log socket /dev/log (imuxsock's default), with
# the trusted properties that the kernel gives of each sender; the program's
# records, and only those, forwarded over TCP to the collector, queued while
# it is away.  "The program's" is the filter of docs/records.md: the
# identifier Movelinth from the account UID that runs the guard, which the
# kernel names, not the sender; a line that another user tags "Movelinth"
# stays home.
vlan_host_syslog_conf() {
  local dir="$1" name="$2" uid="$3"
  mkdir -p "$dir/spool"
  cat >"$dir/rsyslog.conf" <<CONF
global(workDirectory="$dir/spool" localHostName="$name")
module(load="imuxsock" SysSock.Annotate="on" SysSock.ParseTrusted="on")
if \$programname == "Movelinth" and \$!uid == $uid then {
  action(type="omfwd" target="$VLAN_COLL_IP" port="$VLAN_COLL_PORT"
         protocol="tcp" queue.type="LinkedList" queue.size="1000"
         action.resumeRetryCount="-1" action.resumeInterval="1")
}
CONF
}

# vlan_forge_record HOSTDIR UID TEXT: what any local user of a guarded host
# can do: a line tagged Movelinth written by `logger` as UID to that host's
# /dev/log (in the mount namespace of the host's rsyslog, whose run
# directory HOSTDIR is).
vlan_forge_record() {
  local pid
  pid="$(cat "$1/rsyslogd.pid")" || return 1
  nsenter -t "$pid" -m -n -- setpriv --reuid="$2" --regid="$2" \
    --clear-groups logger -t Movelinth -- "$3"
}

# vlan_track_syslog DIR: waits for the PID the program's start script
# leaves and tracks it, so that vlan_down ends that rsyslog by its PID.
vlan_track_syslog() {
  wait_for 30 test -s "$1/rsyslogd.pid" || {
    vlan_log "the host's rsyslog did not start (see $1/rsyslogd.log)"
    return 1
  }
  vlan_track "$(cat "$1/rsyslogd.pid")"
}

# The collector's rsyslog, listening on TCP and writing every line it gets
# to VLAN_COLLECTOR_LOG as "<unix time with fraction> <host> <tag><message>".
# Guards started after this send their records to it.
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
  wait_for 30 vlan_collector_listens
}
vlan_collector_listens() {
  vlan_in "$VLAN_NS_COLL" ss -Hltn "sport = :$VLAN_COLL_PORT" | grep -q LISTEN
}

vlan_collected() {
  awk -v h="$1" '$2 == h' "$VLAN_COLLECTOR_LOG" | grep -Eq -- "$2"
}
