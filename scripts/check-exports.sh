#!/usr/bin/env bash
# check-exports.sh LIBRARY MAP: the symbols the shared LIBRARY exports are exactly the names
# that the version script MAP lists (its quoted, demangled names). Prints the difference and
# exits 1 when they differ.
set -euo pipefail
lib=$1
map=$2
nm=${NM:-nm}
want=$(sed -n 's/^ *"\(.*\)";.*$/\1/p' "$map" | LC_ALL=C sort)
got=$("$nm" -D --defined-only -C "$lib" | sed -E 's/^[0-9a-fA-F]+ [A-Za-z] //' | LC_ALL=C sort)
if [ "$want" != "$got" ]; then
  echo "exported symbols of $lib differ from $map ('<' listed only, '>' exported only):"
  diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") | grep '^[<>]' || true
  exit 1
fi
echo "$lib exports the $(printf '%s\n' "$want" | wc -l) symbols listed in $(basename "$map")"
