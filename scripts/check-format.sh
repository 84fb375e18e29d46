#!/usr/bin/env bash
# Fails when a C++ source of the project is not formatted by .clang-format,
# or when shellcheck finds anything to say about a shell script of the
# project (the scripts with what they source, as .shellcheckrc asks).
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
bad=0
for f in "${files[@]}"; do
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f"
    bad=1
  fi
done
if ((bad)); then
  echo "run: clang-format -i <file>"
  exit 1
fi
echo "clang-format: ${#files[@]} files clean"

mapfile -t scripts < <(git ls-files '*.sh' .ci/run)
if ! printf '%s\0' "${scripts[@]}" | xargs -0 -n 4 -P "$(nproc)" shellcheck; then
  echo "shellcheck: fix what it names; a directive only where it is wrong, with the reason"
  exit 1
fi
echo "shellcheck: ${#scripts[@]} scripts clean"
