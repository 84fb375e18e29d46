#!/usr/bin/env bash
# The system service's unit: systemd finds nothing wrong with it, and its
# hardening keeps the exposure systemd rates at 2.0 or below ("OK").
#   service_unit_test.sh UNIT_TEMPLATE MOVELINTHD
set -euo pipefail
template=$1 service=$2
# shellcheck source=scripts/lib/check.sh
source "$(dirname "$0")/../../scripts/lib/check.sh"
require_tools systemd-analyze
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unit="$work/movelinth.service"
sed "s#@MOVELINTHD@#$service#" "$template" >"$unit"

systemd-analyze verify "$unit"
report=$(systemd-analyze security --offline=true "$unit")
exposure=$(sed -n 's/.*Overall exposure level for movelinth.service: \([0-9.]*\).*/\1/p' <<<"$report")
echo "exposure: $exposure"
if [[ -z $exposure ]] || ! awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }'; then
  grep '✗' <<<"$report" || true
  abort "exposure ${exposure:-unknown} is above 2.0"
fi
ok "the unit verifies and rates $exposure"
summary
