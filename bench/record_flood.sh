#!/usr/bin/env bash
# What a flood costs the guarding program, records included: on the virtual
# LAN of scripts/lib/vlan.sh (the host's rsyslog forwarding to a collector,
# as in the demo), the program's CPU time over three periods of the same
# length, from the kernel's per-thread accounting (schedstat, all threads):
#
#   idle         nothing happens,
#   ARP flood    the attacker sends forged replies for the gateway at RATE a
#                second (bench/arpflood); a static entry does not take them,
#                so there is nothing to repair and nothing to record,
#   tamper flood the static entry is replaced with the attacker's MAC at
#                RATE a second from outside (ip -batch): every one is
#                repaired, and the records of the repairs are limited to one
#                a minute with the count.
#
#   bench/record_flood.sh [Movelinth executable]    (as root)
#
# Knobs: MOVELINTH_BUILD_DIR (default build; arpflood and neighwatch come
# from it, and the program too when none is given), RECORD_FLOOD_S (30),
# RECORD_FLOOD_RATE (200).  Prints one table; the collector's lines of the
# period follow it.
set -euo pipefail

cd "$(dirname "$0")/.."
BUILD="${MOVELINTH_BUILD_DIR:-build}"
PERIOD="${RECORD_FLOOD_S:-30}"
RATE="${RECORD_FLOOD_RATE:-200}"
EXE="${1:-$BUILD/app/Movelinth}"
FLOOD="$BUILD/bench/arpflood"
WATCH="$BUILD/tests/e2e/neighwatch"
for f in "$EXE" "$FLOOD" "$WATCH"; do
  [[ -x "$f" ]] || { echo "record_flood: $f missing (ninja -C $BUILD Movelinth arpflood neighwatch)" >&2; exit 1; }
done

# shellcheck source=scripts/lib/program.sh
source scripts/lib/program.sh
if ! why="$(vlan_can_run)"; then
  echo "record_flood: $why" >&2
  exit 1
fi
vlan_init recflood
at_exit vlan_down

vlan_up
vlan_up_collector
vlan_start_watch "$WATCH"
vlan_start_collector
vlan_start_x
vlan_start_guard "$EXE"
wait_for 60 vlan_gw_guarded || { echo "record_flood: not guarded" >&2; exit 1; }
sleep 5 # start-up settles

# measure CMD...: the program's CPU in ms while CMD runs for the period.
measure() {
  local a b
  a=$(cpu_ns "$VLAN_APP_PID")
  "$@"
  b=$(cpu_ns "$VLAN_APP_PID")
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.1f", (b - a) / 1e6 }'
}

idle() { sleep "$PERIOD"; }
arp_flood() {
  vlan_in "$VLAN_NS_ATK" "$FLOOD" eth0 "$RATE" "$PERIOD" "$VLAN_GW_IP" \
    "$VLAN_ATK_MAC" "$VLAN_HOST_MAC" "$VLAN_HOST_IP" >/dev/null
}
tamper_flood() {
  local fifo="$VLAN_RUN/pace" i n=$((RATE * PERIOD)) t0 next now wait
  mkfifo "$fifo"
  exec 9<>"$fifo"
  t0=${EPOCHREALTIME/./}
  for ((i = 0; i < n; i++)); do
    printf 'neigh replace %s lladdr %s nud permanent dev %s\n' \
      "$VLAN_GW_IP" "$VLAN_ATK_MAC" "$VLAN_LAN_IF"
    next=$((t0 + (i + 1) * 1000000 / RATE))
    now=${EPOCHREALTIME/./}
    if ((next > now)); then
      printf -v wait '%d.%06d' $(((next - now) / 1000000)) $(((next - now) % 1000000))
      read -r -t "$wait" -u 9 || true
    fi
  done | ip -n "$VLAN_NS_HOST" -force -batch - 2>/dev/null || true
  exec 9>&-
  rm -f "$fifo"
}

t_start="$EPOCHREALTIME"
idle_ms=$(measure idle)
arp_ms=$(measure arp_flood)
t_tamper="$EPOCHREALTIME"
tamper_ms=$(measure tamper_flood)
wait_for 15 vlan_gw_guarded || true
sleep 2 # the last records reach the collector

repairs=$(awk -v t="$t_tamper" '$1 >= t && $2 == "NEW" && $5 == "'"$VLAN_ATK_MAC"'"' \
  "$VLAN_NEIGH_LOG" | wc -l)
records=$(awk -v t="$t_start" '$1 >= t && $3 ~ /^Movelinth/' "$VLAN_COLLECTOR_LOG" | wc -l)

printf '\n%-44s %s\n' "program: $EXE" "CPU per ${PERIOD} s (all threads)"
printf '%-44s %s ms\n' "idle" "$idle_ms"
printf '%-44s %s ms = %s x idle\n' "forged ARP replies, $RATE/s" "$arp_ms" \
  "$(awk -v a="$arp_ms" -v b="$idle_ms" 'BEGIN { printf "%.2f", a / b }')"
printf '%-44s %s ms = %s x idle\n' "entry replaced from outside, $RATE/s" \
  "$tamper_ms" "$(awk -v a="$tamper_ms" -v b="$idle_ms" 'BEGIN { printf "%.2f", a / b }')"
printf '%-44s %s\n' "forged entries seen by the watcher" "$repairs"
printf '%-44s %s\n' "records collected over the three periods" "$records"
awk -v t="$t_start" '$1 >= t && $3 ~ /^Movelinth/ { $1 = ""; print "  " $0 }' \
  "$VLAN_COLLECTOR_LOG"
