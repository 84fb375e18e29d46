#!/usr/bin/env bash
# bench_tick with one repetition that finds its table wrong while the other
# repetitions of the same benchmark succeed: it must name the fault and exit
# with status 1, not die of a signal, and print no figures for that size.
# Needs root (bench_tick builds a network namespace); skips without.
set -uo pipefail
BENCH=$1
# shellcheck source=scripts/lib/check.sh
source "$(dirname "$0")/../scripts/lib/check.sh"
[[ $EUID -eq 0 ]] || skip "needs root"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$BENCH" --drop_row_once --benchmark_repetitions=3 \
  --benchmark_min_time=0.01 >"$out" 2>&1
rc=$?
cat "$out"
((rc < 128)) || abort "bench_tick died of signal $((rc - 128))"
((rc == 1)) || abort "exit status $rc, expected 1"
grep -q 'the neighbour table does not have its rows' "$out" ||
  abort "the fault is not named"
if grep -q '^tick-summary 10 ' "$out"; then
  abort "figures of the spoilt size printed"
fi
grep -q '^tick-summary 1000 ' "$out" || abort "the other sizes lost their figures"
ok "the failed repetition is named, ends with status 1 and spoils only its size"
summary
