#!/usr/bin/env bash
# Runs the container library's unit tests and end-to-end round trips of the
# morvex binary under valgrind's memcheck: any memory error or leak fails.
# Small explicit cost parameters keep each derivation in milliseconds.
#
#   bash tests/valgrind.sh BUILD-DIR	(a tree with morvex and morvex_tests)
set -euo pipefail

if [ $# -ne 1 ]; then
	echo "usage: bash tests/valgrind.sh BUILD-DIR" >&2
	exit 2
fi
build=$(cd "$1" && pwd)
morvex=$build/morvex
tests=$build/tests/morvex_tests

# Memcheck's verdict gets a status of its own: 1 is what morvex itself
# exits with on a refused container, which some runs here expect.
VG_STATUS=99
vg=(valgrind -q --leak-check=full --show-leak-kinds=definite,indirect,possible
    --errors-for-leak-kinds=definite,indirect,possible
    --error-exitcode=$VG_STATUS)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

failures=0
fail() {
	echo "FAIL: $*" >&2
	failures=$((failures + 1))
}

# expect STATUS CMD...: runs CMD under memcheck and checks its exit status.
expect() {
	local want=$1; shift
	local got=0
	"${vg[@]}" "$@" || got=$?
	if [ "$got" -eq "$VG_STATUS" ]; then
		fail "memcheck found errors: $*"
	elif [ "$got" -ne "$want" ]; then
		fail "exit status $got, not $want: $*"
	fi
	return 0
}

same() {
	cmp -s "$1" "$2" || fail "$2 differs from $1"
}

echo "-- unit tests of the container library"
expect 0 "$tests" --gtest_brief=1 \
    --gtest_filter='Container*:Checkparams*:Pickparams*:ParamsStep*:DisplayParams*:Cpuperf*:Faults*'

export MORVEX_VG_PASS="valgrind round trip"
export MORVEX_VG_WRONG="not the passphrase"
printf '%s\n' "$MORVEX_VG_PASS" > "$tmp/passfile"
env_pass=(--passphrase env:MORVEX_VG_PASS)
cost=(--logN 10 -r 1 -p 1)

# Empty, one byte, one whole chunk, several chunks and a ragged end.
: > "$tmp/p0"
printf 'x' > "$tmp/p1"
head -c 65536 /dev/urandom > "$tmp/p65536"
head -c 200003 /dev/urandom > "$tmp/p200003"

for p in p0 p1 p65536 p200003; do
	in=$tmp/$p
	echo "-- round trips of $p"

	# Through files, verbose on the way in.
	expect 0 "$morvex" enc -v "${cost[@]}" "${env_pass[@]}" "$in" "$in.mvx"
	expect 0 "$morvex" dec "${env_pass[@]}" "$in.mvx" "$in.dec"
	same "$in" "$in.dec"

	# Through pipes, both ways; the passphrase from a file.
	cat "$in" | expect 0 "$morvex" enc "${cost[@]}" \
	    --passphrase "file:$tmp/passfile" - > "$in.pipe.mvx"
	cat "$in.pipe.mvx" | expect 0 "$morvex" dec \
	    --passphrase "file:$tmp/passfile" - > "$in.pipe.dec"
	same "$in" "$in.pipe.dec"
	expect 0 "$morvex" dec "${env_pass[@]}" "$in.pipe.mvx" "$in.cross.dec"
	same "$in" "$in.cross.dec"

	expect 0 "$morvex" info "$in.mvx"
done

echo "-- refused containers"
in=$tmp/p200003
expect 1 "$morvex" dec --passphrase env:MORVEX_VG_WRONG "$in.mvx" \
    "$tmp/wrong.dec"
[ ! -e "$tmp/wrong.dec" ] || fail "output created for a wrong passphrase"
head -c 200100 "$in.mvx" > "$tmp/cut.mvx"
expect 1 "$morvex" dec "${env_pass[@]}" "$tmp/cut.mvx" "$tmp/cut.dec"
head -c 50 "$in.mvx" > "$tmp/short.mvx"
expect 1 "$morvex" info "$tmp/short.mvx"
expect 1 "$morvex" dec "${env_pass[@]}" "$tmp/short.mvx" "$tmp/short.dec"
[ ! -e "$tmp/short.dec" ] || fail "output created for a short container"

if [ "$failures" -ne 0 ]; then
	echo "valgrind checks: $failures failure(s)" >&2
	exit 1
fi
echo "valgrind checks: all passed"
