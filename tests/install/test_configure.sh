#!/usr/bin/env bash
# Configure test: the tool and library configure without GoogleTest and
# Google Benchmark (hidden from CMake), saying that tests and benchmarks are
# off, and so they do without OpenSSL, the tests' reference (the library
# needs none); asking for either by -DMORVEX_TESTS=ON or -DMORVEX_BENCH=ON
# without what it needs fails and names its Debian package; where GoogleTest
# is found the default builds the tests.
#
# usage: test_configure.sh SOURCE_DIR GENERATOR C_COMPILER CXX_COMPILER
set -uo pipefail

src=$(cd "$1" && pwd)
gen=$2 cc=$3 cxx=$4
tmp=$(mktemp -d "${TMPDIR:-/tmp}/morvex-configure.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# shellcheck source=tests/install/checks.sh
. "$src/tests/install/checks.sh"

hide=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
      -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)

# configure DIR ARGS...: configures a scratch tree, output in DIR.log, with a
# query for CMake's code model, whose reply names each target's file.
configure() {
	local dir=$1
	shift
	mkdir -p "$dir/.cmake/api/v1/query" &&
	    : > "$dir/.cmake/api/v1/query/codemodel-v2" || return 1
	cmake -S "$src" -B "$dir" -G "$gen" -DCMAKE_C_COMPILER="$cc" \
	    -DCMAKE_CXX_COMPILER="$cxx" "$@" >"$dir.log" 2>&1
}

# has_target DIR TARGET: the configured tree has a target TARGET.
has_target() {
	compgen -G "$1/.cmake/api/v1/reply/target-$2-*.json" >/dev/null
}

without() {
	local dir=$tmp/auto t
	configure "$dir" "${hide[@]}" || { cat "$dir.log"; return 1; }
	grep -q 'GTest not found (libgtest-dev): tests are off' "$dir.log" &&
	    grep -q 'benchmark not found (libbenchmark-dev): benchmarks are off' \
	    "$dir.log" || { cat "$dir.log"; return 1; }
	for t in morvex morvexenc_shared morvexenc_static; do
		has_target "$dir" $t || { echo "no target $t"; return 1; }
	done
	for t in morvex_tests morvex_bench; do
		! has_target "$dir" $t || { echo "target $t configured"; return 1; }
	done
}
check "without GoogleTest and Google Benchmark: configures, both off" without

# required VAR PACKAGE DEBIAN_PACKAGE: VAR=ON with PACKAGE hidden fails.
required() {
	local dir=$tmp/req-$1-$2
	local -a hidden=("${hide[@]}")
	[ "$2" = OpenSSL ] && hidden=(-DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON)
	if configure "$dir" "${hidden[@]}" "-D$1=ON"; then
		echo "-D$1=ON configured without $2"
		return 1
	fi
	grep -q "$1=ON needs $2 ($3)" "$dir.log" || { cat "$dir.log"; return 1; }
}
check "-DMORVEX_TESTS=ON without GoogleTest fails" \
    required MORVEX_TESTS GTest libgtest-dev
check "-DMORVEX_BENCH=ON without Google Benchmark fails" \
    required MORVEX_BENCH benchmark libbenchmark-dev
check "-DMORVEX_TESTS=ON without OpenSSL fails" \
    required MORVEX_TESTS OpenSSL libssl-dev

# The library and the tool need no OpenSSL: without it (GoogleTest and
# Google Benchmark found) they configure, the tests and benchmarks are off.
without_openssl() {
	local dir=$tmp/no-openssl t
	configure "$dir" -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON ||
	    { cat "$dir.log"; return 1; }
	grep -q 'OpenSSL not found (libssl-dev): tests are off' "$dir.log" &&
	    grep -q 'OpenSSL not found (libssl-dev): benchmarks are off' \
	    "$dir.log" || { cat "$dir.log"; return 1; }
	for t in morvex morvexenc_shared morvexenc_static; do
		has_target "$dir" $t || { echo "no target $t"; return 1; }
	done
	for t in morvex_tests morvex_bench; do
		! has_target "$dir" $t || { echo "target $t configured"; return 1; }
	done
}
check "without OpenSSL: the tool and library configure, tests off" \
    without_openssl

with() {
	local dir=$tmp/with
	configure "$dir" || { cat "$dir.log"; return 1; }
	! grep -q 'tests are off' "$dir.log" || { cat "$dir.log"; return 1; }
	has_target "$dir" morvex_tests || { echo "no target morvex_tests"; return 1; }
}
check "with GoogleTest found, the default builds the tests" with

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
