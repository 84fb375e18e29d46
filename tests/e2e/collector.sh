#!/usr/bin/env bash
# Many workstations, one collector: two guarded hosts and a collector on a
# virtual LAN, each host with its own rsyslog (in the host's private mount
# namespace, on that namespace's /dev/log) forwarding over TCP to the
# collector's rsyslog.
#
#   collector.sh <Movelinth executable> <neighwatch executable>
#
# Checks that the collector receives, from each host by its name:
#   - the binding applied at start-up,
#   - the record of the forged MAC that replaced the guarded entry, naming
#     the attacker's MAC and the interface,
#   - the record of the end of the guard, once the host's program ends;
# and that it does not receive the lines that another local user can write
# with `logger -t Movelinth`: each host forwards only what the documented
# filter takes, the records of the account that runs the guard.
# Every rsyslog started here is ended by its PID and its configuration and
# spool go with the run directory; the namespaces are removed.
# Exit status 77 (skipped) where root, namespaces or rsyslog are missing.
set -euo pipefail

EXE="${1:?usage: collector.sh MOVELINTH NEIGHWATCH}"
WATCH="${2:?usage: collector.sh MOVELINTH NEIGHWATCH}"
LIB="$(cd "$(dirname "$0")/../../scripts/lib" && pwd)"
# shellcheck source=scripts/lib/program.sh
source "$LIB/program.sh"
# shellcheck source=scripts/lib/check.sh
source "$LIB/check.sh"

why="$(vlan_can_run)" || skip "$why"
require_tools rsyslogd logger setpriv nsenter

vlan_init coll

# What a run that cannot go on shows.
explain() {
  echo "--- timeline"
  vlan_timeline || true
  echo "--- collected"
  cat "$VLAN_COLLECTOR_LOG" 2>/dev/null || true
  local f
  for f in "$VLAN_RUN"/movelinth*.log "$VLAN_RUN"/syslog-*/rsyslogd.log; do
    [[ -s "$f" ]] && { echo "--- $f"; cat "$f"; }
  done
}

at_exit vlan_down

vlan_up
vlan_up_collector
need "neighbour watcher subscribed" vlan_start_watch "$WATCH"
need "the collector's rsyslog listens" vlan_start_collector
need "X display for the first host" vlan_start_x
need "the first host's guard and rsyslog start" vlan_start_guard "$EXE"
need "the second host's guard and rsyslog start" vlan_start_guard2 "$EXE"
need "the first host binds the gateway" wait_for 60 vlan_gw_guarded
need "the second host binds the gateway" wait_for 60 vlan_gw2_guarded

gw="${VLAN_GW_IP//./\\.}"
mac="${VLAN_GW_MAC//:/-}"
atk="${VLAN_ATK_MAC//:/-}"
for h in host1 host2; do
  need "$h's start-up record arrives" wait_for 60 vlan_collected "$h" \
    "Movelinth\[[0-9]+\]: gateway binding applied: $gw at $mac on 1 adapter$"
done

# What any other local user can write: the guard's own line, word for
# word, with another MAC, tagged Movelinth by `logger` as nobody.  The
# hosts' filter (the one docs/records.md gives) keeps it home; it goes in
# before the real forged entry, so the real record's arrival, through the
# same queue, shows that it would have arrived by then.
fake="02-6c-3a-99-99-99"
for dir in "$VLAN_RUN/syslog-host" "$VLAN_RUN/syslog-host2"; do
  need "a line forged by another user on ${dir##*/}" vlan_forge_record \
    "$dir" 65534 "forged gateway entry replaced: $VLAN_GW_IP was at $fake on eth0 (index 2), static row; static entry $mac restored"
done

vlan_tamper_replace_on "$VLAN_NS_HOST"
vlan_tamper_replace_on "$VLAN_NS_HOST2"
need "the first host repairs" wait_for 30 vlan_gw_guarded
need "the second host repairs" wait_for 30 vlan_gw2_guarded
for h in host1 host2; do
  need "$h's record of the forged MAC arrives" wait_for 60 vlan_collected \
    "$h" "Movelinth\[[0-9]+\]: forged gateway entry replaced: $gw was at $atk on eth0 \(index [0-9]+\), static row; static entry $mac restored$"
done

not_collected() { ! vlan_collected "$@"; }
for h in host1 host2; do
  check "$h's forged lines were not collected" not_collected "$h" "$fake"
done

# A termination signal ends both guards through their exit steps.
kill -TERM "$VLAN_APP_PID" "$VLAN_APP2_PID"
for h in host1 host2; do
  need "$h's record of its end arrives" wait_for 60 vlan_collected "$h" \
    "guard stopped, its static entries removed: the system asked the program to end$"
done

echo "--- collected"
cat "$VLAN_COLLECTOR_LOG"
trap - EXIT
vlan_down
check "namespaces removed" vlan_gone
summary
