#!/usr/bin/env bash
# Do the tests catch the faults they are there for?  Each mutant below is a
# small change to the product (a sed expression on one file) and the tests
# that must fail on it.  One mutant at a time is applied to a copy of the
# source tree, only the targets those tests need are built, the tests run,
# and the file is put back.  A mutant is killed when every test it names
# fails; it survived when one of them passes (or is skipped).  A mutant
# whose expression changes nothing, or whose build fails, is reported as
# such and counts as not killed: the list has gone stale.
#
#   bash scripts/mutants.sh            every mutant
#   bash scripts/mutants.sh NAME...    the mutants whose name contains NAME
#
# Not run by CI (it builds the program many times); run it before a change
# to the tests is handed in.  The copy and its build stay in build-mutants/
# (MUTANTS_DIR), so that a later run builds only what changed; the copy is
# the working tree as it is, committed or not.  Needs what the named tests
# need (root and namespaces for the end-to-end ones).  The status is 0 only
# when every mutant was killed.
#
# Targets and tests named fuzz_* are the libFuzzer targets and their
# regression runs over the checked-in corpus: they are built with clang in a
# build directory of their own in the copy (build-fuzz), made when a chosen
# mutant needs it.
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
WORK=${MUTANTS_DIR:-$ROOT/build-mutants}
TREE=$WORK/tree
BUILD=$TREE/build
FUZZ_BUILD=$TREE/build-fuzz
LOGS=$WORK/logs

# The targets the end-to-end scripts start.
E2E="Movelinth movelinth-neigh neighwatch"

# One mutant a line:
#   mutant NAME FILE SED-EXPRESSION "TARGET..." "TEST..."
# TESTS are ctest names (exact); fuzz_* ones run in the fuzz build.
MUTANTS=()
mutant() { MUTANTS+=("$1"$'\x1f'"$2"$'\x1f'"$3"$'\x1f'"$4"$'\x1f'"$5"); }

mutant "the ending deletes nothing" engine/guard.cpp \
  's/^    DeleteStaticGatewayEntries(m_aApplied\[i\]\.szIp/    if (0) DeleteStaticGatewayEntries(m_aApplied[i].szIp/' \
  "$E2E" "e2e_endings e2e_guard"
mutant "a forged row is deleted and not made again" engine/engine.cpp \
  '/^  if (HoldsForeignRow(pTable, dwAddr, octets)) {$/,/^  }$/s/^    AddStaticGatewayEntries(pszIp, pszMac, pnDenied);$/    (void)pszMac;/' \
  "ui_tests" "StartUp.ValidBindingIsAppliedGuardedAndHidden Discovery.GuardPutsTheSavedBindingBackAtTheNextTick"
mutant "8 record subjects instead of 64" engine/guard_record.h \
  's/enum { SLOTS = 64 };/enum { SLOTS = 8 };/' \
  "ui_tests" "Records.CyclingMacsAreBounded"
mutant "a Search moves the notifications to what it found" ui/discovery.cpp \
  's/^  GetDlgItem(IDC_GATEWAY_MAC)->SetWindowText(found.szMac);/&\n  StartNetChangeNotify(this, WM_NETWORK_CHANGED, found.szIp, found.szMac);/' \
  "ui_tests" "NetNotify.RunExactlyWhileTheGuardRunsAndFollowTheSavedBinding"
mutant "the safety net ticks every 15 s" ui/guard_dlg.h \
  's/^#define TIMER_GUARD_PERIOD_MS 1000$/#define TIMER_GUARD_PERIOD_MS 15000/' \
  "ui_tests" "StartUp.ValidBindingIsAppliedGuardedAndHidden NetNotify.RunExactlyWhileTheGuardRunsAndFollowTheSavedBinding"
mutant "the window's texts always in English" ui/guard_dlg.cpp \
  '0,/^  ApplyLanguage(m_nLanguage);/s//  ApplyLanguage(0);/' \
  "ui_x11_tests" "ui_x11_tests"
mutant "a signal ignored at the start is caught all the same" platform/qt/session_end_qt.cpp \
  's/old.sa_handler == SIG_IGN) {/old.sa_handler == SIG_IGN \&\& false) {/' \
  "$E2E" "e2e_endings"
mutant "a missing row recorded as a warning" platform/linux/record_linux.cpp \
  's/^    LOG_WARNING, LOG_NOTICE,  LOG_INFO,/    LOG_WARNING, LOG_WARNING, LOG_INFO, /' \
  "kernel_tests" "RecordKinds.EachKindHasItsLevelAndMessageId"
mutant "the ending's record under another MESSAGE_ID" platform/linux/record_linux.cpp \
  's/"069e6a9603e642e2919074f6e783f49d",  \/\/ ended/"069e6a9603e642e2919074f6e783f49e",  \/\/ ended/' \
  "kernel_tests" "RecordKinds.EachKindHasItsLevelAndMessageId"
mutant "the instance takes a request from any user" platform/qt/show_request_qt.cpp \
  's/^bool MayRequest(uid_t peer) { return peer == 0 || peer == geteuid(); }/bool MayRequest(uid_t) { return true; }/' \
  "Movelinth mock_portal grab_probe" "reach_window"
mutant "a second start takes any user's answer" platform/qt/show_request_qt.cpp \
  's/^         len == sizeof cred \&\& (cred.uid == 0 || cred.uid == geteuid());/         len == sizeof cred;/' \
  "Movelinth mock_portal grab_probe" "reach_window"
# shellcheck disable=SC2016  # cmake's variables, not the shell's
mutant "an install leaves an earlier capability in place" app/set_capability.cmake \
  's/execute_process(COMMAND "${MOVELINTH_SETCAP}" -r "${file}"/execute_process(COMMAND true/' \
  "$E2E" "install_capability"
mutant "the kernel's filter lets every change through" platform/linux/netlink/netwatch.cpp \
  's/^      BPF_STMT(BPF_RET | BPF_K, 0),/      BPF_STMT(BPF_RET | BPF_K, kAccept),/' \
  "kernel_tests" "GatewayLan.NotificationSocketHoldsNoChangeOfAnotherAddress"
mutant "the installed helper open to everyone" app/set_capability.cmake \
  's/GROUP_READ GROUP_EXECUTE)/GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)/' \
  "$E2E" "install_capability"
mutant "a hotkey registers without X11" platform/qt/afxwin_qt.cpp \
  's/^  return qtk::RegisterHotKey(this, id, fsModifiers, vk);/  return qtk::RegisterHotKey(this, id, fsModifiers, vk) || true;/' \
  "toolkit_tests" "Hotkeys.WithoutX11RegistrationFailsAndACombinationIsHeldOnce"
mutant "the records' queue holds 8" platform/linux/record_linux.cpp \
  's/^const size_t kQueueMax = 64;/const size_t kQueueMax = 8;/' \
  "kernel_tests" "RecordQueue.ALaggingLogKeepsTheFirst64AndDropsTheRest"
mutant "a full records' queue drops its oldest" platform/linux/record_linux.cpp \
  's/^  if (g_queue.size() >= kQueueMax) return;/  if (g_queue.size() >= kQueueMax) g_queue.pop_front();/' \
  "kernel_tests" "RecordQueue.ALaggingLogKeepsTheFirst64AndDropsTheRest"
mutant "a normal user's failed entry is not told" ui/guard_dlg.cpp \
  's/^    if (m_szExePath\[0\] == .\\0. || IsAutostartPlaceSafe(m_szExePath)) {/    if (m_szExePath[0] == 0) {/' \
  "ui_tests" "StartUp/AutostartRenewal.DependsOnWhereTheCopyLies/protected_a_normal_user_s_start"
mutant "the helper opens what its environment names" helper/neigh_helper.cpp \
  's/^#include <cstring>$/#include <cstdlib>\n&/;s/^  CloseEverythingButTheSocket();$/&\n  if (const char* home = std::getenv("HOME")) close(open(home, O_RDONLY));/' \
  "kernel_tests movelinth-neigh" "GatewayLan.HelperIgnoresItsEnvironmentAndArguments"
mutant "the helper refuses a start with arguments" helper/neigh_helper.cpp \
  's/^int main() {$/int main(int argc, char**) {\n  if (argc > 1) return 2;/' \
  "kernel_tests movelinth-neigh" "GatewayLan.HelperIgnoresItsEnvironmentAndArguments"

# The conversion beneath the rule changed where the engine and any oracle
# that calls it would both follow: only the strict dotted quad is read.
# shellcheck disable=SC2016  # sed's last line, not a variable
mutant "the address conversion reads only four decimal parts" engine/engine.cpp \
  '$a extern "C" in_addr_t inet_addr(const char* p) noexcept { in_addr a; return inet_pton(AF_INET, p, \&a) == 1 ? a.s_addr : INADDR_NONE; }' \
  "fuzz_text_rules" "fuzz_text_rules"

# --- the run ------------------------------------------------------------------

selected() {
  local name=$1 want
  (($# == 1)) && return 0
  shift
  for want in "$@"; do [[ $name == *"$want"* ]] && return 0; done
  return 1
}

# The working tree (tracked and new files, not the ignored ones) into the
# copy; only files whose content differs are written, so that the copy's
# build sees only what changed since the last run.
sync_tree() {
  local f
  mkdir -p "$TREE"
  while IFS= read -r -d '' f; do
    [[ -f $f ]] || continue
    if ! cmp -s "$f" "$TREE/$f"; then
      mkdir -p "$TREE/$(dirname "$f")"
      cp "$f" "$TREE/$f"
    fi
  done < <(git ls-files -z -co --exclude-standard)
}

# The build directory that holds a target or test.
build_of() {
  if [[ $1 == fuzz_* ]]; then echo "$FUZZ_BUILD"; else echo "$BUILD"; fi
}

# build_targets TARGET...: each in its build directory; the output to stdout.
build_targets() {
  local t
  local -a plain=() fuzz=()
  for t in "$@"; do
    if [[ $t == fuzz_* ]]; then fuzz+=("$t"); else plain+=("$t"); fi
  done
  if ((${#plain[@]} > 0)); then ninja -C "$BUILD" "${plain[@]}" || return 1; fi
  if ((${#fuzz[@]} > 0)); then ninja -C "$FUZZ_BUILD" "${fuzz[@]}" || return 1; fi
}

# Puts FILE back as it was; newer than what the mutant built, so that the
# next build compiles it again.
restore() {
  mv "$TREE/$1.unmutated" "$TREE/$1"
  touch "$TREE/$1"
}

# run_mutant NAME FILE EXPR TARGETS TESTS: prints the verdict; status 0 when
# killed.
run_mutant() {
  local name=$1 file=$2 expr=$3 targets=$4 tests=$5 log t rc=0
  local -a want red=() alive=()
  log="$LOGS/$(tr -c 'a-zA-Z0-9\n' '-' <<<"$name").log"
  read -r -a want <<<"$tests"
  cp "$TREE/$file" "$TREE/$file.unmutated"
  sed -i -e "$expr" "$TREE/$file"
  if cmp -s "$TREE/$file" "$TREE/$file.unmutated"; then
    restore "$file"
    echo "NOT APPLIED  $name ($file: the expression changes nothing)"
    return 1
  fi
  {
    echo "=== $name: $file"
    diff -u "$TREE/$file.unmutated" "$TREE/$file" || true
  } >"$log"
  # shellcheck disable=SC2086  # one target a word
  if ! build_targets $targets >>"$log" 2>&1; then
    restore "$file"
    echo "NO BUILD     $name (see $log)"
    return 1
  fi
  for t in "${want[@]}"; do
    # ctest's status: 0 for passed or skipped, else failed (or not found).
    rc=0
    (cd "$(build_of "$t")" && ctest -R "^${t//./\\.}\$" --no-tests=error \
      --output-on-failure --timeout 900) >"$log.test" 2>&1 || rc=$?
    cat "$log.test" >>"$log"
    if grep -q "No tests were found" "$log.test"; then
      alive+=("$t(not found)")
    elif ((rc != 0)); then
      red+=("$t")
    else
      alive+=("$t")
    fi
    rm -f "$log.test"
  done
  restore "$file"
  if ((${#alive[@]} == 0)); then
    echo "KILLED       $name: red ${red[*]}"
    return 0
  fi
  echo "SURVIVED     $name: still green ${alive[*]}"
  return 1
}

mkdir -p "$LOGS"
sync_tree
if [[ ! -f $BUILD/build.ninja ]]; then
  cmake -S "$TREE" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMOVELINTH_WERROR=ON -DMOVELINTH_BENCH=OFF >"$LOGS/cmake.log"
fi

# The selected mutants, and the targets and tests they name.
chosen=() all_targets="" all_tests=""
for m in "${MUTANTS[@]}"; do
  IFS=$'\x1f' read -r name file expr targets tests <<<"$m"
  selected "$name" "$@" || continue
  chosen+=("$m")
  all_targets+=" $targets"
  all_tests+=" $tests"
done
((${#chosen[@]} > 0)) || { echo "mutants.sh: no mutant matches $*"; exit 2; }
if [[ " $all_targets " == *" fuzz_"* && ! -f $FUZZ_BUILD/build.ninja ]]; then
  CC=clang CXX=clang++ cmake -S "$TREE" -B "$FUZZ_BUILD" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOVELINTH_WERROR=ON -DMOVELINTH_FUZZ=ON \
    -DMOVELINTH_TESTS=OFF -DMOVELINTH_BENCH=OFF >"$LOGS/cmake-fuzz.log"
fi

# Without a mutant every named test must pass: a test that fails anyway
# would "kill" every mutant.
# shellcheck disable=SC2046  # one target a word
build_targets $(tr ' ' '\n' <<<"$all_targets" | sort -u) >"$LOGS/baseline.log" 2>&1 ||
  { echo "mutants.sh: the unmutated copy does not build (see $LOGS/baseline.log)"; exit 1; }
baseline_red=()
for t in $(tr ' ' '\n' <<<"$all_tests" | sort -u); do
  (cd "$(build_of "$t")" && ctest -R "^${t//./\\.}\$" --no-tests=error --timeout 900) \
    >>"$LOGS/baseline.log" 2>&1 || baseline_red+=("$t")
done
if ((${#baseline_red[@]} > 0)); then
  echo "mutants.sh: red without any mutant: ${baseline_red[*]} (see $LOGS/baseline.log)"
  exit 1
fi
echo "baseline: every named test passes unmutated"

killed=0 total=0
for m in "${chosen[@]}"; do
  IFS=$'\x1f' read -r name file expr targets tests <<<"$m"
  total=$((total + 1))
  if run_mutant "$name" "$file" "$expr" "$targets" "$tests"; then
    killed=$((killed + 1))
  fi
done
echo "mutants.sh: $killed of $total killed (logs in $LOGS)"
((killed == total))
