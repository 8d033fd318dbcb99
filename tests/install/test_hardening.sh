#!/usr/bin/env bash
# Hardening test: the tool and the shared library carry what Debian's
# hardening flags give a package, as readelf and objdump see it: full RELRO
# (a GNU_RELRO segment and BIND_NOW), a position-independent executable,
# the stack protector (__stack_chk_fail referenced), fortified libc calls
# (some __*_chk function referenced) and, on x86-64, control-flow
# protection (main starts with endbr64).  Stack-clash probes leave no mark
# that can be told from ordinary code, so they are not checked.
#
# usage: test_hardening.sh TOOL SHARED_LIBRARY
set -uo pipefail

tool=$1
lib=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/morvex-hardening.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# shellcheck source=tests/install/checks.sh
. "$(dirname "$0")/checks.sh"

# relro FILE: a read-only-after-relocation segment, bound at start.
relro() {
	readelf -lW "$1" > "$tmp/seg" && readelf -dW "$1" > "$tmp/dyn" || return 1
	grep -q GNU_RELRO "$tmp/seg" || { echo "$1: no GNU_RELRO"; return 1; }
	grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' "$tmp/dyn" ||
	    { echo "$1: not BIND_NOW"; grep FLAGS "$tmp/dyn"; return 1; }
}

pie() {
	readelf -hW "$tool" | grep -E 'Type: +DYN' >/dev/null &&
	    readelf -dW "$tool" | grep -E '\(FLAGS_1\).* PIE' >/dev/null ||
	    { readelf -hW "$tool" | grep Type; return 1; }
}

# references FILE PATTERN: FILE calls an undefined dynamic symbol matching
# PATTERN (readelf reads the ELF files of any target; on ppc64 it adds a
# column "[<localentry>: 8]" before the section, so the name is the field
# after "UND" wherever that falls).
references() {
	readelf --dyn-syms -W "$1" |
	    awk '{ for (i = 1; i < NF; i++) if ($i == "UND") { print $(i + 1); break } }' |
	    sed 's/@.*//' |
	    grep -E "$2" >/dev/null || { echo "$1 references no $2"; return 1; }
}

cet() {
	objdump -d --disassemble=main "$tool" > "$tmp/main.s" || return 1
	grep -A1 '<main>:' "$tmp/main.s" | grep endbr64 >/dev/null ||
	    { grep -A3 '<main>:' "$tmp/main.s"; return 1; }
}

for f in "$tool" "$lib"; do
	check "$(basename "$f"): full RELRO" relro "$f"
	check "$(basename "$f"): stack protector" references "$f" '^__stack_chk_fail$'
	check "$(basename "$f"): fortified libc calls" references "$f" '^__[a-z_]+_chk$'
done
check "morvex: position-independent executable" pie
if readelf -hW "$tool" | grep 'Machine: .*X86-64' >/dev/null; then
	check "morvex: control-flow protection (endbr64)" cet
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
