#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine and runs every test:
#   the native Linux build (warnings as errors) and its tests,
#   the same tests under AddressSanitizer and UBSan,
#   a short regression run of the libFuzzer targets over their corpora,
#   the 32-bit and 64-bit Windows builds and installers, the Windows program,
#   its installer and its service under Wine, and the Debian package, installed, used
#   and purged in a throwaway root.
# Run as root: the kernel tests create network namespaces.
#
# What the tests leave behind is the last step.  As root the whole run gets
# a /tmp of its own (an empty tmpfs in a mount namespace of its own), and
# that is what is checked: whatever other programs write into the machine's
# /tmp meanwhile is neither seen nor blamed.  Without root (or where mount
# namespaces cannot be made) the machine's /tmp is compared with itself
# before the run, so that such files are listed too.  A failed step ends the
# run with its name.
#
# A test that could not run here reports itself as skipped (status 77,
# GoogleTest's skip mark, or a line "SKIP: ..." of a script that runs the
# rest).  The run ends by listing every skipped test, and
# fails when one was skipped on a machine that has all the tests need (root,
# network and mount namespaces, Xvfb): there a skip hides a broken check.
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
# The compiler cache (when CMake finds one) keys on paths relative to the
# clone, so that a clone elsewhere reuses what an earlier run compiled.
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
JOBS=$(nproc)
# shellcheck source-path=SCRIPTDIR source=lib/leftovers.sh
source "$ROOT/scripts/lib/leftovers.sh"

STEP="Set-up"
step() {
  STEP="$*"
  printf '\n=== %s ===\n' "$*"
}
SNAPSHOT="$ROOT/build-leftovers"
# A failed step ends the run early: what it left is listed all the same.
FINAL_CHECK=0
on_exit() {
  local rc=$? failed=$STEP
  if ((rc != 0 && !FINAL_CHECK)) && [[ -f $SNAPSHOT/tmp.before ]]; then
    step "Left behind by the failed run"
    leftovers_check "$SNAPSHOT" || true
  fi
  rm -rf "$SNAPSHOT"
  if ((rc != 0)); then
    printf '\ntest.sh: the step "%s" failed (exit status %d)\n' "$failed" "$rc"
  fi
}
trap on_exit EXIT

# The tests that skipped, as "STEP: NAME".
SKIPPED=()
# note_skips LOG SED: each name that the sed script prints from LOG is a
# skipped test of this step.
note_skips() {
  local name
  while IFS= read -r name; do
    SKIPPED+=("$STEP: $name")
  done < <(sed -n "$2" "$1")
}
# ctest_run DIR ARGS...: ctest in DIR; its skipped tests go to SKIPPED.
ctest_run() {
  local dir=$1 log rc=0
  shift
  log=$(mktemp)
  (cd "$dir" && ctest "$@") | tee "$log" || rc=$?
  # "The following tests did not run:" lists them as "  12 - name (Skipped)".
  note_skips "$log" 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p'
  rm -f "$log"
  return "$rc"
}
# script_run COMMAND...: a test script; status 77 marks it as skipped, and
# a line "SKIP: WHY" of a script that runs on marks a part of it as skipped.
script_run() {
  local rc=0 log
  log=$(mktemp)
  "$@" 2>&1 | tee "$log" || rc=$?
  if ((rc == 77)); then
    SKIPPED+=("$STEP: $*")
    rc=0
  else
    note_skips "$log" 's/^[[:space:]]*SKIP: //p'
  fi
  rm -f "$log"
  return "$rc"
}
# What this machine lacks of what the tests need; empty when nothing.
machine_lacks() {
  local lacks=()
  ((EUID == 0)) || lacks+=("root")
  unshare -m -n true 2>/dev/null || lacks+=("namespaces")
  command -v Xvfb >/dev/null || lacks+=("Xvfb")
  echo "${lacks[*]}"
}

if [[ ${1:-} != --private-tmp ]]; then
  step "Set-up"
  bash scripts/setup.sh
  if leftovers_private_possible; then
    # The rest of the run, this script again, in its own mount namespace; it
    # names its own failed step.
    trap - EXIT
    rc=0
    leftovers_private_run bash "$ROOT/scripts/test.sh" --private-tmp || rc=$?
    exit "$rc"
  fi
  echo "test.sh: no mount namespace of its own (not root?): the leftover" \
    "check compares the machine's /tmp, where other programs' files show too"
fi

# What is on the machine before the first build and test, to find what the
# tests leave behind (the last step).
step "Snapshot of what is on the machine"
rm -rf "$SNAPSHOT"
leftovers_begin "$SNAPSHOT"

step "clang-format"
bash scripts/check-format.sh

step "Linux build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMOVELINTH_WERROR=ON >/dev/null
ninja -C build -j"$JOBS"

step "Linux tests"
ctest_run build --output-on-failure -j"$JOBS" --timeout 900

step "Linux tests under ASan+UBSan"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DMOVELINTH_WERROR=ON -DMOVELINTH_SANITIZE=ON -DMOVELINTH_BENCH=OFF >/dev/null
ninja -C build-asan -j"$JOBS"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$ROOT/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest_run build-asan --output-on-failure -j"$JOBS" --timeout 900 -LE nosan
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

step "Fuzz targets, regression run"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOVELINTH_WERROR=ON -DMOVELINTH_FUZZ=ON \
  -DMOVELINTH_TESTS=OFF -DMOVELINTH_BENCH=OFF >/dev/null
ninja -C build-fuzz -j"$JOBS" fuzz_ini fuzz_text_rules fuzz_netlink fuzz_guard_channel \
  fuzz_neigh_request fuzz_ipv6_sighting
ctest_run build-fuzz --output-on-failure -j1 -L fuzz

step "Windows builds"
bash scripts/build-windows.sh
bash tests/wine/message_table_test.sh build-win32/Movelinth.exe build-win64/Movelinth.exe \
  build-win32/MovelinthService.exe build-win64/MovelinthService.exe

step "Windows programs import only Known DLLs"
bash tests/wine/imports_test.sh

step "Windows program under Wine"
script_run bash tests/wine/run_wine_tests.sh build-win64/Movelinth.exe

step "Windows installer under Wine"
script_run bash tests/wine/installer_test.sh build-win64

step "Windows service under Wine"
script_run bash tests/wine/service_test.sh build-win64

step "Debian package"
bash scripts/build-deb.sh
script_run bash tests/package/deb_test.sh build-deb/movelinth_*_amd64.deb

step "Nothing left behind"
FINAL_CHECK=1
leftovers_check "$SNAPSHOT"

step "Skipped tests"
missing=$(machine_lacks)
if ((${#SKIPPED[@]} == 0)); then
  echo "none"
else
  printf '  %s\n' "${SKIPPED[@]}"
  if [[ -z $missing ]]; then
    echo "test.sh: ${#SKIPPED[@]} test(s) skipped on a machine that can run" \
      "them (root, namespaces and Xvfb are all here)"
    exit 1
  fi
  echo "(this machine lacks: $missing)"
fi
