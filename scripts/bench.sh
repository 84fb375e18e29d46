#!/usr/bin/env bash
# Measures the running program on the virtual LAN of scripts/lib/vlan.sh and
# prints one table:
#
#   - repair latency: the gateway entry is replaced with a forged MAC or
#     deleted from outside, alternately, at a random phase against the
#     program's tick; the time from the kernel's notice of the tampering to
#     its notice of the restored static entry (both seen by the same
#     netlink reader, tests/e2e/neighwatch) over N tamperings,
#   - idle CPU of the guarding program over a quiet period (nothing to
#     repair), from the kernel's per-thread run-time accounting, and per
#     wake beside a bare reference (bench/idle_reference) that performs the
#     same table reads once a second in the same namespace over the same
#     period, both pinned to the same processor meanwhile, as a ratio;
#     beside them the window toolkit alone
#     (bench/idle_toolkit: a hidden Qt window and an empty one-second
#     timer), which splits the program's wake into what its event loop costs
#     to wake at all and what its own code adds,
#   - the wakes of its helper movelinth-neigh over the quiet period: each
#     request the program sends it wakes it once, and a healthy tick sends
#     none,
#   - its peak resident memory (VmHWM),
#   - the cost of one healthy tick against the kernel's neighbour table
#     holding 10, 1,000 and 10,000 rows beside the bare reads of the same
#     tables: one neighbour dump plus one read of the adapter list's tables
#     (bench_tick, Google Benchmark; repetitions interleaved, medians of CPU
#     time with their ranges, wall-clock ratio beside).
#
# Targets: every repair within 1.1 s, idle CPU below 0.1 % of one core and
# at most 1.5 times the bare reference's, the tick within 2.5 times the bare
# reads at every size.  Exit status 1 when one is missed.  Run as root:
#
#   sudo scripts/bench.sh
#
# A second table sets the event-driven guard (the kernel's change
# notifications, the tick kept as safety net) beside the same program built
# without notifications (bench/netnotify_off.cpp, tick only): repair latency
# over the same number of tamperings, the ratio of the two, the program's CPU
# while another host churns the neighbour table with 10,000 changes a second
# for unrelated addresses (bench/neighflood), its idle CPU, and its resident
# memory before and after.  Targets: p95 <= 5 ms and max <= 20 ms, churn CPU
# below 5 % of one core, idle below 0.1 %, memory unchanged within 1 MiB.
#
# A third table sets the system service (movelinthd, started as its unit
# starts it: a user of its own, CAP_NET_ADMIN alone, no window program and
# no helper) beside the window program's figures of the same run: repair
# latency (the real-time watcher of the second table), idle CPU per wake
# against the bare reference over its own quiet period, resident memory
# (VmHWM), and its CPU and IPv4 repairs under the rogue advertisement flood.
# Targets: repair p95 <= 2 ms, idle CPU per wake <= 1.2 times the bare
# reference's, VmHWM <= 8 MiB, and the flood's (below).
#
# The namespaces of the LAN run with IPv6 on (link-local addresses, router
# advertisements accepted by the host), so that the guard's IPv6 side is at
# work in every row; MOVELINTH_BENCH_IPV6=0 keeps the LAN IPv4-only.
#
# Knobs: MOVELINTH_BUILD_DIR (default build), MOVELINTH_BENCH_TAMPERS (30),
# MOVELINTH_BENCH_IDLE_S (60), MOVELINTH_BENCH_EVENTS_IDLE_S (30),
# MOVELINTH_BENCH_FLOOD_S (10), MOVELINTH_BENCH_SERVICE_IDLE_S (as
# MOVELINTH_BENCH_IDLE_S), MOVELINTH_BENCH_IPV6 (1),
# MOVELINTH_BENCH_TICK_ARGS (bench_tick's arguments; for a quick trial,
# "--benchmark_min_time=0.05 --benchmark_repetitions=3"),
# MOVELINTH_BENCH_PROFILE (set: after the quiet
# period, profile the idle program with perf for as long again; the report
# goes to <build>/output/bench-idle-profile.txt).  The tables are also
# written to <build>/output/bench.txt, the raw figures beside them.
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD="${MOVELINTH_BUILD_DIR:-build}"
TAMPERS="${MOVELINTH_BENCH_TAMPERS:-30}"
IDLE_S="${MOVELINTH_BENCH_IDLE_S:-60}"
EVENTS_IDLE_S="${MOVELINTH_BENCH_EVENTS_IDLE_S:-30}"
FLOOD_S="${MOVELINTH_BENCH_FLOOD_S:-10}"
SERVICE_IDLE_S="${MOVELINTH_BENCH_SERVICE_IDLE_S:-$IDLE_S}"
IPV6="${MOVELINTH_BENCH_IPV6:-1}"

if [[ $EUID -ne 0 ]]; then
  echo "bench: run as root (network namespaces, the neighbour table)" >&2
  exit 1
fi

say() { printf 'bench: %s\n' "$*" >&2; }

# shellcheck source=scripts/lib/program.sh
source scripts/lib/program.sh
program_build "$ROOT" "$BUILD" Movelinth neighwatch bench_tick idle_reference \
  idle_toolkit movelinthd >&2
EXE="$PROGRAM_EXE"
WATCH="$PROGRAM_WATCH"
TICK_BENCH="$BUILD/bench/bench_tick"
IDLE_REF="$BUILD/bench/idle_reference"
IDLE_TOOLKIT="$BUILD/bench/idle_toolkit"
OUT="$PROGRAM_OUT"
SERVICE_EXE="$BUILD/app/movelinthd"
if ! why="$(vlan_can_run)"; then
  echo "bench: $why" >&2
  exit 1
fi
vlan_init bench
SVC_DIR=""
bench_down() {
  vlan_down
  [[ -z "$SVC_DIR" ]] || rm -rf "$SVC_DIR"
  vlan_gone || say "namespaces of $VLAN_PREFIX left behind"
}
at_exit bench_down

# --- the running program ---------------------------------------------------
vlan_up
# The LAN's hosts with IPv6 on (vlan_up leaves it off to keep the segment
# quiet): the host gets its link-local address and accepts advertisements,
# so the guard's IPv6 side has an adapter to filter and the rogue
# advertisements below reach a stack that would act on them.
ipv6_link_ready() {
  ip -n "$VLAN_NS_HOST" -6 addr show dev "$VLAN_LAN_IF" scope link |
    grep -q inet6 &&
    ! ip -n "$VLAN_NS_HOST" -6 addr show dev "$VLAN_LAN_IF" | grep -q tentative
}
if [[ $IPV6 == 1 ]]; then
  for ns in "$VLAN_NS_GW" "$VLAN_NS_HOST" "$VLAN_NS_ATK"; do
    for key in all default; do
      ip netns exec "$ns" sysctl -qw "net.ipv6.conf.$key.disable_ipv6=0"
    done
  done
  wait_for 10 ipv6_link_ready || say "the host's link-local IPv6 address did not come up"
fi
vlan_start_watch "$WATCH"
vlan_start_x
vlan_start_guard "$EXE"
wait_for 30 vlan_gw_guarded || {
  say "the program did not bind the gateway"
  exit 1
}
pid="$VLAN_APP_PID"
# Start-up over (the window hidden again after its first paint) before the
# quiet period.
wait_for 30 window_settled_hidden || say "the window stayed on screen"

# --- idle cost per wake against the bare reference --------------------------
# CPU time and wakes of each process: cpu_ns and wakes (scripts/lib/procs.sh).

# The reference runs in the host namespace beside the program, over the same
# quiet period, so both meet the same machine and the same tables.
ip netns exec "$VLAN_NS_HOST" "$IDLE_REF" &
ref_pid=$!
vlan_track "$ref_pid"
# Beside them the window toolkit alone (a hidden window and an empty
# one-second timer on the same display): what waking the program's event
# loop costs before the tick does anything.
"${X_CLIENT[@]}" "$IDLE_TOOLKIT" >"$OUT/idle_toolkit.log" 2>&1 &
tk_pid=$!
vlan_track "$tk_pid"

say "idle CPU: ${IDLE_S} s of guarding with nothing to repair"
# The three compared per wake share one processor (pin_cpu).
WAKE_CPU=$(($(nproc) - 1))
pin_cpu "$WAKE_CPU" "$pid" "$ref_pid" "$tk_pid"
sleep 2 # the references' first wakes, the toolkit's start-up
c0=$(cpu_ns "$pid")
r0=$(cpu_ns "$ref_pid")
t0=$(cpu_ns "$tk_pid")
helper_pid=$(pgrep -P "$pid" -x movelinth-neigh | head -1 || true)
h0=$(wakes "${helper_pid:-0}" || echo 0)
k0=$(wakes "$pid")
q0=$(wakes "$ref_pid")
u0=$(wakes "$tk_pid")
w0=$EPOCHREALTIME
sleep "$IDLE_S"
c1=$(cpu_ns "$pid")
r1=$(cpu_ns "$ref_pid")
t1=$(cpu_ns "$tk_pid")
k1=$(wakes "$pid")
h1=$(wakes "${helper_pid:-0}" || echo 0)
q1=$(wakes "$ref_pid")
u1=$(wakes "$tk_pid")
w1=$EPOCHREALTIME
kill "$ref_pid" "$tk_pid" 2>/dev/null || true
wait "$ref_pid" "$tk_pid" 2>/dev/null || true
unpin "$pid"
# Per wake: CPU over the period divided by the wakes in it.  Both wake once
# a tick, the program by its window toolkit's timer, which may run a little
# late (fewer wakes), so each is divided by its own count.
prog_wakes=$((k1 - k0))
ref_wakes=$((q1 - q0))
read -r wake_us ref_wake_us wake_ratio <<<"$(awk -v c="$((c1 - c0))" \
  -v r="$((r1 - r0))" -v n="$prog_wakes" -v m="$ref_wakes" 'BEGIN {
    if (n < 1) n = 1; if (m < 1) m = 1
    p = c / n / 1e3; q = r / m / 1e3
    printf "%.0f %.0f %.2f\n", p, q, (q > 0 ? p / q : 0) }')"
# The program's wake less the toolkit's, against the reference: the part of
# the ratio that the program's own code decides.
tk_wakes=$((u1 - u0))
read -r tk_wake_us own_ratio <<<"$(awk -v t="$((t1 - t0))" -v n="$tk_wakes" \
  -v p="$wake_us" -v q="$ref_wake_us" 'BEGIN {
    if (n < 1) n = 1
    f = t / n / 1e3
    printf "%.0f %.2f\n", f, (q > 0 ? (p - f) / q : 0) }')"
idle_pct=$(awk -v c="$((c1 - c0))" -v a="$w0" -v b="$w1" \
  'BEGIN { printf "%.4f", c / 1e9 / (b - a) * 100 }')
idle_ms=$(awk -v c="$((c1 - c0))" 'BEGIN { printf "%.1f", c / 1e6 }')
vlan_app_running || {
  say "the program ended during the quiet period"
  exit 1
}

# Where the idle program's CPU goes, when asked for: perf's own sampling
# costs the program CPU, so this runs after the measured period.
if [[ -n "${MOVELINTH_BENCH_PROFILE:-}" ]]; then
  if command -v perf >/dev/null; then
    say "profile: ${IDLE_S} s of the idle program under perf"
    perf record -q -e cpu-clock -F 10000 -g -p "$pid" \
      -o "$OUT/bench-idle.perf" -- sleep "$IDLE_S" >/dev/null 2>&1 || true
    {
      echo "# idle program, ${IDLE_S} s: by library, then by symbol"
      perf report -i "$OUT/bench-idle.perf" --no-children --sort dso \
        --stdio -g none 2>/dev/null | grep -v '^#' | grep -v '^$' | head -15
      perf report -i "$OUT/bench-idle.perf" --no-children --sort dso,sym \
        --stdio -g none 2>/dev/null | grep -v '^#' | grep -v '^$' | head -40
    } >"$OUT/bench-idle-profile.txt"
  else
    say "profile: perf is missing (scripts/setup.sh installs it)"
  fi
fi

# tamper_series [LABEL]: TAMPERS tamperings, forged MAC and deletion in
# turn, each waited for until repaired (15 s at most) and spread over the
# tick's phase: 0 to 1.199 s after the last repair was seen.
tamper_series() {
  local label="${1:+ ($1)}" i pause_ms
  say "repair latency$label: $TAMPERS tamperings"
  for ((i = 0; i < TAMPERS; i++)); do
    pause_ms=$((RANDOM % 1200))
    sleep "$(printf '%d.%03d' $((pause_ms / 1000)) $((pause_ms % 1000)))"
    if ((i % 2)); then vlan_tamper_delete; else vlan_tamper_replace; fi
    wait_for 15 vlan_gw_right || {
      say "tampering $((i + 1))$label was not repaired within 15 s"
      break
    }
  done
  sleep 0.2 # the watcher's last lines
}

tamper_series
vlan_episodes | awk '$5 ~ /^TAMPER/' >"$OUT/bench-repairs.txt"
hwm_kb=$(awk '/^VmHWM:/ { print $2 }' /proc/"$pid"/status)

# Leave the program the proper way; the namespace goes anyway.
vlan_exit_via_dialog >/dev/null 2>&1 || say "exit through the dialog failed"
cp "$VLAN_NEIGH_LOG" "$OUT/bench-neigh.log"
cp "$VLAN_MARKS" "$OUT/bench-marks.log"

# --- repair statistics (nearest-rank percentiles) -------------------------
# repair_stats FILE [DECIMALS]: of the episodes in FILE (vlan_episodes),
# "<measured> <unrepaired> <min> <median> <p95> <max>", the times in ms
# with DECIMALS (2) places.
repair_stats() {
  local measured unrepaired
  measured=$(awk '$3 != "-"' "$1" | wc -l)
  unrepaired=$(awk '$3 == "-"' "$1" | wc -l)
  printf '%s %s %s\n' "$measured" "$unrepaired" "$(awk '$3 != "-" { print $3 }' "$1" |
    sort -n | awk -v d="${2:-2}" '
      { v[NR] = $1 }
      END {
        if (NR == 0) { print "- - - -"; exit }
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        p = int(0.95 * NR); if (p < 0.95 * NR) p++
        f = "%." d "f"
        printf f " " f " " f " " f "\n", v[1], m, v[p], v[NR]
      }')"
}
read -r measured unrepaired r_min r_med r_p95 r_max \
  <<<"$(repair_stats "$OUT/bench-repairs.txt" 1)"

# --- the engine's tick against the kernel table ----------------------------
say "tick cost: bench_tick"
# bench_tick prints one "tick-summary" line per size: rows, then the tick
# and the bare reads as median, least and most CPU time per iteration (us),
# then both wall-clock medians.  The ratio is judged on the CPU medians: the
# dump's kernel work is done in the caller's system calls and counts there,
# while the wall clock also counts other programs' turns on a busy machine.
# shellcheck disable=SC2086  # the knob's words are bench_tick's arguments
"$TICK_BENCH" ${MOVELINTH_BENCH_TICK_ARGS:-} >"$OUT/bench_tick.out"
awk '$1 == "tick-summary"' "$OUT/bench_tick.out" >"$OUT/bench_tick.txt"

# --- the table ---------------------------------------------------------------
pass() { awk "BEGIN { exit !($1) }" && echo PASS || echo FAIL; }
# Microseconds as bench_tick gives them, in a readable unit.
fmt_us() {
  awk -v u="$1" 'BEGIN {
    if (u >= 1e3) printf "%.2f ms", u / 1e3
    else printf "%.1f us", u }'
}

{
  echo "Movelinth benchmark — $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, kernel $(uname -r)"
  printf '%-34s %-52s %-17s %s\n' "measure" "value" "target" "result"
  printf '%-34s %-52s %-17s %s\n' "-------" "-----" "------" "------"
  if ((measured > 0)); then
    printf '%-34s %-52s %-17s %s\n' "repair latency, $measured tamperings" \
      "min $r_min / median $r_med / p95 $r_p95 / max $r_max ms" \
      "every <= 1100 ms" \
      "$(pass "$r_max <= 1100 && $unrepaired == 0 && $measured >= $TAMPERS")"
  else
    printf '%-34s %-52s %-17s %s\n' "repair latency" "no repair measured" \
      "every <= 1100 ms" FAIL
  fi
  ((unrepaired == 0)) ||
    printf '%-34s %-52s\n' "  not repaired" "$unrepaired"
  # A deleted entry that the system learnt again with the right MAC before
  # the next tick ends its episode as a dynamic row, which that tick then
  # makes static again; such episodes are counted apart so that the figures
  # say what ended them.
  relearnt=$(awk '$3 != "-" && $6 != "PERMANENT"' "$OUT/bench-repairs.txt" | wc -l)
  ((relearnt == 0)) ||
    printf '%-34s %-52s\n' "  ended by the system's own relearning" "$relearnt"
  for kind in replace delete; do
    awk -v k="TAMPER_$kind" '$5 == k && $3 != "-" { print $3 }' \
      "$OUT/bench-repairs.txt" | sort -n | awk -v k="$kind" '
        { v[NR] = $1 }
        END {
          if (NR == 0) exit
          m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          label = (k == "replace") ? "  forged MAC (ip neigh replace)" : "  deleted (ip neigh del)"
          printf "%-34s %s\n", label, sprintf("%d: min %.1f / median %.1f / max %.1f ms", NR, v[1], m, v[NR])
        }'
  done
  printf '%-34s %-52s %-17s %s\n' "idle CPU over ${IDLE_S} s" \
    "$idle_pct % of one core ($idle_ms ms of CPU)" "< 0.1 %" \
    "$(pass "$idle_pct < 0.1")"
  printf '%-34s %-52s %-17s %s\n' "idle CPU per wake" \
    "$wake_us us = ${wake_ratio} x bare reference ($ref_wake_us us)" \
    "<= 1.5 x ref" "$(pass "$wake_ratio > 0 && $wake_ratio <= 1.5")"
  printf '%-34s %-52s\n' "  wakes (program / reference)" \
    "$prog_wakes / $ref_wakes in ${IDLE_S} s"
  printf '%-34s %-52s\n' "  window toolkit alone" \
    "$tk_wake_us us a wake ($tk_wakes wakes; idle_toolkit)"
  printf '%-34s %-52s\n' "  program less toolkit" \
    "$((wake_us - tk_wake_us)) us = ${own_ratio} x bare reference"
  if [[ -n "$helper_pid" ]]; then
    printf '%-34s %-52s %-17s %s\n' "helper wakes over ${IDLE_S} s idle" \
      "$((h1 - h0)) (requests sent to movelinth-neigh)" "0" \
      "$(pass "$((h1 - h0)) == 0")"
  else
    printf '%-34s %-52s %-17s %s\n' "helper wakes over ${IDLE_S} s idle" \
      "no helper running" "0" FAIL
  fi
  printf '%-34s %-52s %-17s %s\n' "peak resident memory (VmHWM)" \
    "$(awk -v k="$hwm_kb" 'BEGIN { printf "%.1f MiB", k / 1024 }')" "-" "-"
  for rows in 10 1000 10000; do
    read -r _ _ t_med t_min t_max b_med b_min b_max t_wall b_wall <<<"$(awk \
      -v r="$rows" '$2 == r { print; exit }' "$OUT/bench_tick.txt")"
    if [[ -z "${b_med:-}" ]]; then
      printf '%-34s %-52s %-17s %s\n' "healthy tick, $rows rows" \
        "not in bench_tick's output" "<= 2.5 x reads" FAIL
      continue
    fi
    ratio=$(awk -v a="$t_med" -v b="$b_med" 'BEGIN { printf "%.2f", a / b }')
    wall=$(awk -v a="$t_wall" -v b="$b_wall" 'BEGIN { printf "%.2f", a / b }')
    printf '%-34s %-52s %-17s %s\n' "healthy tick, $rows rows" \
      "$(fmt_us "$t_med") [$(fmt_us "$t_min")-$(fmt_us "$t_max")] = ${ratio} x reads" \
      "<= 2.5 x reads" "$(pass "$ratio <= 2.5")"
    printf '%-34s %-52s\n' "  bare reads (neigh + adapters)" \
      "$(fmt_us "$b_med") [$(fmt_us "$b_min")-$(fmt_us "$b_max")]; wall ratio ${wall} x"
  done
} | tee "$OUT/bench.txt"

# --- the event-driven guard beside the tick alone --------------------------

ev_rss_kb() { awk '/^VmRSS:/ { print $2 }' /proc/"$1"/status; }

# ev_start EXE: starts a build of the program on the LAN and waits until it
# guards the gateway; sets EV_PID.
ev_start() {
  vlan_start_guard "$1"
  wait_for 30 vlan_gw_guarded || {
    say "$1 did not bind the gateway"
    return 1
  }
  EV_PID="$VLAN_APP_PID"
  wait_for 30 window_settled_hidden || say "the window stayed on screen"
}

# Leaves the program through its exit-code dialog, or ends it by its PID.
ev_stop() {
  vlan_exit_via_dialog >/dev/null 2>&1 && return 0
  say "exit through the dialog failed; ending PID $EV_PID"
  kill -TERM "$EV_PID" 2>/dev/null || true
  wait "$EV_PID" 2>/dev/null || true
}

# A watcher of the gateway's entry of its own for this section, at real-time
# priority where the machine allows it: on a busy machine an ordinary
# watcher reads a notification only when the scheduler gets to it, and that
# wait, not the program's, would show in the millisecond figures.  Its log
# then stands for the kernel's own moment of each change.
ev_start_watch() {
  EV_NEIGH_LOG="$VLAN_RUN/events-neigh.log"
  local rt=(chrt -f 50)
  "${rt[@]}" true 2>/dev/null || rt=()
  ip netns exec "$VLAN_NS_HOST" "${rt[@]}" "$WATCH" "$VLAN_GW_IP" \
    >"$EV_NEIGH_LOG" 2>/dev/null &
  vlan_track $!
  wait_for 10 grep -q '^READY' "$EV_NEIGH_LOG"
}

# ev_tamper LABEL: a tamper_series whose episodes go to
# bench-events-LABEL.txt.
ev_tamper() {
  local label="$1" t0="$EPOCHREALTIME"
  tamper_series "$label"
  VLAN_NEIGH_LOG="$EV_NEIGH_LOG" vlan_episodes |
    awk -v t="$t0" '$1 >= t && $5 ~ /^TAMPER/' >"$OUT/bench-events-$label.txt"
}


# ev_flood: TEN thousand changes a second of unrelated neighbour entries in
# the host's table, sent by the attacker's namespace; sets EV_FLOOD_PCT (the
# program's CPU meanwhile) and EV_FLOOD_RATE (changes the host's kernel
# announced per second, counted by a second, unfiltered watcher).
ev_flood() {
  local log="$VLAN_RUN/flood-neigh.log" watch_pid c0 c1 w0 w1 sent
  ip netns exec "$VLAN_NS_HOST" "$WATCH" >"$log" 2>/dev/null &
  watch_pid=$!
  vlan_track "$watch_pid"
  wait_for 10 grep -q '^READY' "$log"
  say "neighbour churn: 10000 changes/s for ${FLOOD_S} s"
  c0=$(cpu_ns "$EV_PID")
  w0=$EPOCHREALTIME
  sent=$(ip netns exec "$VLAN_NS_ATK" "$FLOOD" eth0 "$VLAN_HOST_IP" \
    10.77.0.100 100 10000 "$FLOOD_S")
  c1=$(cpu_ns "$EV_PID")
  w1=$EPOCHREALTIME
  sleep 0.5
  kill -TERM "$watch_pid" 2>/dev/null || true
  wait "$watch_pid" 2>/dev/null || true
  EV_FLOOD_PCT=$(awk -v c="$((c1 - c0))" -v a="$w0" -v b="$w1" \
    'BEGIN { printf "%.3f", c / 1e9 / (b - a) * 100 }')
  EV_FLOOD_RATE=$(awk -v a="$w0" -v b="$w1" \
    '$2 == "NEW" && $3 ~ /^10\.77\.0\.1[0-9][0-9]$/ { n++ }
     END { printf "%.0f", n / (b - a) }' "$log")
  say "flood: $sent; the host announced $EV_FLOOD_RATE changes/s"
}

events_section() {
  say "event-driven guard: building the tick-only baseline and the churn tool"
  ninja -C "$BUILD" movelinth_tick_only neighflood >&2
  FLOOD="$BUILD/bench/neighflood"
  local c0 c1 w0 w1 rss0 rss1 rss_tick
  ev_start_watch

  # The program as shipped: notifications and the tick.
  ev_start "$EXE" || return 1
  rss0=$(ev_rss_kb "$EV_PID")
  say "idle CPU (events): ${EVENTS_IDLE_S} s"
  c0=$(cpu_ns "$EV_PID")
  w0=$EPOCHREALTIME
  sleep "$EVENTS_IDLE_S"
  c1=$(cpu_ns "$EV_PID")
  w1=$EPOCHREALTIME
  EV_IDLE_PCT=$(awk -v c="$((c1 - c0))" -v a="$w0" -v b="$w1" \
    'BEGIN { printf "%.4f", c / 1e9 / (b - a) * 100 }')
  ev_tamper events
  ev_flood
  vlan_gw_guarded || say "the gateway entry is not the guard's after the churn"
  rss1=$(ev_rss_kb "$EV_PID")
  ev_stop

  # The same program without notifications.
  ev_start "$BUILD/bench/movelinth_tick_only" || return 1
  ev_tamper tick
  rss_tick=$(ev_rss_kb "$EV_PID")
  ev_stop

  local e_n e_un e_min e_med e_p95 e_max t_n t_un t_min t_med t_p95 t_max
  read -r e_n e_un e_min e_med e_p95 e_max <<<"$(repair_stats "$OUT/bench-events-events.txt")"
  read -r t_n t_un t_min t_med t_p95 t_max <<<"$(repair_stats "$OUT/bench-events-tick.txt")"
  {
    echo
    echo "Event-driven guard beside the tick alone (same LAN, same run)"
    printf '%-34s %-52s %-17s %s\n' "measure" "value" "target" "result"
    printf '%-34s %-52s %-17s %s\n' "-------" "-----" "------" "------"
    printf '%-34s %-52s %-17s %s\n' "repair, events + tick, $e_n" \
      "min $e_min / median $e_med / p95 $e_p95 / max $e_max ms" \
      "p95 <= 5, max <= 20" \
      "$(pass "$e_n >= $TAMPERS && $e_un == 0 && $e_p95 <= 5 && $e_max <= 20")"
    printf '%-34s %-52s %-17s %s\n' "repair, tick only, $t_n" \
      "min $t_min / median $t_med / p95 $t_p95 / max $t_max ms" "-" "-"
    printf '%-34s %-52s %-17s %s\n' "tick only / events" \
      "$(awk -v a="$t_med" -v b="$e_med" -v c="$t_p95" -v d="$e_p95" \
        'BEGIN { printf "median %.0f x, p95 %.0f x", a / b, c / d }')" "-" "-"
    ((e_un == 0 && t_un == 0)) ||
      printf '%-34s %-52s\n' "  not repaired" "events $e_un, tick only $t_un"
    printf '%-34s %-52s %-17s %s\n' "CPU under neighbour churn" \
      "$EV_FLOOD_PCT % of one core at $EV_FLOOD_RATE changes/s" "< 5 %" \
      "$(pass "$EV_FLOOD_PCT < 5 && $EV_FLOOD_RATE >= 9000")"
    printf '%-34s %-52s %-17s %s\n' "idle CPU over ${EVENTS_IDLE_S} s, events" \
      "$EV_IDLE_PCT % of one core" "< 0.1 %" "$(pass "$EV_IDLE_PCT < 0.1")"
    printf '%-34s %-52s %-17s %s\n' "resident memory (VmRSS)" \
      "$(awk -v a="$rss0" -v b="$rss1" -v t="$rss_tick" 'BEGIN {
        printf "%.1f MiB at start, %.1f after; tick only %.1f", a / 1024, b / 1024, t / 1024 }')" \
      "within 1 MiB" \
      "$(pass "($rss1 - $rss0) <= 1024 && ($rss1 - $rss0) >= -1024 && ($rss0 - $rss_tick) <= 1024 && ($rss0 - $rss_tick) >= -1024")"
  } | tee "$OUT/bench-events.txt" | tee -a "$OUT/bench.txt"
}
events_section || {
  say "the event-driven guard could not be measured"
  echo "event-driven guard: not measured FAIL" >>"$OUT/bench.txt"
}

# --- a rogue IPv6 router advertisement flood ---------------------------------
# 1,000 rogue advertisements a second from the attacker, which the IPv6
# filter drops and logs (rate-limited in its rules): the guard's CPU over
# the flood, and the IPv4 repairs of a tamper series run meanwhile.  The
# flood lasts as long as a tamper series can (1.2 s a tampering and 5 s
# more, FLOOD_S at least), so that every repair meets it and the CPU is
# read over the flood alone.
RA_S=$(((TAMPERS * 12 + 9) / 10 + 5))
((RA_S >= FLOOD_S)) || RA_S=$FLOOD_S

# ra_flood LABEL: the flood against the guard running as EV_PID; sets
# RA_SENT, RA_PCT (its CPU over the flood, % of one core), RA_STATS (of
# repair_stats) and RA_ROUTES (the host's IPv6 routes via the rogue router
# after it: the filter's own outcome).
ra_flood() {
  local label="$1" c0 c1 w0 w1 flood_pid
  say "rogue RA flood ($label): 1000/s for ${RA_S} s"
  c0=$(cpu_ns "$EV_PID")
  w0=$EPOCHREALTIME
  ip netns exec "$VLAN_NS_ATK" "$BUILD/bench/raflood" eth0 1000 "$RA_S" \
    >"$VLAN_RUN/raflood-$label.out" &
  flood_pid=$!
  vlan_track "$flood_pid"
  ev_tamper "$label"
  wait "$flood_pid" || true
  c1=$(cpu_ns "$EV_PID")
  w1=$EPOCHREALTIME
  RA_SENT=$(cat "$VLAN_RUN/raflood-$label.out")
  RA_PCT=$(awk -v c="$((c1 - c0))" -v a="$w0" -v b="$w1" \
    'BEGIN { printf "%.3f", c / 1e9 / (b - a) * 100 }')
  RA_STATS=$(repair_stats "$OUT/bench-events-$label.txt")
  RA_ROUTES=$(ip -n "$VLAN_NS_HOST" -6 route show | grep -c 'fe80::66' || true)
}

# The window program's figures, for the service's table.
RA_PROG_PCT=""
RA_PROG_STATS=""
ra_flood_section() {
  ninja -C "$BUILD" raflood >&2
  local n un mn md p95 mx
  ev_start "$EXE" || return 1
  ra_flood raflood
  ev_stop
  RA_PROG_PCT=$RA_PCT
  RA_PROG_STATS=$RA_STATS
  read -r n un mn md p95 mx <<<"$RA_STATS"
  {
    echo
    echo "Rogue IPv6 router advertisements, ${RA_SENT:-0} sent at 1000/s (same LAN, IPv6 $([[ $IPV6 == 1 ]] && echo on || echo off))"
    printf '%-34s %-52s %-17s %s\n' "measure" "value" "target" "result"
    printf '%-34s %-52s %-17s %s\n' "-------" "-----" "------" "------"
    printf '%-34s %-52s %-17s %s\n' "CPU under the RA flood" \
      "$RA_PCT % of one core" "< 2 %" "$(pass "$RA_PCT < 2")"
    printf '%-34s %-52s %-17s %s\n' "IPv4 repair under the flood, $n" \
      "min $mn / median $md / p95 $p95 / max $mx ms" "p95 < 5" \
      "$(pass "$n >= 1 && $un == 0 && $p95 < 5")"
    printf '%-34s %-52s %-17s %s\n' "host's routes via the rogue" \
      "$RA_ROUTES" "0" "$(pass "$RA_ROUTES == 0")"
  } | tee "$OUT/bench-raflood.txt" | tee -a "$OUT/bench.txt"
}
ra_flood_section || {
  say "the rogue RA flood could not be measured"
  echo "rogue RA flood: not measured FAIL" >>"$OUT/bench.txt"
}

# --- the show channel under a flood of connections ---------------------------
# Four processes connect to the program's show channel as fast as they can,
# on its socket file and on the abstract name it once used, from inside the
# program's own namespaces: as another user (nobody), whom the channel's
# folder keeps out, and as the program's own user (root), whose connections
# are taken at the channel's bounded rate.  Meanwhile the program is
# tampered with as above (its repair of about a millisecond shows any wait
# a busy event loop adds), and its CPU is read over the flood.  The four
# processes keep both cores busy whatever they do, and any program waits
# for a core then: the same four processes spinning without connecting
# give the repair times that the flood itself is judged against.
# (The flood: SHOW_FLOOD_PL, scripts/lib/program.sh.)
SHOW_SPIN='1 while 1;'

# show_flood WHO [SCRIPT]: the tamper series and CPU of the running EV_PID
# while four processes of user WHO run the perl SCRIPT (the flood unless
# given); sets SF_PCT and writes bench-events-showflood-WHO.txt.
show_flood() {
  local who="$1" script="${2:-$SHOW_FLOOD_PL}" pids=() c0 c1 w0 w1 p i
  for ((i = 0; i < 4; i++)); do
    nsenter -t "$EV_PID" -m -n setpriv --reuid="$who" --regid="$(id -g "$who")" \
      --clear-groups perl -e "$script" >/dev/null 2>&1 &
    pids+=($!)
    vlan_track "$!"
  done
  sleep 1
  c0=$(cpu_ns "$EV_PID")
  w0=$EPOCHREALTIME
  ev_tamper "showflood-$who${2:+-spin}"
  c1=$(cpu_ns "$EV_PID")
  w1=$EPOCHREALTIME
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  SF_PCT=$(awk -v c="$((c1 - c0))" -v a="$w0" -v b="$w1" \
    'BEGIN { printf "%.3f", c / 1e9 / (b - a) * 100 }')
}

show_flood_section() {
  command -v perl >/dev/null || { say "perl is missing: no show-channel flood"; return 1; }
  local who n un mn md p95 mx pct_nobody pct_root pct_spin
  local s_n s_mn s_md s_p95 s_mx
  ev_start "$EXE" || return 1
  show_flood nobody "$SHOW_SPIN"
  pct_spin=$SF_PCT
  show_flood nobody
  pct_nobody=$SF_PCT
  show_flood root
  pct_root=$SF_PCT
  vlan_app_running || say "the program ended under the flood"
  ev_stop
  {
    echo
    echo "Show channel flooded by 4 connecting processes (same LAN, same run)"
    printf '%-34s %-52s %-17s %s\n' "measure" "value" "target" "result"
    printf '%-34s %-52s %-17s %s\n' "-------" "-----" "------" "------"
    read -r s_n _ s_mn s_md s_p95 s_mx <<<"$(repair_stats "$OUT/bench-events-showflood-nobody-spin.txt")"
    printf '%-34s %-52s %-17s %s\n' "repair, 4 spinning, $s_n" \
      "min $s_mn / median $s_md / p95 $s_p95 / max $s_mx ms" "-" "-"
    printf '%-34s %-52s %-17s %s\n' "CPU beside 4 spinning" \
      "$pct_spin % of one core" "-" "-"
    for who in nobody root; do
      read -r n un mn md p95 mx <<<"$(repair_stats "$OUT/bench-events-showflood-$who.txt")"
      local pct=$pct_nobody
      [[ $who == root ]] && pct=$pct_root
      printf '%-34s %-52s %-17s %s\n' "repair, flood by $who, $n" \
        "min $mn / median $md / p95 $p95 / max $mx ms" "median <= spin + 5" \
        "$(pass "$n >= $TAMPERS && $un == 0 && $md <= $s_md + 5")"
      printf '%-34s %-52s %-17s %s\n' "CPU under the flood by $who" \
        "$pct % of one core" "< 3 %" "$(pass "$pct < 3")"
    done
  } | tee "$OUT/bench-showflood.txt" | tee -a "$OUT/bench.txt"
}
show_flood_section || {
  say "the show channel under a flood could not be measured"
  echo "show channel flood: not measured FAIL" >>"$OUT/bench.txt"
}

# --- the system service beside the window program --------------------------
# movelinthd started as its unit starts it (a user of its own, here nobody,
# as the service tests do; CAP_NET_ADMIN ambient and nothing else; no new
# privileges), in the host's namespace, with no window program and no
# helper.  Its binding's file in a folder of root's, the file its own; its
# state and socket in a folder of its own.
SVC_UID=65534

# Starts the service with the LAN's binding; sets EV_PID.
svc_start() {
  SVC_DIR=$(mktemp -d /tmp/mvl-bench-svc.XXXXXX)
  chmod 755 "$SVC_DIR"
  mkdir -m 755 "$SVC_DIR/run"
  chown "$SVC_UID:$SVC_UID" "$SVC_DIR/run"
  # The probe address is the LAN's own, as for the window program: nothing
  # here searches, and nothing may leave the namespaces if something did.
  printf '[Data]\nIP=%s\nMAC=%s\n[Settings]\nProbeHost=%s\n' \
    "$VLAN_GW_IP" "${VLAN_GW_MAC//:/-}" "$VLAN_PROBE_IP" >"$SVC_DIR/cfg.ini"
  chown "$SVC_UID:$SVC_UID" "$SVC_DIR/cfg.ini"
  ip netns exec "$VLAN_NS_HOST" setpriv --reuid="$SVC_UID" --regid="$SVC_UID" \
    --clear-groups --inh-caps=-all,+net_admin --ambient-caps=-all,+net_admin \
    --bounding-set=-all,+net_admin --no-new-privs -- "$SERVICE_EXE" \
    --config "$SVC_DIR/cfg.ini" --state "$SVC_DIR/run/applied" \
    --socket "$SVC_DIR/run/guard.sock" >"$OUT/bench-service.log" 2>&1 &
  EV_PID=$!
  vlan_track "$EV_PID"
  vlan_mark "START service pid $EV_PID"
  # Its own binding applied (the state file it writes then), not an entry
  # that an earlier program left.
  if ! wait_for 30 test -s "$SVC_DIR/run/applied" ||
    ! wait_for 30 vlan_gw_guarded; then
    say "the service did not bind the gateway"
    return 1
  fi
}

# SIGTERM, as systemd stops it; its entries go with it.
svc_stop() {
  kill -TERM "$EV_PID" 2>/dev/null || true
  wait "$EV_PID" 2>/dev/null || true
  vlan_gw_guarded && say "the service left its entry behind"
  rm -rf "$SVC_DIR"
  SVC_DIR=""
}

service_section() {
  [[ -n "${EV_NEIGH_LOG:-}" ]] || ev_start_watch
  local ref_pid c0 c1 r0 r1 k0 k1 q0 q1 w0 w1
  svc_start || return 1
  sleep 2 # start-up over
  ip netns exec "$VLAN_NS_HOST" "$IDLE_REF" &
  ref_pid=$!
  vlan_track "$ref_pid"
  say "service idle CPU: ${SERVICE_IDLE_S} s of guarding with nothing to repair"
  pin_cpu "$WAKE_CPU" "$EV_PID" "$ref_pid"
  sleep 2 # the reference's first wakes
  c0=$(cpu_ns "$EV_PID")
  r0=$(cpu_ns "$ref_pid")
  k0=$(wakes "$EV_PID")
  q0=$(wakes "$ref_pid")
  w0=$EPOCHREALTIME
  sleep "$SERVICE_IDLE_S"
  c1=$(cpu_ns "$EV_PID")
  r1=$(cpu_ns "$ref_pid")
  k1=$(wakes "$EV_PID")
  q1=$(wakes "$ref_pid")
  w1=$EPOCHREALTIME
  kill "$ref_pid" 2>/dev/null || true
  wait "$ref_pid" 2>/dev/null || true
  unpin "$EV_PID"
  local s_wakes=$((k1 - k0)) s_ref_wakes=$((q1 - q0)) s_wake_us s_ref_us s_ratio
  local s_idle_pct
  read -r s_wake_us s_ref_us s_ratio <<<"$(awk -v c="$((c1 - c0))" \
    -v r="$((r1 - r0))" -v n="$s_wakes" -v m="$s_ref_wakes" 'BEGIN {
      if (n < 1) n = 1; if (m < 1) m = 1
      p = c / n / 1e3; q = r / m / 1e3
      printf "%.0f %.0f %.2f\n", p, q, (q > 0 ? p / q : 0) }')"
  s_idle_pct=$(awk -v c="$((c1 - c0))" -v a="$w0" -v b="$w1" \
    'BEGIN { printf "%.4f", c / 1e9 / (b - a) * 100 }')
  kill -0 "$EV_PID" 2>/dev/null || {
    say "the service ended during the quiet period"
    return 1
  }

  ev_tamper service
  local s_hwm_kb
  s_hwm_kb=$(awk '/^VmHWM:/ { print $2 }' /proc/"$EV_PID"/status)
  ra_flood service-raflood
  # The peak after the flood too: what the filter's log brought in counts.
  s_hwm_kb=$(awk '/^VmHWM:/ { print $2 }' /proc/"$EV_PID"/status)
  svc_stop

  local n un md p95 mx e_n e_un e_md e_p95 e_mx
  read -r n un _ md p95 mx <<<"$(repair_stats "$OUT/bench-events-service.txt")"
  read -r e_n e_un _ e_md e_p95 e_mx <<<"$(repair_stats "$OUT/bench-events-events.txt" 2>/dev/null)"
  local f='%-30s %-44s %-44s %-14s %s\n'
  # shellcheck disable=SC2059  # the one format of this table
  {
    echo
    echo "System service (movelinthd, no window, no helper) beside the window program (same LAN, same run)"
    printf "$f" "measure" "window program" "service" "service target" "result"
    printf "$f" "-------" "--------------" "-------" "--------------" "------"
    printf "$f" "repair latency (tamperings)" \
      "median $e_md / p95 $e_p95 / max $e_mx ms ($e_n)" \
      "median $md / p95 $p95 / max $mx ms ($n)" "p95 <= 2 ms" \
      "$(pass "$n >= $TAMPERS && $un == 0 && $p95 <= 2")"
    printf "$f" "idle CPU per wake" \
      "$wake_us us = $wake_ratio x ref ($ref_wake_us us)" \
      "$s_wake_us us = $s_ratio x ref ($s_ref_us us)" "<= 1.2 x ref" \
      "$(pass "$s_ratio > 0 && $s_ratio <= 1.2")"
    printf "$f" "  wakes (guard / reference)" \
      "$prog_wakes / $ref_wakes in ${IDLE_S} s" \
      "$s_wakes / $s_ref_wakes in ${SERVICE_IDLE_S} s" "-" "-"
    printf "$f" "idle CPU" "$idle_pct % of one core" \
      "$s_idle_pct % of one core" "-" "-"
    printf "$f" "peak resident memory (VmHWM)" \
      "$(awk -v k="$hwm_kb" 'BEGIN { printf "%.1f MiB", k / 1024 }')" \
      "$(awk -v k="$s_hwm_kb" 'BEGIN { printf "%.1f MiB", k / 1024 }')" \
      "<= 8 MiB" "$(pass "$s_hwm_kb <= 8192")"
    read -r n un _ md p95 mx <<<"$RA_STATS"
    printf "$f" "CPU under the RA flood" "${RA_PROG_PCT:--} % of one core" \
      "$RA_PCT % of one core (${RA_SENT:-0} sent)" "< 2 %" "$(pass "$RA_PCT < 2")"
    printf "$f" "IPv4 repair under the flood" \
      "$(awk '{ printf "p95 %s / max %s ms", $5, $6 }' <<<"${RA_PROG_STATS:-- - - - - -}")" \
      "median $md / p95 $p95 / max $mx ms ($n)" "p95 < 5" \
      "$(pass "$n >= 1 && $un == 0 && $p95 < 5")"
    printf "$f" "host's routes via the rogue" "-" "$RA_ROUTES" "0" \
      "$(pass "$RA_ROUTES == 0")"
  } | tee "$OUT/bench-service.txt" | tee -a "$OUT/bench.txt"
}
service_section || {
  say "the system service could not be measured"
  echo "system service: not measured FAIL" >>"$OUT/bench.txt"
}

! grep -q 'FAIL$' "$OUT/bench.txt"
