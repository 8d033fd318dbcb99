#!/usr/bin/env bash
# Builds and runs every check: the Release build with warnings as errors,
# then the AddressSanitizer + UndefinedBehaviorSanitizer build, each through
# ctest.  Run from anywhere; build trees go under build-test/.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
out=${MORVEX_TEST_BUILD:-$top/build-test}
jobs=$(nproc 2>/dev/null || echo 2)

run_tree() {
	local dir=$1; shift
	cmake -S "$top" -B "$dir" -G Ninja -DMORVEX_WERROR=ON "$@" >/dev/null
	cmake --build "$dir" -j "$jobs"
	ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== release build"
run_tree "$out/release" -DCMAKE_BUILD_TYPE=Release
echo "== sanitizer build (address, undefined)"
run_tree "$out/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVEX_SANITIZE=ON \
    -DMORVEX_BENCH=OFF
