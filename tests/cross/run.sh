#!/usr/bin/env bash
# The cross stage of the test command, runnable alone: the whole project
# and its test suite built for five other Debian architectures with
# Debian's cross compilers (warnings as errors), every ctest case run,
# then containers exchanged among all six builds (tests/cross/interop.sh).
#   arm64, armhf, ppc64el, s390x: under qemu-user;
#   i386: natively, through the cross runtime's own dynamic loader, where
#         the kernel's large-file rules apply: it also round-trips a file
#         over 2 GiB (tests/cross/largefile.sh).
# The target libraries come from the Debian mirror in one fetch for all.
# Builds run one after another, each with every job; each tree's tests run
# while the next one builds.
#
# usage: tests/cross/run.sh [NATIVE_BUILD_DIR]
#   NATIVE_BUILD_DIR: a host build whose morvex joins the exchange; by
#   default one is built in $MORVEX_TEST_BUILD/release.
# Environment: MORVEX_TEST_BUILD (where the trees go, default build-test/),
# MORVEX_CROSS_JOBS (jobs, default the processor count).
# Exit status: 0 if everything passed, 1 on a failure, 77 if the stage was
# skipped for want of its tools (it says which).  Each tree's ctest output
# is kept in its ctest-summary.log, where tests/run.sh counts the cases.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
out=${MORVEX_TEST_BUILD:-$top/build-test}
jobs=${MORVEX_CROSS_JOBS:-$(nproc 2>/dev/null || echo 2)}

# name:Debian architecture:compiler triple:what runs its programs
targets=(
	aarch64:arm64:aarch64-linux-gnu:qemu-aarch64-static
	armhf:armhf:arm-linux-gnueabihf:qemu-arm-static
	i386:i386:i686-linux-gnu:/usr/i686-linux-gnu/lib/ld-linux.so.2
	ppc64el:ppc64el:powerpc64le-linux-gnu:qemu-ppc64le-static
	s390x:s390x:s390x-linux-gnu:qemu-s390x-static
)

# field TARGET N: field N (from 0) of a target's line.
field() {
	local -a f
	IFS=: read -r -a f <<<"$1"
	echo "${f[$2]}"
}

# Every compiler and runner present, and the i386 loader runs here (an
# x86-64 kernel with 32-bit support).
missing=()
for t in "${targets[@]}"; do
	command -v "$(field "$t" 2)-g++" >/dev/null 2>&1 ||
	    missing+=("$(field "$t" 2)-g++")
	runner=$(field "$t" 3)
	case $runner in
	/*) "$runner" --version >/dev/null 2>&1 ||
	    missing+=("$runner (runnable)") ;;
	*) command -v "$runner" >/dev/null 2>&1 || missing+=("$runner") ;;
	esac
done
if [ ${#missing[@]} -gt 0 ]; then
	echo "skipped: ${missing[*]} missing (tests/deps.sh installs the" \
	    "cross compilers and qemu-user-static; i386 needs an x86-64" \
	    "kernel)"
	exit 77
fi

start=$SECONDS
elapsed() { echo "($((SECONDS - start)) s)"; }

sysroot_args=()
for t in "${targets[@]}"; do
	sysroot_args+=("$(field "$t" 1)" "$out/cross-$(field "$t" 0)/sysroot")
done
echo "-- target libraries"
bash "$here/sysroot.sh" "${sysroot_args[@]}"

# Configuring is mostly serial compiler probes: all trees at once.
pids=()
for t in "${targets[@]}"; do
	name=$(field "$t" 0)
	dir=$out/cross-$name
	mkdir -p "$dir"
	cmake -S "$top" -B "$dir" -G Ninja -DMORVEX_WERROR=ON \
	    -DCMAKE_BUILD_TYPE=Release -DMORVEX_BENCH=OFF \
	    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-$name.cmake" \
	    -DMORVEX_SYSROOT="$dir/sysroot" >"$dir/configure.log" 2>&1 &
	pids+=($!)
done
native=${1:-}
if [ -z "$native" ]; then
	native=$out/release
	cmake -S "$top" -B "$native" -G Ninja -DMORVEX_WERROR=ON \
	    -DCMAKE_BUILD_TYPE=Release >"$out/configure-release.log" 2>&1 &
	pids+=($!)
fi
for i in "${!pids[@]}"; do
	wait "${pids[$i]}" || {
		cat "$out"/cross-*/configure.log >&2
		echo "cross: configuring failed" >&2
		exit 1
	}
done
echo "-- configured $(elapsed)"
# The host's morvex for the exchange (nothing to do if it is up to date).
cmake --build "$native" -j "$jobs" --target morvex >"$out/build-native.log"

# check NAME: the tree's ctest (and for i386 the large file) in the
# background; its result in DIR/check.rc.
check() {
	local dir=$out/cross-$1 rc=0
	ctest --test-dir "$dir" --output-on-failure -j "$jobs" \
	    >"$dir/ctest-summary.log" 2>&1 || rc=1
	if [ "$1" = i386 ] && [ $rc -eq 0 ]; then
		bash "$here/largefile.sh" "$dir" "$dir" >"$dir/largefile.log" \
		    2>&1 || rc=1
	fi
	echo $rc >"$dir/check.rc"
}

checks=()
for t in "${targets[@]}"; do
	name=$(field "$t" 0)
	echo "-- $name: building $(elapsed)"
	cmake --build "$out/cross-$name" -j "$jobs" \
	    >"$out/cross-$name/build.log" 2>&1 || {
		cat "$out/cross-$name/build.log"
		echo "cross: building for $name failed" >&2
		[ ${#checks[@]} -eq 0 ] || kill "${checks[@]}" 2>/dev/null || :
		exit 1
	}
	rm -f "$out/cross-$name/check.rc"
	check "$name" &
	checks+=($!)
done
wait "${checks[@]}" || true
echo "-- tests finished $(elapsed)"

failed=0
for t in "${targets[@]}"; do
	dir=$out/cross-$(field "$t" 0)
	grep -E 'tests passed|tests failed' "$dir/ctest-summary.log" |
	    sed "s/^/$(field "$t" 0): /"
	[ ! -f "$dir/largefile.log" ] || cat "$dir/largefile.log"
	if [ "$(cat "$dir/check.rc" 2>/dev/null)" != 0 ]; then
		cat "$dir/ctest-summary.log"
		failed=1
	fi
done
[ $failed -eq 0 ] || { echo "cross: a target failed" >&2; exit 1; }

dirs=()
for t in "${targets[@]}"; do
	dirs+=("$out/cross-$(field "$t" 0)")
done
bash "$here/interop.sh" "$native" "${dirs[@]}"
echo "-- cross stage done $(elapsed)"
