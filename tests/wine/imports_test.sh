#!/usr/bin/env bash
# The Windows programs import only Known DLLs: the libraries that Windows
# maps from its own folder whatever the search order (Windows 7 to 11 alike).
# Any other library, imported, would be looked for beside the executable
# first, where a user may have put one of that name (a Downloads folder).
#
#   tests/wine/imports_test.sh [EXE...]   (default: Movelinth.exe and the
#                                         service MovelinthService.exe of
#                                         build-win32 and build-win64)
#
# The service imports no library of windows, the shell or COM.  Also checks
# that nothing the program imports from kernel32 is missing on
# Windows 7 without its updates (SetDefaultDllDirectories is looked up at
# run time there).
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=scripts/lib/check.sh
source "$root/scripts/lib/check.sh"
if (($# == 0)); then
  set -- "$root/build-win32/Movelinth.exe" "$root/build-win64/Movelinth.exe" \
    "$root/build-win32/MovelinthService.exe" "$root/build-win64/MovelinthService.exe"
fi

# Known DLLs of every Windows from 7 to 11, lower case.
known=" advapi32.dll clbcatq.dll comdlg32.dll difxapi.dll gdi32.dll
  imagehlp.dll imm32.dll kernel32.dll msctf.dll msvcrt.dll normaliz.dll
  nsi.dll ole32.dll oleaut32.dll psapi.dll rpcrt4.dll sechost.dll setupapi.dll
  shell32.dll shlwapi.dll user32.dll wldap32.dll ws2_32.dll "
# One blank between names, also where the list breaks a line, so that every
# name matches as " name ".
known=" $(tr -s '[:space:]' ' ' <<<"$known") "
# Functions that unpatched Windows 7 lacks.
not_on_win7="SetDefaultDllDirectories AddDllDirectory RemoveDllDirectory"

for exe in "$@"; do
  [[ -f $exe ]] || { echo "imports_test: $exe missing (scripts/build-windows.sh)"; exit 2; }
  dump=$(objdump -p "$exe") || { fail "objdump -p $exe"; continue; }
  dlls=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$dump" | sort -u)
  [[ -n $dlls ]] || { fail "$exe: no imports found"; continue; }
  bad=""
  for d in $dlls; do
    [[ $known == *" $d "* ]] || bad+=" $d"
  done
  if [[ -n $bad ]]; then
    fail "$exe imports libraries that are not Known DLLs:$bad"
  else
    ok "$exe imports only Known DLLs: $(tr '\n' ' ' <<<"$dlls")"
  fi
  # The service has no windows and no COM: a library of the window
  # toolkit, the shell or COM in its imports means it links what it must
  # not (and loads it into a process of LocalSystem at every boot).
  if [[ $(basename "$exe") == MovelinthService.exe ]]; then
    windowed=""
    for d in $dlls; do
      case $d in user32.dll | gdi32.dll | shell32.dll | ole32.dll | oleaut32.dll) windowed+=" $d" ;; esac
    done
    [[ -z $windowed ]] || fail "$exe imports window, shell or COM libraries:$windowed"
  fi
  for f in $not_on_win7; do
    if grep -qw "$f" <<<"$(awk '/DLL Name:/ {d=$3} d && NF>=2 {print $NF}' <<<"$dump")"; then
      fail "$exe imports $f, which Windows 7 may lack"
    fi
  done
done
summary
