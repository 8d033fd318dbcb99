#!/usr/bin/env bash
# Interoperability of builds for different processors: each build encrypts
# the same file, and every other build decrypts that container back to the
# same bytes.  A cross build's programs run through the emulator or the
# dynamic loader its toolchain file names.
#
# usage: interop.sh BUILD_DIR BUILD_DIR...   (the first is usually native)
set -uo pipefail

tmp=$(mktemp -d "${TMPDIR:-/tmp}/morvex-interop.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

passed=0
failed=0

# shellcheck source=tests/cross/common.sh
. "$(dirname "$0")/common.sh"

# Two chunks of the body and a partial third, so that the chunk boundaries
# and the held-back trailer are crossed.
head -c 150000 /dev/urandom >"$tmp/plain"
export MORVEX_INTEROP_PW="interop passphrase"
cost=(--logN 12 -r 2 -p 2)

n=0
for dir in "$@"; do
	n=$((n + 1))
	if run_morvex "$dir" enc "${cost[@]}" --passphrase env:MORVEX_INTEROP_PW \
	    "$tmp/plain" "$tmp/c$n" 2>"$tmp/err"; then
		:
	else
		echo "FAIL - encrypt with $(arch_of "$dir")"
		sed 's/^/    /' "$tmp/err"
		failed=$((failed + 1))
	fi
done

n=0
for src in "$@"; do
	n=$((n + 1))
	[ -f "$tmp/c$n" ] || continue
	for dst in "$@"; do
		[ "$src" = "$dst" ] && continue
		name="$(arch_of "$src") container decrypted by $(arch_of "$dst")"
		rm -f "$tmp/out"
		if run_morvex "$dst" dec --passphrase env:MORVEX_INTEROP_PW \
		    "$tmp/c$n" "$tmp/out" 2>"$tmp/err" &&
		    cmp -s "$tmp/plain" "$tmp/out"; then
			echo "ok - $name"
			passed=$((passed + 1))
		else
			echo "FAIL - $name"
			sed 's/^/    /' "$tmp/err"
			failed=$((failed + 1))
		fi
	done
done

echo "interop: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
