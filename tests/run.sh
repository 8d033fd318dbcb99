#!/usr/bin/env bash
# Builds and runs every check: the Release build with warnings as errors,
# then the AddressSanitizer + UndefinedBehaviorSanitizer build, each through
# ctest, then the thread tests under ThreadSanitizer, the valgrind pass, the
# constant-time check (tests/consttime.sh), the fuzz smoke and the cross
# builds for arm64, armhf, i386, ppc64el and s390x
# (tests/cross/run.sh: ctest under qemu-user, natively for i386, and an
# interoperability check).  Any failure stops it with a non-zero status;
# the last line totals the ctest cases of every build and says how many
# stages and test cases were skipped for want of their tools.
# First it installs the Debian packages that the stages need where any is
# missing (tests/deps.sh, with sudo when not root).
# Run from anywhere; build trees go under build-test/.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
out=${MORVEX_TEST_BUILD:-$top/build-test}
jobs=$(nproc 2>/dev/null || echo 2)

passed=0
skipped=0

# What the stages need, installed where missing (tests/deps.sh).
bash "$top/tests/deps.sh" test

# count_passed LOG: adds the cases that the ctest output LOG passed to the
# total.
count_passed() {
	passed=$((passed + $(sed -n \
	    's/.* tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' \
	    "$1")))
}

# ctest_counted DIR ARGS...: runs ctest in DIR (with ARGS) and adds the
# cases it passed to the total.
ctest_counted() {
	local dir=$1; shift
	ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" |
	    tee "$dir/ctest-summary.log"
	count_passed "$dir/ctest-summary.log"
}

run_tree() {
	local dir=$1; shift
	# The test command needs GoogleTest: ON fails where it is missing.
	cmake -S "$top" -B "$dir" -G Ninja -DMORVEX_WERROR=ON -DMORVEX_TESTS=ON \
	    "$@" >/dev/null
	cmake --build "$dir" -j "$jobs"
	ctest_counted "$dir"
}

# clang_links FLAG LINE...: clang++-14 is installed and links the program
# made of the LINEs with FLAG (so the sanitizer's runtime is there too).
clang_links() {
	local flag=$1; shift
	command -v clang++-14 >/dev/null 2>&1 || return 1
	printf '%s\n' "$@" |
	    clang++-14 "$flag" -x c++ - -o /dev/null >/dev/null 2>&1
}

echo "== release build"
run_tree "$out/release" -DCMAKE_BUILD_TYPE=Release -DMORVEX_BENCH=ON
echo "== sanitizer build (address, undefined)"
run_tree "$out/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVEX_SANITIZE=ON \
    -DMORVEX_BENCH=OFF

# ---------------------------------------------------------------------------
# ThreadSanitizer: the thread, fork and progress-line tests, built with clang 14
# alone (only their binary and the libraries beneath it), each test in a
# process of its own so that the first choices of code race too.

echo "== thread sanitizer (clang 14, thread tests)"
if clang_links -fsanitize=thread '#include <thread>' \
    'int main() { std::thread t([] {}); t.join(); }'; then
	cmake -S "$top" -B "$out/tsan" -G Ninja -DMORVEX_TSAN=ON \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVEX_BENCH=OFF \
	    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	    >/dev/null
	cmake --build "$out/tsan" -j "$jobs" --target morvex_thread_tests
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	    ctest_counted "$out/tsan" -R '^(Threads|Fork|Progress|ProgressOnPty)\.'
else
	echo "skipped: clang++-14 with ThreadSanitizer (libclang-rt-14-dev) is" \
	    "not installed (tests/deps.sh installs it)"
fi

# ---------------------------------------------------------------------------
# Memory check, constant-time check and fuzz smoke.  They need tools
# beyond the compiler (valgrind, with its header for the constant-time
# harness; clang 14 with its libFuzzer runtime, libclang-rt-14-dev), which
# tests/deps.sh installs; where they are missing the step says so and is skipped.

echo "== valgrind (release build)"
if command -v valgrind >/dev/null 2>&1; then
	bash "$top/tests/valgrind.sh" "$out/release"
else
	echo "skipped: valgrind is not installed (tests/deps.sh installs it)"
	skipped=$((skipped + 1))
fi

echo "== constant time (memcheck, release build)"
if command -v valgrind >/dev/null 2>&1 &&
    [ -x "$out/release/tests/morvex_consttime" ]; then
	bash "$top/tests/consttime.sh" "$out/release"
else
	echo "skipped: valgrind and its header valgrind/memcheck.h are not" \
	    "installed (tests/deps.sh installs them)"
	skipped=$((skipped + 1))
fi

echo "== fuzz smoke (libFuzzer, 20000 runs per target)"
if clang_links -fsanitize=fuzzer 'extern "C" int LLVMFuzzerTestOneInput(' \
    'const unsigned char *, unsigned long) { return 0; }'; then
	MORVEX_FUZZ_BUILD="$out/fuzz" bash "$top/fuzz/run.sh" 20000
else
	echo "skipped: clang++-14 with libFuzzer (libclang-rt-14-dev) is not" \
	    "installed (tests/deps.sh installs it)"
	skipped=$((skipped + 1))
fi

# ---------------------------------------------------------------------------
# Cross builds (tests/cross/run.sh, which runs alone too): the whole project
# and its test suite for arm64, armhf, ppc64el and s390x under qemu-user
# and for i386 natively (with a file over 2 GiB), then containers exchanged
# among those five builds and the release build.  Needs the cross
# compilers, qemu-user-static and the Debian mirror; where the tools are
# missing the stage says so and is skipped.

echo "== cross builds (arm64, armhf, i386, ppc64el, s390x) and interop"
cross_rc=0
MORVEX_TEST_BUILD=$out MORVEX_CROSS_JOBS=$jobs \
    bash "$top/tests/cross/run.sh" "$out/release" || cross_rc=$?
if [ $cross_rc -eq 77 ]; then
	skipped=$((skipped + 1))
elif [ $cross_rc -ne 0 ]; then
	exit $cross_rc
else
	for log in "$out"/cross-*/ctest-summary.log; do
		count_passed "$log"
	done
fi

# The closing line: ctest cases passed, and what did not run for want of
# its tools: the stages skipped above (each skip branch adds one) and the
# ctest cases that skipped themselves (such as the packaging test without
# lintian).
skipped_cases=0
for log in "$out"/*/ctest-summary.log; do
	skipped_cases=$((skipped_cases + $(grep -c '(Skipped)$' "$log" || true)))
done
# ctest's "out of N" counts the skipped cases too.
passed=$((passed - skipped_cases))
echo "skipped: $skipped stages, $skipped_cases test cases"
echo "tests: $passed passed, 0 failed, $((skipped + skipped_cases)) skipped"
