#!/usr/bin/env bash
# check-exports.sh LIBRARY MAP [INCLUDE_DIR]: the symbols the shared LIBRARY exports are exactly
# the names that the version script MAP lists (its quoted, demangled names). With INCLUDE_DIR,
# also: every function MAP lists is declared by INCLUDE_DIR/vorq_md_api.h with the signature
# that MAP names (a file that takes the address of each, compiled with $CXX, must refer to
# exactly those symbols). Prints the difference and exits 1 when anything differs.
set -euo pipefail
lib=$1
map=$2
inc=${3:-}
nm=${NM:-nm}
want=$(sed -n 's/^ *"\(.*\)";.*$/\1/p' "$map" | LC_ALL=C sort)
got=$("$nm" -D --defined-only -C "$lib" | sed -E 's/^[0-9a-fA-F]+ [A-Za-z] //' | LC_ALL=C sort)
if [ "$want" != "$got" ]; then
  echo "exported symbols of $lib differ from $map ('<' listed only, '>' exported only):"
  diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") | grep '^[<>]' || true
  exit 1
fi
echo "$lib exports the $(printf '%s\n' "$want" | wc -l) symbols listed in $(basename "$map")"
[ -n "$inc" ] || exit 0

# The functions: every listed name but the run-time type information.
functions=$(printf '%s\n' "$want" | grep -v '^typeinfo ')
work=$(mktemp -d /tmp/vorq_check_exports.XXXXXX)
trap 'rm -rf "$work"' EXIT
{
  echo '#include "vorq_md_api.h"'
  echo 'void (*const vorq_exported[])() = {'
  # The name before the parameter list, without an ABI tag: "QueryAllStatic[abi:cxx11]()" is
  # taken as QueryAllStatic. No listed function is overloaded, so the name alone chooses it.
  printf '%s\n' "$functions" | sed -E 's/\(.*$//; s/\[abi:[^]]*\]//g' |
    sed 's/.*/  reinterpret_cast<void (*)()>(\&&),/'
  echo '};'
} >"$work/declared.cpp"
if ! "${CXX:-c++}" -std=c++11 -c -I"$inc" -o "$work/declared.o" "$work/declared.cpp" \
     2>"$work/compile.log"; then
  cat "$work/compile.log"
  echo "a function that $(basename "$map") lists is not declared by $inc/vorq_md_api.h"
  exit 1
fi
referred=$("$nm" -C -u "$work/declared.o" | sed -E 's/^ *U //' | LC_ALL=C sort)
if [ "$functions" != "$referred" ]; then
  echo "the public header declares these functions otherwise than $(basename "$map") lists them" \
       "('<' listed, '>' declared):"
  diff <(printf '%s\n' "$functions") <(printf '%s\n' "$referred") | grep '^[<>]' || true
  exit 1
fi
echo "$inc/vorq_md_api.h declares the $(printf '%s\n' "$functions" | wc -l) functions as listed"
