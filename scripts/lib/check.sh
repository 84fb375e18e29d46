# shellcheck shell=bash
# Pass, fail, skip and the closing line of a test script.  Source it from
# bash, then:
#
#   ok WHAT                  reports a passed check:  "ok   - WHAT"
#   fail WHAT                reports a failed one:    "FAIL - WHAT"
#   check WHAT COMMAND...    runs COMMAND and reports it by its status;
#                            a failed check does not end a script that
#                            runs with set -e (its own status is 0)
#   result STATUS WHAT       reports a step already run by its status
#   need WHAT COMMAND...     a check whose failure makes the rest
#                            meaningless: once any check has failed, the
#                            script ends (see abort)
#   abort WHAT               reports WHAT as failed and ends the script:
#                            the script's own `explain` function, when it
#                            has one, prints what tells why, then the
#                            closing line, and the status is 1
#   summary                  the closing line "N passed, N failed"; its
#                            status is 0 only when nothing failed
#   skip WHY                 "SKIP: WHY" and the status 77 that marks a
#                            test as skipped
#   require_tools TOOL...    skips unless every tool is there
#   require_root_namespaces  skips unless root may make namespaces
#   row_fields ROW VAR...    a row of a table of cases, "a | b | c", into
#                            the variables, the blanks around each field
#                            trimmed
#   indent [PREFIX]          copies its input with PREFIX (four blanks)
#                            before each line
#   show_logs DIR            every log (*.log) in DIR that is not empty,
#                            each under its name
#
# passes and failures count the checks.

passes=${passes:-0}
failures=${failures:-0}

ok() {
  echo "ok   - $*"
  passes=$((passes + 1))
}

fail() {
  echo "FAIL - $*"
  failures=$((failures + 1))
}

check() {
  local what="$1"
  shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}

result() {
  if (($1 == 0)); then ok "$2"; else fail "$2"; fi
}

need() {
  check "$@"
  ((failures == 0)) || abort_run
}

abort() {
  fail "$*"
  abort_run
}

# Ends a run that cannot go on: what tells why, and the closing line.
abort_run() {
  if declare -F explain >/dev/null; then explain || true; fi
  summary || true
  exit 1
}

summary() {
  echo "$passes passed, $failures failed"
  ((failures == 0))
}

skip() {
  echo "SKIP: $*"
  exit 77
}

require_tools() {
  local t
  for t in "$@"; do
    command -v "$t" >/dev/null || skip "$t is missing (run scripts/setup.sh)"
  done
}

require_root_namespaces() {
  if [[ $EUID -ne 0 ]] || ! unshare -m -n true 2>/dev/null; then
    skip "needs root and namespaces"
  fi
}

row_fields() {
  local _row="$1" _var _f _i=0
  local -a _fields
  shift
  IFS='|' read -r -a _fields <<<"$_row"
  for _var in "$@"; do
    _f="${_fields[_i]:-}"
    _f="${_f#"${_f%%[![:blank:]]*}"}"
    _f="${_f%"${_f##*[![:blank:]]}"}"
    printf -v "$_var" '%s' "$_f"
    _i=$((_i + 1))
  done
}

indent() {
  awk -v p="${1-    }" '{ print p $0 }'
}

show_logs() {
  local f
  for f in "$1"/*.log; do
    [[ -s $f ]] || continue
    echo "--- $(basename "$f")"
    cat "$f"
  done
}
