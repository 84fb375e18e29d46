#!/usr/bin/env bash
# The test command's leftover check (scripts/lib/leftovers.sh), on short
# runs that do what a real run may meet:
#
#   run's /tmp                     during the run                  result
#   private, only the X folder     nothing                         green
#   private                        another program writes a file   green, nothing
#                                  into the machine's /tmp and     blamed
#                                  starts an X server there
#   private                        the run leaves a file and an    red, both listed
#                                  X server of its own (unmarked)
#   the machine's (no root)        another program writes a file   red, the file
#                                  into /tmp                       listed
#
# A run is bash under set -euo pipefail, as the test command is: the
# snapshot, a pause while this script acts from outside, what the run does,
# and the check.  The "X server" is a copy of sleep named Xvfb.
#
#   leftovers_test.sh <scratch folder outside /tmp>
#
# Skipped (77) without root or mount namespaces.
set -euo pipefail

HERE="$(cd "$(dirname "$0")" && pwd)"
LIB="$HERE/../../scripts/lib/leftovers.sh"
# shellcheck source=scripts/lib/leftovers.sh
source "$LIB"
# shellcheck source=scripts/lib/procs.sh
source "$HERE/../../scripts/lib/procs.sh"
# shellcheck source=scripts/lib/check.sh
source "$HERE/../../scripts/lib/check.sh"

SCRATCH_PARENT="${1:?usage: leftovers_test.sh SCRATCH_DIR}"
leftovers_private_possible || skip "needs root and mount namespaces"
mkdir -p "$SCRATCH_PARENT"
WORK="$(mktemp -d "$SCRATCH_PARENT/leftovers-XXXXXX")"
FAKE_X="$WORK/bin/Xvfb"
mkdir -p "$WORK/bin"
cp "$(command -v sleep)" "$FAKE_X"
PIDS=()
FILES=()
cleanup() {
  local f
  stop_pids 5 "${PIDS[@]}"
  for f in "$WORK"/run-*/inner.pid; do
    [[ -f $f ]] && kill -KILL "$(cat "$f")" 2>/dev/null
  done
  rm -f "${FILES[@]}"
  rm -rf "$WORK"
}
at_exit cleanup

# The run: $1 its folder, $2 what it does before its snapshot, $3 what it
# does after this script has acted.
# shellcheck disable=SC2016  # expanded by the run's own bash
RUN='
set -euo pipefail
source "$LIB"
source "$PROCS"
dir=$1
eval "$2"
leftovers_begin "$dir/snapshot"
: >"$dir/begun"
wait_for 60 test -e "$dir/acted" || exit 3
eval "$3"
leftovers_check "$dir/snapshot"
'
export LIB PROCS="$HERE/../../scripts/lib/procs.sh" FAKE_X
export LEFTOVERS_GRACE=2

# row NAME MODE(private|machine) BEFORE INSIDE OUTSIDE STATUS WANTED UNWANTED:
# runs the run, with OUTSIDE done by this script between its snapshot and
# its INSIDE; the check's status must be STATUS, its output must hold every
# line of WANTED and none of UNWANTED (patterns for grep -E, one a line;
# "$run" stands for the run's folder).
n=0
row() {
  local name="$1" mode="$2" before="$3" inside="$4" outside="$5" want="$6"
  local wanted="$7" unwanted="$8" run rc=0 pid p good=1
  n=$((n + 1))
  run="$WORK/run-$n"
  mkdir -p "$run"
  if [[ $mode == private ]]; then
    leftovers_private_run bash -c "$RUN" bash "$run" "$before" "$inside" \
      >"$run/out" 2>&1 &
  else
    bash -c "$RUN" bash "$run" "$before" "$inside" >"$run/out" 2>&1 &
  fi
  pid=$!
  if ! wait_for 60 test -e "$run/begun"; then
    fail "$name: the run took no snapshot"
    indent '     ' <"$run/out"
    kill "$pid" 2>/dev/null || true
    wait "$pid" || true
    return
  fi
  eval "$outside"
  : >"$run/acted"
  wait "$pid" || rc=$?
  [[ $rc == "$want" ]] || good=0
  while read -r p; do
    [[ -z $p ]] || grep -Eq -- "${p//\$run/$run}" "$run/out" || good=0
  done <<<"$wanted"
  while read -r p; do
    [[ -z $p ]] || ! grep -Eq -- "${p//\$run/$run}" "$run/out" || good=0
  done <<<"$unwanted"
  if ((good)); then
    ok "$name"
  else
    fail "$name (status $rc, expected $want)"
  fi
  indent '     ' <"$run/out"
}

# What another program does on the machine while the run goes on: a file in
# /tmp and an X server, without any run's mark.
# shellcheck disable=SC2016  # expanded by row's eval
FOREIGN='
FILES+=("$(mktemp /tmp/mvl-foreign-XXXXXX)")
env -u MOVELINTH_TEST_RUN "$FAKE_X" 600 &
PIDS+=($!)
'
# What a careless test does inside the run.
# shellcheck disable=SC2016  # expanded by the run
CARELESS='
: >/tmp/left-by-the-run
env -u MOVELINTH_TEST_RUN "$FAKE_X" 600 </dev/null >/dev/null 2>&1 &
echo $! >"$dir/inner.pid"
'

row "private /tmp holding only the X socket folder: green" private \
  'mkdir -m 1777 /tmp/.X11-unix' '' '' 0 \
  '^Nothing left behind' ''
row "another program's file and X server on the machine: not blamed" private \
  '' '' "$FOREIGN" 0 \
  '^Nothing left behind' 'mvl-foreign|Xvfb'
row "the run's own file and X server: listed" private \
  '' "$CARELESS" '' 1 \
  '^Left behind by the tests:
file: /tmp/left-by-the-run$
process: [0-9]+ Xvfb: ' ''
row "no /tmp of its own: the machine's /tmp is compared" machine \
  '' '' "$FOREIGN" 1 \
  '^Left behind by the tests:
file: /tmp/mvl-foreign-' ''

summary
