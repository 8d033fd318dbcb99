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

openssl=(-DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON)

# off NAME TESTS_WHY BENCH_WHY FLAG...: configured with FLAGs (which hide
# packages), the tool and library are targets, the tests and benchmarks are
# not, and the log says why each is off.
off() {
	local dir=$tmp/$1 tests_why=$2 bench_why=$3 t
	shift 3
	configure "$dir" "$@" || { cat "$dir.log"; return 1; }
	grep -q "$tests_why: tests are off" "$dir.log" &&
	    grep -q "$bench_why: benchmarks are off" "$dir.log" ||
	    { cat "$dir.log"; return 1; }
	for t in morvex morvexenc_shared morvexenc_static; do
		has_target "$dir" $t || { echo "no target $t"; return 1; }
	done
	for t in morvex_tests morvex_bench; do
		! has_target "$dir" $t || { echo "target $t configured"; return 1; }
	done
}
check "without GoogleTest and Google Benchmark: configures, both off" \
    off auto 'GTest not found (libgtest-dev)' \
    'benchmark not found (libbenchmark-dev)' "${hide[@]}"
# The library and the tool need no OpenSSL, the tests' reference: without
# it (GoogleTest and Google Benchmark found) they configure, the rest is off.
check "without OpenSSL: the tool and library configure, tests off" \
    off no-openssl 'OpenSSL not found (libssl-dev)' \
    'OpenSSL not found (libssl-dev)' "${openssl[@]}"

# required VAR PACKAGE DEBIAN_PACKAGE FLAG...: VAR=ON with PACKAGE hidden
# (by the FLAGs) fails, naming it.
required() {
	local var=$1 pkg=$2 debpkg=$3 dir=$tmp/req-$1-$2
	shift 3
	if configure "$dir" "$@" "-D$var=ON"; then
		echo "-D$var=ON configured without $pkg"
		return 1
	fi
	grep -q "$var=ON needs $pkg ($debpkg)" "$dir.log" ||
	    { cat "$dir.log"; return 1; }
}
check "-DMORVEX_TESTS=ON without GoogleTest fails" \
    required MORVEX_TESTS GTest libgtest-dev "${hide[@]}"
check "-DMORVEX_BENCH=ON without Google Benchmark fails" \
    required MORVEX_BENCH benchmark libbenchmark-dev "${hide[@]}"
check "-DMORVEX_TESTS=ON without OpenSSL fails" \
    required MORVEX_TESTS OpenSSL libssl-dev "${openssl[@]}"

with() {
	local dir=$tmp/with
	configure "$dir" || { cat "$dir.log"; return 1; }
	! grep -q 'tests are off' "$dir.log" || { cat "$dir.log"; return 1; }
	has_target "$dir" morvex_tests || { echo "no target morvex_tests"; return 1; }
}
check "with GoogleTest found, the default builds the tests" with

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
