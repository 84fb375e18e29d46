# shellcheck shell=bash
# What a test run leaves behind on the machine: files and directories in
# /tmp (and the X and ICE socket folders in it), named network namespaces,
# mounts, and processes.  Source it from bash, then:
#
#   leftovers_begin DIR   takes the snapshot of the machine into DIR and
#                         exports MOVELINTH_TEST_RUN, which every process
#                         started afterwards inherits
#   leftovers_check DIR   lists what is there now and was not at the
#                         snapshot; fails when anything is
#
#   leftovers_private_possible
#                         whether runs can have a /tmp of their own (root,
#                         mount namespaces)
#   leftovers_private_run COMMAND...
#                         runs COMMAND in a mount namespace of its own whose
#                         /tmp is an empty tmpfs, with LEFTOVERS_PRIVATE=1:
#                         what other programs write into the machine's /tmp
#                         meanwhile is never seen, so never blamed
#
# A process counts as left when it carries this run's MOVELINTH_TEST_RUN in
# its environment, or when it is one of the programs the tests start (the
# program, X servers, Wine, window manager, buses, ...), was started after
# the snapshot and belongs to no other run.  Processes that are on their way
# out (a wineserver that was told to end, a child killed a moment ago) are
# given a deadline (LEFTOVERS_GRACE seconds, 30 by default) before anything
# is reported.

# LEFTOVERS_PRIVATE=1: the run has a mount namespace and a /tmp of its own
# on a machine where other programs and test runs go on.  Named network
# namespaces are then told by their mounts alone (the names in /run/netns
# are the machine's), and the programs the tests start by their name only
# when they see this run's /tmp (the names are the other runs' too).
LEFTOVERS_PRIVATE=${LEFTOVERS_PRIVATE:-}
LEFTOVERS_GRACE=${LEFTOVERS_GRACE:-30}

leftovers_private_possible() {
  [[ $EUID -eq 0 ]] && unshare -m --propagation private true 2>/dev/null
}

leftovers_private_run() {
  # shellcheck disable=SC2016  # expanded by the inner shell
  unshare -m --propagation private sh -c '
    mount -t tmpfs -o mode=1777 mvl-private-tmp /tmp || {
      echo "leftovers: no /tmp of its own for the run" >&2
      exit 2
    }
    exec "$@"' sh env LEFTOVERS_PRIVATE=1 "$@"
}

# The programs the tests start, by process name (comm, 15 characters).
LEFTOVERS_NAMES='^(Movelinth|Movelinth\.exe|Xvfb|Xorg|openbox|dbus-daemon|rsyslogd|arpspoof|neighwatch|mock_portal|grab_probe|wineserver|wine|wine64|wine64-preload|wineboot\.exe|winedevice\.exe|services\.exe|explorer\.exe|plugplay\.exe|svchost\.exe|rpcss\.exe|conhost\.exe|mvlprobe\.exe|setup\.exe|Movelinth-setup.*|unins000\.exe|tcpdump|dnsmasq|xdotool)$'

# The entries of /tmp and of the socket folders X and ICE keep in it.
# A /tmp that holds nothing else (a fresh container, a private run) lists
# nothing, which is no failure.
leftovers_tmp() {
  local d
  find /tmp -mindepth 1 -maxdepth 1 ! -path /tmp/.X11-unix \
    ! -path /tmp/.ICE-unix -printf '%p\n' 2>/dev/null || true
  for d in /tmp/.X11-unix /tmp/.ICE-unix /tmp/.XIM-unix /tmp/.font-unix \
    /tmp/.Test-unix /tmp/.wine-*; do
    if [[ -d $d ]]; then
      find "$d" -mindepth 1 -maxdepth 1 -printf '%p\n' 2>/dev/null || true
    fi
  done
  return 0
}

leftovers_netns() {
  [[ -z $LEFTOVERS_PRIVATE ]] || return 0
  ip netns list 2>/dev/null | awk '{ print $1 }'
  return 0
}

# Mount point, type and source: the mount's id changes when a test mounts
# and unmounts the same thing again, which is not a leftover.
# The first `ip netns add` on a machine makes /run/netns a mount of its own
# that stays for good, as the X socket folder does; only what is in them
# counts.
leftovers_mounts() {
  awk '{ for (i = 7; $i != "-"; i++) {}
         if ($5 != "/run/netns") print $5, $(i + 1), $(i + 2) }' \
    /proc/self/mountinfo
}

# "pid start-time name" of every process; the start time (clock ticks
# since boot) tells a PID used again from the old process.
leftovers_procs() {
  local d line name rest f
  for d in /proc/[0-9]*; do
    { read -r line <"$d/stat"; } 2>/dev/null || continue
    name=${line#*(}
    name=${name%)*}
    rest=${line##*) }
    read -ra f <<<"$rest"
    echo "${line%% *} ${f[19]} ${name// /_}"
  done
  return 0
}

# The value of MOVELINTH_TEST_RUN in process $1's environment ("" when none
# or unreadable).
leftovers_run_of() {
  { tr '\0' '\n' <"/proc/$1/environ"; } 2>/dev/null |
    sed -n 's/^MOVELINTH_TEST_RUN=//p' | head -n1
  return 0
}

# Whether process $1 sees the /tmp this run saw at its snapshot: in a
# private run, a program of the machine's or of another run does not.
leftovers_sees_our_tmp() {
  [[ -z $LEFTOVERS_PRIVATE ]] ||
    [[ $(stat -L -c '%d' "/proc/$1/root/tmp" 2>/dev/null) == "$(cat "$2/tmp.dev")" ]]
}

leftovers_begin() {
  local dir=$1
  mkdir -p "$dir"
  stat -c '%d' /tmp >"$dir/tmp.dev"
  leftovers_tmp | sort >"$dir/tmp.before"
  leftovers_netns | sort >"$dir/netns.before"
  leftovers_mounts | sort >"$dir/mounts.before"
  leftovers_procs | sort >"$dir/procs.before"
  MOVELINTH_TEST_RUN="$$-$(date +%s%N)"
  export MOVELINTH_TEST_RUN
}

# Prints what was left, one "kind: what" a line; nothing when clean.
leftovers_list() {
  local dir=$1 pid name run
  leftovers_tmp | sort | comm -13 "$dir/tmp.before" - | sed 's/^/file: /'
  leftovers_netns | sort | comm -13 "$dir/netns.before" - |
    sed 's/^/namespace: /'
  leftovers_mounts | sort | comm -13 "$dir/mounts.before" - |
    sed 's/^/mount: /'
  leftovers_procs | sort | comm -13 "$dir/procs.before" - |
    while read -r pid _ name; do
      [[ $pid == "$$" || $pid == "$BASHPID" ]] && continue
      run=$(leftovers_run_of "$pid")
      if [[ -n $run && $run == "${MOVELINTH_TEST_RUN:-}" ]] ||
        { [[ -z $run && $name =~ $LEFTOVERS_NAMES ]] &&
          leftovers_sees_our_tmp "$pid" "$dir"; }; then
        [[ -e /proc/$pid ]] || continue
        echo "process: $pid $name: $({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | cut -c1-200)"
      fi
    done
  return 0
}

leftovers_check() {
  local dir=$1 found deadline=$((SECONDS + LEFTOVERS_GRACE))
  # The check's own commands must not carry the mark.
  export -n MOVELINTH_TEST_RUN
  # Whatever is still on its way out gets its time.
  while found=$(leftovers_list "$dir") && [[ -n $found ]] &&
    ((SECONDS < deadline)); do
    sleep 1
  done
  if [[ -n $found ]]; then
    echo "Left behind by the tests:"
    printf '%s\n' "$found" | sed 's/^/  /'
    export MOVELINTH_TEST_RUN
    return 1
  fi
  echo "Nothing left behind: /tmp, network namespaces, mounts and processes" \
    "are as they were before the tests."
  export MOVELINTH_TEST_RUN
  return 0
}
