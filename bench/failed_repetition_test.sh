#!/usr/bin/env bash
# bench_tick with one repetition that finds its table wrong while the other
# repetitions of the same benchmark succeed: it must name the fault and exit
# with status 1, not die of a signal, and print no figures for that size.
# Needs root (bench_tick builds a network namespace); skips without.
set -uo pipefail
BENCH=$1
if [ "$(id -u)" != 0 ]; then
  echo "skipped: needs root"
  exit 77
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$BENCH" --drop_row_once --benchmark_repetitions=3 \
  --benchmark_min_time=0.01 >"$out" 2>&1
rc=$?
cat "$out"
fail() {
  echo "FAIL: $*"
  exit 1
}
[ "$rc" -lt 128 ] || fail "bench_tick died of signal $((rc - 128))"
[ "$rc" = 1 ] || fail "exit status $rc, expected 1"
grep -q 'the neighbour table does not have its rows' "$out" ||
  fail "the fault is not named"
grep -q '^tick-summary 10 ' "$out" && fail "figures of the spoilt size printed"
grep -q '^tick-summary 1000 ' "$out" || fail "the other sizes lost their figures"
echo "ok"
