#!/usr/bin/env bash
# Fails when a file includes one of our headers from a folder listed after its own in morvik_dirs
# (CMakeLists.txt): dependencies point one way. tests/ and bench/ may include anything.
set -euo pipefail
cd "$(dirname "$0")/.."

read -r -a dirs <<<"$(sed -n 's/^set(morvik_dirs \(.*\))$/\1/p' CMakeLists.txt)"
if [ ${#dirs[@]} -eq 0 ]; then
  echo "check-includes: no morvik_dirs list in CMakeLists.txt" >&2
  exit 2
fi

declare -A rank
for i in "${!dirs[@]}"; do
  rank[${dirs[$i]}]=$i
done

status=0
for dir in "${dirs[@]}"; do
  case $dir in tests | bench) continue ;; esac
  [ -d "$dir" ] || continue
  # Each line: file:line:#include "top/rest"
  while IFS= read -r hit; do
    included=$(sed -n 's/.*#[[:space:]]*include[[:space:]]*"\([^"/]*\)\/.*/\1/p' <<<"$hit")
    [ -n "$included" ] && [ -n "${rank[$included]+x}" ] || continue
    if [ "${rank[$included]}" -gt "${rank[$dir]}" ]; then
      echo "$hit: $dir/ may not include from $included/, which comes after it" >&2
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' "$dir" \
             --include='*.h' --include='*.hpp' --include='*.c' --include='*.cpp' --include='*.inl' || true)
done

[ $status -eq 0 ] && echo "check-includes: every include points to a folder listed earlier"
exit $status
