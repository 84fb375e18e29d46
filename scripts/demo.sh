#!/usr/bin/env bash
# The guard at work on a fresh Debian 12 machine, start to finish.
#
# Installs what is missing, builds, and builds a small virtual LAN in network
# namespaces: a gateway with a MAC of the accepted vendor prefix, a host that
# runs Movelinth (on its own Xvfb display) and an attacker that runs arpspoof
# from dsniff.  Then it plays the main events:
#
#   1. the attack on an unguarded host (to show it is real),
#   2. Movelinth starts hidden with a saved binding and repairs the entry,
#   3. forged replies keep arriving while the host is guarded,
#   4. the entry is replaced with a forged MAC and deleted from outside,
#   5. the hotkey shows the window and a screenshot is written,
#   6. Exit through the exit-code dialog,
#   7. the system service guards the host with no window program (as its
#      unit starts it: a user of its own, CAP_NET_ADMIN alone) and repairs
#      the entry; then a window program attaches to it as its view, and its
#      Exit stops the service's guard.
#
# Beside it a second guarded host and a collector show many workstations
# reporting to one place: each host's rsyslog (on the host's own /dev/log)
# forwards the program's records over TCP to the collector's rsyslog, whose
# lines appear in the timeline with the attacker's MAC.
#
# It prints a timeline and a summary of how long each wrong or missing entry
# lasted.  The namespaces and every process it started are removed at the
# end, also on Ctrl+C or failure.  Run as root:
#
#   sudo scripts/demo.sh
#
# MOVELINTH_BUILD_DIR chooses the build directory (default: build).  The
# screenshot and the raw logs land in <build>/output/.
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD="${MOVELINTH_BUILD_DIR:-build}"

if [[ $EUID -ne 0 ]]; then
  echo "demo: run as root (network namespaces, the neighbour table)" >&2
  exit 1
fi

step() { printf '\n== %s\n' "$*"; }
say() { printf '   %s\n' "$*"; }

step "setting up packages and building"
# shellcheck source=scripts/lib/program.sh
source scripts/lib/program.sh
program_build "$ROOT" "$BUILD" Movelinth neighwatch raflood movelinthd
command -v rsyslogd >/dev/null || {
  echo "demo: rsyslogd is missing (scripts/setup.sh installs it)" >&2
  exit 1
}
EXE="$PROGRAM_EXE"
WATCH="$PROGRAM_WATCH"
SERVICE="$(dirname "$EXE")/movelinthd"
SERVICE_PID=""
OUT="$PROGRAM_OUT"
if ! why="$(vlan_can_run)"; then
  echo "demo: $why" >&2
  exit 1
fi

vlan_init demo
AUTOSTART=/etc/xdg/autostart/Movelinth.desktop
autostart_before="$(stat -c %Y "$AUTOSTART" 2>/dev/null || echo none)"

finished=0
cleanup() {
  local rc=$?
  trap - EXIT INT TERM HUP
  if ((!finished)); then
    echo
    echo "demo: stopped before the end (status $rc); timeline so far:"
    if [[ -s "${VLAN_NEIGH_LOG:-/nonexistent}" ]]; then vlan_timeline || true; fi
  fi
  mkdir -p "$OUT/demo-logs"
  cp "$VLAN_RUN"/*.log "$OUT/demo-logs/" 2>/dev/null || true
  if [[ -n $SERVICE_PID ]]; then kill -TERM "$SERVICE_PID" 2>/dev/null || true; fi
  vlan_down
  if vlan_gone; then
    echo "demo: virtual LAN removed (namespaces $VLAN_PREFIX-*), processes ended"
  else
    echo "demo: could not remove every namespace of $VLAN_PREFIX" >&2
    rc=1
  fi
  exit "$rc"
}
at_exit cleanup

fail() {
  echo "demo: FAILED: $*" >&2
  exit 1
}

step "virtual LAN"
vlan_up
say "gateway  $VLAN_NS_GW   $VLAN_GW_IP  $VLAN_GW_MAC (probe address $VLAN_PROBE_IP)"
say "host     $VLAN_NS_HOST $VLAN_HOST_IP  $VLAN_HOST_MAC"
say "attacker $VLAN_NS_ATK  $VLAN_ATK_IP $VLAN_ATK_MAC"
vlan_up_collector
say "host2    $VLAN_NS_HOST2 $VLAN_HOST2_IP  $VLAN_HOST2_MAC (a second guarded workstation)"
say "collector $VLAN_NS_COLL $VLAN_COLL_IP (rsyslog, TCP port $VLAN_COLL_PORT)"
vlan_start_collector || fail "the collector's rsyslog did not start"
vlan_start_watch "$WATCH" || fail "the neighbour watcher did not start"
vlan_start_x || fail "no X display"
say "display $VLAN_DISPLAY (Xvfb + openbox, inside the host namespace)"

step "1. the attack on an unguarded host"
vlan_mark "TALK host sends a datagram to the gateway"
vlan_host_talks_to_gateway
wait_for 10 vlan_gw_entry_is "$VLAN_GW_MAC REACHABLE" ||
  fail "the host did not learn the gateway's MAC"
say "host learned the gateway: $(vlan_gw_entry)"
vlan_gw_is_attacker() { [[ "$(vlan_gw_entry)" == "$VLAN_ATK_MAC "* ]]; }
vlan_mark "ATTACK arpspoof starts: forged replies '$VLAN_GW_IP is-at $VLAN_ATK_MAC'"
t_attack="$EPOCHREALTIME"
vlan_start_arpspoof
wait_for 30 vlan_gw_is_attacker || fail "arpspoof did not poison the host"
t_poisoned="$(vlan_first_change_after "$t_attack" "$VLAN_ATK_MAC")"
say "poisoned: $(vlan_gw_entry)"

step "2. Movelinth starts with the saved binding ${VLAN_GW_IP} ${VLAN_GW_MAC//:/-}"
vlan_start_guard "$EXE" || fail "the program or its host's rsyslog did not start"
wait_for 30 vlan_gw_guarded || fail "the program did not bind the gateway"
t_launch="$VLAN_APP_T0"
t_bound="$(vlan_first_change_after "$t_launch" "$VLAN_GW_MAC" PERMANENT)"
say "entry bound: $(vlan_gw_entry)"
vlan_app_running || fail "the program ended"
# Hidden at start: give the window system a moment in which a window would
# have been mapped, then check none is.
wait_for 2 window_shown && fail "the window is shown at start"
say "window hidden, guarding"
vlan_start_guard2 "$EXE" || fail "the second host's program or rsyslog did not start"
wait_for 30 vlan_gw2_guarded || fail "the second host did not bind the gateway"
say "host2 guarding too; both report to the collector"

step "3. forged replies while guarded"
spoof0=$(vlan_spoof_count)
vlan_mark "GUARDED arpspoof goes on"
wait_for 30 vlan_spoof_count_at_least $((spoof0 + 4)) ||
  fail "arpspoof stopped sending"
spoofed=$(($(vlan_spoof_count) - spoof0))
vlan_mark "STOP arpspoof stopped after $spoofed forged replies to the guarded host"
vlan_stop_arpspoof
say "$spoofed forged replies; entry now: $(vlan_gw_entry)"
vlan_gw_guarded || fail "the forged replies changed the guarded entry"

step "3b. a rogue IPv6 router and a rogue DHCPv6 server"
# The attacker advertises itself as the host's IPv6 router (default route,
# every global address on-link, its DNS server) and answers DHCPv6 as the
# well-known DNS takeover does; the guard's filter drops both and records
# them.
vlan_mark "ATTACK rogue IPv6 router advertisements and DHCPv6 replies"
ip netns exec "$VLAN_NS_ATK" "$BUILD/bench/raflood" eth0 5 3 >/dev/null ||
  fail "the rogue router advertisements could not be sent"
ip netns exec "$VLAN_NS_ATK" "$BUILD/bench/raflood" eth0 5 3 dhcp >/dev/null ||
  fail "the rogue DHCPv6 replies could not be sent"
rogue_routes="$(ip -n "$VLAN_NS_HOST" -6 route show | grep -c 'fe80::66' || true)"
rogue_ra_recorded() {
  vlan_collected host1 "rogue IPv6 router advertisement dropped: fe80::66 from $atk6_text"
}
rogue_dhcp_recorded() {
  vlan_collected host1 "rogue DHCPv6 server dropped: fe80::66 from $atk6_text"
}
atk6_text="02-66-66-66-66-66"
wait_for 15 rogue_ra_recorded && ra_held=yes || ra_held=no
wait_for 15 rogue_dhcp_recorded && dhcp_held=yes || dhcp_held=no
say "routes via the rogue router: $rogue_routes; recorded: RA $ra_held, DHCPv6 $dhcp_held"

step "4. tampering from outside"
for kind in replace delete replace delete; do
  # A random phase against the program's 1 s tick.
  sleep "0.$((RANDOM % 10))"
  "vlan_tamper_$kind"
  wait_for 15 vlan_gw_right || fail "the entry was not repaired"
  say "$kind: repaired, $(vlan_gw_entry)"
done

step "4b. tampering on the second workstation"
vlan_tamper_replace_on "$VLAN_NS_HOST2"
wait_for 15 vlan_gw2_guarded || fail "host2's entry was not repaired"
say "host2: repaired, $(vlan_gw2_entry)"

step "5. the hotkey shows the window"
vlan_press_hotkey
wait_for 15 window_shown || fail "the hotkey did not show the window"
sleep 0.5 # let the first paint finish before the picture is taken
SHOT="$OUT/demo-window.png"
x_screenshot "$SHOT" || fail "no screenshot"
vlan_mark "SHOT screenshot $SHOT"
say "screenshot: $SHOT"

step "6. Exit through the exit-code dialog (code $(vlan_exit_code))"
VLAN_DIALOG_SHOT="$OUT/demo-exit-dialog.png"
vlan_exit_via_dialog || fail "the program did not end through the dialog"
say "ended through the $VLAN_EXIT_PATH, exit code $VLAN_APP_RC"
exit_path="$VLAN_EXIT_PATH" exit_rc="$VLAN_APP_RC"
say "screenshot of the dialog: $VLAN_DIALOG_SHOT"
left="$(vlan_host_permanent_rows)"

step "7. the system service guards the host with no window program"
# As its unit starts it: the user nobody here (the package makes a system
# user of its own), CAP_NET_ADMIN alone and ambient, no new privileges; its
# binding in a file of its own; its socket folder becomes /run/movelinth of
# the host's window program, where a window looks for the service.
service_dir="$VLAN_RUN/service"
mkdir -p "$service_dir"
chmod 755 "$VLAN_RUN" "$service_dir"
install -d -m 0755 -o nobody "$service_dir/run"
printf '[Data]\nIP=%s\nMAC=%s\n[Settings]\nProbeHost=%s\n' "$VLAN_GW_IP" \
  "${VLAN_GW_MAC//:/-}" "$VLAN_PROBE_IP" >"$service_dir/cfg.ini"
chown nobody "$service_dir/cfg.ini"
vlan_mark "SERVICE movelinthd starts"
t_service="$EPOCHREALTIME"
ip netns exec "$VLAN_NS_HOST" setpriv --reuid=nobody --regid=nogroup \
  --clear-groups --inh-caps=-all,+net_admin --ambient-caps=-all,+net_admin \
  --bounding-set=-all,+net_admin --no-new-privs -- "$SERVICE" \
  --config "$service_dir/cfg.ini" --state "$service_dir/run/applied" \
  --socket "$service_dir/run/guard.sock" \
  >"$VLAN_RUN/movelinthd.log" 2>&1 &
SERVICE_PID=$!
vlan_track "$SERVICE_PID"
wait_for 30 vlan_gw_guarded || fail "the service did not bind the gateway"
t_service_bound="$(vlan_first_change_after "$t_service" "$VLAN_GW_MAC" PERMANENT)"
say "entry bound by the service: $(vlan_gw_entry); no window program runs"
for kind in replace delete; do
  sleep "0.$((RANDOM % 10))"
  "vlan_tamper_$kind"
  wait_for 15 vlan_gw_right || fail "the service did not repair the entry"
  say "$kind: repaired by the service, $(vlan_gw_entry)"
done

step "7b. a window program attaches to the service"
# Without the host's rsyslog of step 2, which still runs for host1's
# records: the service's records go to the machine's journal.
collector_log="$VLAN_COLLECTOR_LOG"
VLAN_COLLECTOR_LOG=""
export MVL_SERVICE_RUN="$service_dir/run"
vlan_start_guard "$EXE" || fail "the window program did not start"
unset MVL_SERVICE_RUN
VLAN_COLLECTOR_LOG="$collector_log"
wait_for 30 window_settled_hidden || fail "the window did not attach hidden"
[[ -z "$(pgrep -P "$VLAN_APP_PID" -x movelinth-neigh)" ]] ||
  fail "the window started a helper: it guards in-process"
say "window attached, hidden: the service guards; no helper, nothing in-process"
vlan_press_hotkey
wait_for 15 window_shown || fail "the hotkey did not show the window"
sleep 0.5
SERVICE_SHOT="$OUT/demo-service-view.png"
x_screenshot "$SERVICE_SHOT" || fail "no screenshot"
say "screenshot of the view: $SERVICE_SHOT"
VLAN_DIALOG_SHOT=""
vlan_exit_via_dialog || fail "the window did not end through the dialog"
service_rc="$VLAN_APP_RC"
wait_for 15 test -z "$(vlan_host_permanent_rows)" ||
  fail "the service kept its entries after the accepted exit code"
kill -0 "$SERVICE_PID" || fail "the service ended with the window"
say "the exit code stopped the service's guard: no static entry; the service"
say "stays, idle, until a window program starts again or the next boot"
kill -TERM "$SERVICE_PID"
wait_for 15 sh -c "! kill -0 $SERVICE_PID 2>/dev/null" || fail "the service did not end"
SERVICE_PID=""
kill -TERM "$VLAN_APP2_PID" 2>/dev/null || true
atk_text="${VLAN_ATK_MAC//:/-}"
collected_forged() {
  vlan_collected "$1" "forged gateway entry replaced: .* was at $atk_text on eth0"
}
collected_end() { vlan_collected "$1" "guard stopped"; }
wait_for 30 collected_end host1 || true
wait_for 30 collected_end host2 || true
autostart_after="$(stat -c %Y "$AUTOSTART" 2>/dev/null || echo none)"

step "timeline (seconds from the start of the LAN)"
vlan_timeline

step "the collector's records ($VLAN_COLL_IP, rsyslog)"
sed 's/^/   /' <(awk '$3 ~ /^Movelinth/ { $1 = ""; sub(/^ /, ""); print }' "$VLAN_COLLECTOR_LOG")

step "summary: how long the host's gateway entry was wrong or missing"
episodes="$(vlan_episodes)"
printf '   %-46s %s\n' "tampering" "wrong or missing for"
printf '   %-46s %s\n' "arpspoof, host unguarded" \
  "$(awk -v a="$t_attack" -v b="$t_poisoned" 'BEGIN { printf "poisoned %.2f s after arpspoof started; stays so unguarded", b - a }')"
printf '   %-46s %s\n' "Movelinth starts over the poisoned entry" \
  "$(awk -v a="$t_launch" -v b="$t_bound" 'BEGIN { printf "%.1f ms from launch to the bound entry", (b - a) * 1000 }')"
if [[ $rogue_routes == 0 && $ra_held == yes ]]; then
  printf '   %-46s %s\n' "rogue IPv6 router advertisements" \
    "held: no route via the attacker, recorded"
else
  printf '   %-46s %s\n' "rogue IPv6 router advertisements" \
    "NOT held: $rogue_routes routes via the attacker, recorded: $ra_held"
fi
if [[ $dhcp_held == yes ]]; then
  printf '   %-46s %s\n' "rogue DHCPv6 server" "held: dropped before the host, recorded"
else
  printf '   %-46s %s\n' "rogue DHCPv6 server" "NOT recorded"
fi
guarded_hits="$(awk '$5 ~ /^GUARDED/ || $5 ~ /^STOP/' <<<"$episodes" | wc -l)"
if ((guarded_hits == 0)); then
  printf '   %-46s %s\n' "$spoofed forged ARP replies while guarded" \
    "0 ms: the entry never changed"
else
  printf '   %-46s %s\n' "$spoofed forged ARP replies while guarded" \
    "CHANGED the entry $guarded_hits times"
fi
worst=0
while read -r _ end ms what cause state; do
  case "$cause" in
    TAMPER_replace) label="ip neigh replace -> $what" ;;
    TAMPER_delete) label="ip neigh del" ;;
    *) continue ;;
  esac
  if [[ "$end" == - ]]; then
    note="never repaired"
    worst=999999
  else
    note="$ms ms"
    if [[ "$state" != PERMANENT ]]; then
      note+="  (learnt again by the system as $state with the gateway's MAC;"
      note+=" the next check made it static again)"
    elif awk -v m="$ms" 'BEGIN { exit !(m <= 20) }'; then
      note+="  (repaired at once, on the kernel's notice of the change)"
    elif awk -v m="$ms" 'BEGIN { exit !(m <= 1100) }'; then
      note+="  (repaired by the next tick)"
    fi
    worst="$(awk -v a="$worst" -v b="$ms" 'BEGIN { print (b > a ? b : a) }')"
  fi
  printf '   %-46s %s\n' "$label" "$note"
done <<<"$episodes"
printf '   %-46s %s\n' "Exit through the exit-code dialog" \
  "$exit_path, exit code $exit_rc"
printf '   %-46s %s\n' "static entries left in the host namespace" \
  "${left:-none}"
printf '   %-46s %s\n' "the service starts with no window program" \
  "$(awk -v a="$t_service" -v b="$t_service_bound" 'BEGIN { printf "%.1f ms from launch to the bound entry", (b - a) * 1000 }')"
printf '   %-46s %s\n' "a window attached and left through Exit" \
  "exit code $service_rc; the service's entries gone"
if [[ "$autostart_after" == "$autostart_before" ]]; then
  printf '   %-46s %s\n' "autostart entry on this machine" "untouched"
else
  printf '   %-46s %s\n' "autostart entry on this machine" "CHANGED"
fi

for h in host1 host2; do
  if collected_forged "$h"; then
    printf '   %-46s %s\n' "collector: records of $h" \
      "$(awk -v h="$h" '$2 == h && $3 ~ /^Movelinth/' "$VLAN_COLLECTOR_LOG" | wc -l), the attacker's MAC $atk_text named"
  else
    printf '   %-46s %s\n' "collector: records of $h" "NO record of the forged MAC"
  fi
done

ok=1
collected_forged host1 || ok=0
collected_forged host2 || ok=0
[[ "$exit_rc" == 0 ]] || ok=0
[[ "$service_rc" == 0 ]] || ok=0
[[ -z "$left" ]] || ok=0
((guarded_hits == 0)) || ok=0
[[ "$autostart_after" == "$autostart_before" ]] || ok=0
awk -v w="$worst" 'BEGIN { exit !(w <= 1100) }' || ok=0
finished=1
if ((ok)); then
  echo
  echo "demo: every tampering was repaired, the program ended cleanly"
else
  echo
  echo "demo: some outcome above is not as it should be" >&2
  exit 1
fi
