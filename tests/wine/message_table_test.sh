#!/usr/bin/env bash
# The event log's message table inside a Windows build of the program:
#
#   tests/wine/message_table_test.sh <Movelinth.exe>...
#
# For each executable (the 32-bit PE32 and the 64-bit PE32+ build) checks,
# from the PE resource directory as objdump prints it and the resource's own
# bytes, that:
#   - there is one message table (resource type 11) in exactly two
#     languages, English (0x409) and Chinese Simplified (0x804),
#   - each language's table holds the event IDs 1001 to 1006 as one block,
#     in UTF-16, with the English and the Chinese word for the gateway.
set -uo pipefail
# shellcheck source=scripts/lib/check.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/check.sh"

# 16-bit and 32-bit little-endian numbers of a file at an offset.
u16() { od -An -t u2 -j "$2" -N 2 --endian=little "$1" | tr -d ' '; }
u32() { od -An -t u4 -j "$2" -N 4 --endian=little "$1" | tr -d ' '; }

for exe in "$@"; do
  failed_before=$failures
  case "$(od -An -c -j 0 -N 2 "$exe" | tr -d ' ')" in
    MZ) ;;
    *) fail "$exe: not a PE file"; continue ;;
  esac
  objdump=x86_64-w64-mingw32-objdump
  dump=$("$objdump" -p "$exe") || { fail "$exe: objdump cannot read it"; continue; }
  image_base=$((0x$(awk '$1 == "ImageBase" { print $2 }' <<<"$dump")))
  read -r rsrc_vma rsrc_off < <("$objdump" -h "$exe" |
    awk '$2 == ".rsrc" { print "0x" $4, "0x" $6 }')
  # The resource tree: type entries sit two columns in, names four, languages
  # six; each language entry's leaf gives the data's RVA and size.
  leaves=$(awk '
    /^The .rsrc Resource Directory section:/ { on = 1; next }
    !on { next }
    /^[0-9a-f]+ +Entry: ID:/ {
      match($0, /^[0-9a-f]+ +/); depth = RLENGTH
      id = $4; sub(/,$/, "", id)
      if (depth <= 6) type = id
      else if (depth >= 10) lang = id
      next }
    /Leaf: Addr:/ && type == "0x00000b" {
      addr = $4; sub(/,$/, "", addr); size = $6; sub(/,$/, "", size)
      print lang, addr, size }' <<<"$dump")
  langs=$(awk '{ print $1 }' <<<"$leaves" | sort | tr '\n' ' ')
  if [[ $langs != "0x000409 0x000804 " ]]; then
    fail "$exe: message table languages are '${langs:-none}', expected 0x000409 0x000804"
    continue
  fi
  while read -r lang addr size; do
    off=$((rsrc_off + addr - (rsrc_vma - image_base)))
    blocks=$(u32 "$exe" "$off")
    low=$(u32 "$exe" $((off + 4)))
    high=$(u32 "$exe" $((off + 8)))
    if [[ $blocks != 1 || $low != 1001 || $high != 1006 ]]; then
      fail "$exe: $lang: $blocks block(s) of IDs $low-$high, expected one of 1001-1006"
      continue
    fi
    # The first entry (event 1001): its length, flags (1: UTF-16), text.
    entry=$((off + $(u32 "$exe" $((off + 12)))))
    flags=$(u16 "$exe" $((entry + 2)))
    [[ $flags == 1 ]] || fail "$exe: $lang: event 1001 is not UTF-16 (flags $flags)"
    text=$(dd if="$exe" bs=1 skip=$((entry + 4)) count=$((size)) 2>/dev/null |
      iconv -f UTF-16LE -t UTF-8 2>/dev/null | tr -d '\0')
    case "$lang" in
      0x000409) want="A forged gateway entry was replaced" ;;
      0x000804) want="已替换伪造的网关条目" ;;
    esac
    [[ $text == *"$want"* ]] || fail "$exe: $lang: event 1001 does not read '$want'"
  done <<<"$leaves"
  ((failures > failed_before)) ||
    ok "$exe: message table in English and Chinese Simplified, events 1001-1006"
done
summary
