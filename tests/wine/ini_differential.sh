#!/usr/bin/env bash
# Runs the same INI file calls through the Linux INI service and through
# Wine's kernel32 (an independent implementation of the Windows profile
# functions) on the same files, and compares what the calls give and what
# the file holds afterwards.
#
#   tests/wine/ini_differential.sh <native iniprobe>
#
# The Windows probe is built here from the same source (tests/wine/
# iniprobe.cpp) with MinGW-w64; Wine runs in a fresh prefix of its own under
# a temporary folder, with no display, and everything is removed at the end.
# Exit 77 (skipped) when Wine or MinGW-w64 is missing.
#
# Wine reads a profile into memory and writes it back whole, with CR LF
# line ends, without its empty lines and blanks; Windows changes only what
# it writes and keeps every other line as it is.  So where a file is not
# already in that form ("meaning" cases), the bytes after a write cannot
# agree: there Wine reads both results, its own and the service's, and they
# must give the same values.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
native=${1:?usage: ini_differential.sh <native iniprobe>}
# shellcheck source=tests/wine/wine_common.sh
source "$here/wine_common.sh"

MINGW_CXX=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
command -v "$MINGW_CXX" >/dev/null || MINGW_CXX=x86_64-w64-mingw32-g++
require_tools "$WINE" "$WINESERVER" "$MINGW_CXX" iconv

work=$(mktemp -d /tmp/mvl-ini-wine-XXXXXX) || exit 2
wine_init "$work"
server_started=
cleanup() {
  [[ -n $server_started ]] && stop_wineserver
  wait 2>/dev/null
  rm -rf "$work"
}
at_exit cleanup

unset DISPLAY WAYLAND_DISPLAY
# Wine runs in a locale whose ANSI code page is UTF-8 (Wine takes UTF-8 for
# the locales that have none), as the program's 8-bit texts are UTF-8.
wine_env=(env LC_ALL=hi_IN.UTF-8)

# The profile calls of the Windows program take UTF-8 and go through the
# wide calls (platform/win/system_win.cpp), as the program makes them.
"$MINGW_CXX" -std=c++17 -O1 -static -I"$root" -o "$work/iniprobe.exe" \
  "$here/iniprobe.cpp" "$root/platform/win/system_win.cpp" \
  "$root/platform/win/text_win.cpp" -ladvapi32 -lshlwapi \
  2>"$work/mingw.log" || {
  cat "$work/mingw.log" >&2
  die "MinGW build of the probe failed"
}
mkdir -p "$WINEPREFIX"
"$WINESERVER" -p >/dev/null 2>&1 || die "wineserver failed"
server_started=1
"${wine_env[@]}" "$WINE" wineboot -i >"$work/wineboot.log" 2>&1 || die "wineboot failed"

# The calls of every case: what the program reads, its writes (Save, OK, and
# a new key and a new section besides), and the reads again.
reads=(get Data IP dflt 16 get Data MAC dflt 18 int Data Language 43981
  get Settings ProbeHost dflt 16 get Data Name dflt 32 get Data NewKey dflt 8
  get NewSection K dflt 8)
writes=(set Data IP 10.0.0.1 set Data MAC 02-6c-3a-ab-cd-ef
  set Data Language 0 set Data NewKey v set NewSection K v)

run_native() { "$native" "$@"; }
run_wine() {
  local file=$1
  shift
  "${wine_env[@]}" "$WINE" "$work/iniprobe.exe" "Z:$file" "$@" | tr -d '\r'
}

# make_file PATH TEXT: TEXT is printf text; "u16:" before it makes it UTF-16
# LE with its byte order mark; "none" makes no file.
# shellcheck disable=SC2059 # the text is the format: its escapes are bytes
make_file() {
  local path=$1 text=$2
  rm -f "$path"
  case $text in
    none) ;;
    u16:*)
      {
        printf '\xff\xfe'
        printf "${text#u16:}" | iconv -f UTF-8 -t UTF-16LE
      } >"$path"
      ;;
    *) printf "$text" >"$path" ;;
  esac
}

cases=0

# ini_case NAME MODE TEXT [extra calls...]
#   MODE bytes:   same results, same file bytes after the writes
#   MODE meaning: same results; Wine reads the same values from both files
ini_case() {
  local name=$1 mode=$2 text=$3 failed_before=$failures
  shift 3
  local calls=("${reads[@]}" "${writes[@]}" "${reads[@]}" "$@")
  cases=$((cases + 1))
  local d=$work/case$cases
  mkdir -p "$d"
  make_file "$d/ours.ini" "$text"
  make_file "$d/wine.ini" "$text"
  run_native "$d/ours.ini" "${calls[@]}" >"$d/ours.out" 2>&1
  run_wine "$d/wine.ini" "${calls[@]}" >"$d/wine.out" 2>&1
  if ! diff -u "$d/wine.out" "$d/ours.out" >"$d/diff"; then
    fail "$name: results differ (- Wine, + Linux service)"
    cat "$d/diff"
  fi
  if [[ $mode == bytes ]]; then
    if ! cmp -s "$d/wine.ini" "$d/ours.ini"; then
      fail "$name: file bytes differ after the writes"
      echo "  Wine:"
      od -An -c "$d/wine.ini" | indent '   '
      echo "  Linux service:"
      od -An -c "$d/ours.ini" | indent '   '
    fi
  else
    run_wine "$d/wine.ini" "${reads[@]}" >"$d/wine.reread" 2>&1
    run_wine "$d/ours.ini" "${reads[@]}" >"$d/ours.reread" 2>&1
    if ! diff -u "$d/wine.reread" "$d/ours.reread" >"$d/diff"; then
      fail "$name: Wine reads other values from the service's file"
      cat "$d/diff"
    fi
  fi
  ((failures > failed_before)) || ok "$name: $mode"
}

stored='[Data]%sIP=192.168.0.1%sMAC=02-6C-3A-00-1B-2F%sLanguage=1%s'
stored+='[Settings]%sProbeHost=127.0.0.9%s'
# with_ends EOL: the stored settings with that line end.
with_ends() {
  local e=$1
  # shellcheck disable=SC2059 # a format kept in a variable
  printf "$stored" "$e" "$e" "$e" "$e" "$e" "$e"
}

ini_case "no file" bytes none
ini_case "empty file" bytes ''
ini_case "CR LF" bytes "$(with_ends '\r\n')"
ini_case "CR LF, last line unterminated" bytes '[Data]\r\nIP=192.168.0.1'
ini_case "CR" meaning "$(with_ends '\r')"
ini_case "CR CR LF" meaning "$(with_ends '\r\r\n')"
ini_case "LF" meaning "$(with_ends '\n')"
ini_case "mixed line ends" meaning \
  '[Other]\rIP=9\n[Data]\n\rMAC=m\r\nIP=1.2.3.4\rLanguage=5\n\r\n'
ini_case "CR, section at the end unterminated" meaning '[Settings]\rProbeHost=127.0.0.9\r[Data]'
ini_case "UTF-16 CR LF" bytes "u16:$(with_ends '\r\n')"
ini_case "UTF-16 byte order mark only" bytes 'u16:'
ini_case "UTF-16 CR" meaning "u16:$(with_ends '\r')"
ini_case "UTF-16 CR CR LF" meaning "u16:$(with_ends '\r\r\n')"
ini_case "UTF-16 Chinese and beyond 16 bits" bytes \
  'u16:[Data]\r\nName=网关 \xf0\x9d\x84\x9e\r\nIP=1\r\n' \
  get Data Name dflt 32
ini_case "UTF-16 Chinese written" bytes 'u16:[Data]\r\nIP=1\r\n' \
  set Data Name '\xe4\xb8\xad\xe6\x96\x87' get Data Name dflt 32 \
  set '\xe8\xae\xbe\xe7\xbd\xae' Key '\xe5\x80\xbc' \
  get '\xe8\xae\xbe\xe7\xbd\xae' Key dflt 8
# Half a surrogate pair (no character) in a value: U+FFFD, as the
# conversion to UTF-8 gives it.
ini_case "UTF-16 half a surrogate pair" bytes \
  '\xff\xfe[\x00D\x00a\x00t\x00a\x00]\x00\r\x00\n\x00N\x00a\x00m\x00e\x00=\x00a\x00\x00\xd8b\x00\r\x00\n\x00'
# Cuts on a character boundary.  (Inside a character Wine's text keeps
# bytes of the caller's buffer that it never wrote; the service cuts before
# that character, see config_file_test.)
ini_case "UTF-16 cut" bytes 'u16:[Data]\r\nName=1.2网关\r\n' \
  get Data Name dflt 7 get Data Name dflt 4

summary
