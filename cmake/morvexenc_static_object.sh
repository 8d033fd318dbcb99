#!/usr/bin/env bash
# usage: morvexenc_static_object.sh LD OBJCOPY NM OUT OBJECT...
#
# Links the library's objects into one relocatable object OUT whose only
# global definitions are the public operations (and the weak definitions of
# inline and template code, which must stay global so that the final link
# can merge them with the program's own copies).  The static library is
# built from OUT, so a program linking it sees no internal name.
set -euo pipefail

ld=$1 objcopy=$2 nm=$3 out=$4
shift 4
tmp=$out.partial
keep=$out.keep
trap 'rm -f "$tmp" "$keep"' EXIT

"$ld" -r -o "$tmp" "$@"
{
	# The public operations: C++ names with the length prefix of each.
	for name in morvexenc_buf morvexenc_file morvexdec_buf morvexdec_file \
	    morvexdec_file_prep morvexdec_file_copy \
	    morvexdec_file_cookie_free morvexdec_file_printparams \
	    morvexenc_file_prep morvexenc_file_copy \
	    morvexenc_file_cookie_free; do
		echo "_Z${#name}${name}*"
	done
	"$nm" -g --defined-only "$tmp" | awk '$2 ~ /^[WwVvu]$/ { print $3 }'
} > "$keep"
"$objcopy" --wildcard --keep-global-symbols="$keep" "$tmp" "$out"
