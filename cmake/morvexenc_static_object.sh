#!/usr/bin/env bash
# usage: morvexenc_static_object.sh LD OBJCOPY NM MAP OUT OBJECT...
#
# Links the library's objects into one relocatable object OUT whose only
# global definitions are the public operations, the names that the global
# section of the version script MAP lists (and the weak definitions of
# inline and template code, which must stay global so that the final link
# can merge them with the program's own copies).  The static library is
# built from OUT, so a program linking it sees no internal name, and both
# libraries export the same list.
set -euo pipefail

ld=$1 objcopy=$2 nm=$3 map=$4 out=$5
shift 5
tmp=$out.partial
keep=$out.keep
trap 'rm -f "$tmp" "$keep"' EXIT

# "name;" lines between "global:" and "local:", as objcopy patterns.
sed -n '/global:/,/local:/{s/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_*]*\);.*/\1/p}' \
    "$map" > "$keep"
[ -s "$keep" ] || { echo "$0: no public names in $map" >&2; exit 1; }
"$ld" -r -o "$tmp" "$@"
"$nm" -g --defined-only "$tmp" | awk '$2 ~ /^[WwVvu]$/ { print $3 }' >> "$keep"
"$objcopy" --wildcard --keep-global-symbols="$keep" "$tmp" "$out"
