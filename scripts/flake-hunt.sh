#!/usr/bin/env bash
# Looks for tests that fail now and then: runs the Linux tests (build/) and
# the same tests under ASan+UBSan (build-asan/) N times each, one after the
# other, with two busy loops taking the CPU beside them, and the Wine tests
# of the Windows program now and then (every WINE_EVERY-th round, 3 runs in
# 10 rounds by default).  After every run it checks that nothing was left
# behind.  Prints a line per run and a summary; logs go to build/flake-hunt/.
# Not part of the test command: a round takes many minutes.
#
#   scripts/flake-hunt.sh [N]          N rounds (default 10)
#
#   SUITES="ctest asan wine"   the suites to run (default all three)
#   WINE_EVERY=4               a Wine run in rounds 1, 1+4, 1+8, ...
#   CTEST_ARGS="-R single"     passed to both ctest suites
#   BUSY=2                     the number of busy loops
#   HUNT_LOGS=DIR              where the logs go
#   PRIVATE_TMP=1              each run in a mount namespace with a /tmp of
#                              its own, so that on a machine shared with other
#                              test runs the leftover check sees only this
#                              run's files and mounts (processes are told by
#                              the run's mark in their environment, or by
#                              their name and this run's /tmp)
#
# Run as root, like the tests.  Builds what is missing first, as
# scripts/test.sh does.
set -uo pipefail

cd "$(dirname "$0")/.." || exit 2
ROOT=$PWD
ROUNDS=${1:-10}
SUITES=${SUITES:-ctest asan wine}
WINE_EVERY=${WINE_EVERY:-4}
BUSY=${BUSY:-2}
read -ra EXTRA <<<"${CTEST_ARGS:-}"
LOGS=${HUNT_LOGS:-$ROOT/build/flake-hunt}
# shellcheck source-path=SCRIPTDIR source=lib/leftovers.sh
source "$ROOT/scripts/lib/leftovers.sh"
# shellcheck source=scripts/lib/procs.sh
source "$ROOT/scripts/lib/procs.sh"

has() { [[ " $SUITES " == *" $1 "* ]]; }

# one_run SUITE LOG SNAPSHOT: the suite's tests, then the leftover check,
# both into LOG; the tests' status.
one_run() {
  local suite=$1 log=$2 snap=$3 rc=0
  leftovers_begin "$snap"
  case $suite in
    ctest)
      (cd build && ctest --output-on-failure -j1 --timeout 900 \
        "${EXTRA[@]}") >"$log" 2>&1 || rc=$?
      ;;
    asan)
      (cd build-asan &&
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
          LSAN_OPTIONS=suppressions=$ROOT/tests/lsan.supp:print_suppressions=0 \
          UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
          ctest --output-on-failure -j1 --timeout 900 -LE nosan \
          "${EXTRA[@]}") >"$log" 2>&1 || rc=$?
      ;;
    wine)
      {
        bash tests/wine/run_wine_tests.sh build-win64/Movelinth.exe ||
          echo "FAILED: run_wine_tests.sh"
        bash tests/wine/installer_test.sh build-win64 ||
          echo "FAILED: installer_test.sh"
      } >"$log" 2>&1
      if grep -q '^FAILED: ' "$log"; then
        rc=1
        # The next run starts afresh: the failed run's program logs are kept.
        cp -r build-win64/wine-tests/logs "${log%.log}-logs" 2>/dev/null
      fi
      ;;
  esac
  leftovers_check "$snap" >>"$log" 2>&1
  rm -rf "$snap"
  return "$rc"
}

if [[ ${1:-} == --one ]]; then
  # Inside the run's own mount namespace (leftovers_private_run): a fresh
  # /tmp, this run's alone.
  one_run "$2" "$3" "$4"
  exit
fi

# --- builds, as the test command makes them -------------------------------
if has ctest; then
  if ! cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMOVELINTH_WERROR=ON >/dev/null || ! ninja -C build >/dev/null; then
    echo "flake-hunt: the Linux build fails"
    exit 2
  fi
fi
if has asan; then
  if ! cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DMOVELINTH_WERROR=ON -DMOVELINTH_SANITIZE=ON -DMOVELINTH_BENCH=OFF \
    >/dev/null || ! ninja -C build-asan >/dev/null; then
    echo "flake-hunt: the sanitized build fails"
    exit 2
  fi
fi
if has wine && [[ ! -f build-win64/Movelinth.exe ]]; then
  bash scripts/build-windows.sh >/dev/null ||
    { echo "flake-hunt: the Windows build fails"; exit 2; }
fi
mkdir -p "$LOGS"

# --- the load --------------------------------------------------------------
BUSY_PIDS=()
stop_busy() {
  stop_pids 5 "${BUSY_PIDS[@]}"
  BUSY_PIDS=()
}
at_exit stop_busy
for ((i = 0; i < BUSY; i++)); do
  (while :; do :; done) &
  BUSY_PIDS+=($!)
done

# --- the runs ----------------------------------------------------------------
declare -A RUNS FAILED
declare -A FLAKES # "suite test" -> times failed
LEFT=0

# run SUITE ROUND: one run of a suite; its log under $LOGS.
run() {
  local suite=$1 round=$2 log rc=0 t0=$SECONDS failed=""
  log=$LOGS/$suite-$round.log
  if [[ -n ${PRIVATE_TMP:-} ]]; then
    leftovers_private_run bash "$0" --one "$suite" "$log" \
      "$LOGS/snapshot" || rc=$?
  else
    one_run "$suite" "$log" "$LOGS/snapshot" || rc=$?
  fi
  if ((rc != 0)); then
    if [[ $suite == wine ]]; then
      failed=$(sed -n 's/^FAILED: //p' "$log" | tr '\n' ' ')
      failed+=$(sed -n 's/^FAIL\(:\| -\) \(.*\)/"\2"/p' "$log" | tr ' \n' '_ ')
    else
      failed=$(sed -n 's/^[[:space:]]*[0-9]\+ - \(.*\) (.*)$/\1/p' "$log" | tr '\n' ' ')
      [[ -n $failed ]] || failed="(see the log)"
    fi
  fi
  if grep -q '^Left behind by the tests:' "$log"; then
    LEFT=$((LEFT + 1))
    rc=1
    failed+="(left-behind) "
  fi
  RUNS[$suite]=$((${RUNS[$suite]:-0} + 1))
  local t
  if ((rc == 0)); then
    printf '%-6s run %-3s pass  %4ds\n' "$suite" "$round" $((SECONDS - t0))
  else
    FAILED[$suite]=$((${FAILED[$suite]:-0} + 1))
    printf '%-6s run %-3s FAIL  %4ds  %s (%s)\n' "$suite" "$round" \
      $((SECONDS - t0)) "$failed" "$log"
    for t in $failed; do
      FLAKES["$suite $t"]=$((${FLAKES["$suite $t"]:-0} + 1))
    done
  fi
}

for ((r = 1; r <= ROUNDS; r++)); do
  has ctest && run ctest "$r"
  has asan && run asan "$r"
  has wine && (((r - 1) % WINE_EVERY == 0)) && run wine "$r"
done
stop_busy

echo
echo "=== summary: $ROUNDS round(s) with $BUSY busy loop(s)"
for s in ctest asan wine; do
  has "$s" || continue
  printf '%-6s %3d run(s), %3d failed\n' "$s" "${RUNS[$s]:-0}" "${FAILED[$s]:-0}"
done
for k in "${!FLAKES[@]}"; do
  printf '  %-50s failed %d time(s)\n' "$k" "${FLAKES[$k]}"
done | sort
((LEFT == 0)) || echo "  $LEFT run(s) left something behind"
total=0
for s in ctest asan wine; do total=$((total + ${FAILED[$s]:-0})); done
((total == 0))
