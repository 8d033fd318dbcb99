#!/usr/bin/env bash
# Runs the container library's unit tests under valgrind's memcheck, then
# the end-to-end tables of the test binary with every morvex child under
# memcheck (through the child runner's wrapper variable): any memory error
# or leak fails.  Suites are named, not matched by pattern, and a named
# suite or exclusion that the binary no longer has fails the run, so that a
# rename cannot silently drop tests from this pass.  Each half runs in two
# shards at once.
#
#   bash tests/valgrind.sh BUILD-DIR	(a tree with morvex and morvex_tests)
set -euo pipefail

if [ $# -ne 1 ]; then
	echo "usage: bash tests/valgrind.sh BUILD-DIR" >&2
	exit 2
fi
build=$(cd "$1" && pwd)
tests=$build/tests/morvex_tests

# Memcheck's verdict gets a status of its own: 1 is what morvex itself
# exits with on a refused container, which the end-to-end tables expect.
VG_STATUS=99
vg=("$(command -v valgrind)" -q --leak-check=full
    --show-leak-kinds=definite,indirect,possible
    --errors-for-leak-kinds=definite,indirect,possible
    --error-exitcode=$VG_STATUS)

unit_suites=(ContainerHeader ContainerBody ContainerCorpus ContainerOps
    CheckparamsRange CheckparamsFit Checkparams PickparamsFit Pickparams
    ParamsStep DisplayParams Cpuperf Faults Pipeline Memlock)
e2e_suites=(Exec ExecClosedStdout ExecOutput ExecStalledWriter)
# Cases memcheck cannot run as the program runs alone.
e2e_excluded=(
	# memcheck refuses the oversized allocation with another errno
	ExecOutput.FailuresKeepTheOutputAsItWas
	# memcheck exits when it has no standard error to report on
	ExecOutput.ClosedStandardErrorTakesNoOutput
)

listing=$("$tests" --gtest_list_tests)
failures=0
fail() {
	echo "FAIL: $*" >&2
	failures=$((failures + 1))
}

# filter_of SUITE...: sets filter to every test of the suites, each of
# which must exist.
filter_of() {
	local s

	filter=""
	for s in "$@"; do
		grep -qxF "$s." <<<"$(grep -v '^ ' <<<"$listing")" ||
		    fail "no suite $s in $tests"
		filter+="${filter:+:}$s.*"
	done
}

# check_tests NAME...: each SUITE.TEST must exist.
check_tests() {
	local t

	for t in "$@"; do
		awk -v want="$t" '
			/^[^ ]/ { suite = $1 }
			/^  / { if (suite $1 == want) found = 1 }
			END { exit !found }' <<<"$listing" ||
		    fail "no test $t in $tests"
	done
}

# sharded LABEL CMD...: runs CMD in two shards at once; a failing shard
# fails the run.
sharded() {
	local label=$1 i pids=()

	shift
	for i in 0 1; do
		GTEST_TOTAL_SHARDS=2 GTEST_SHARD_INDEX=$i "$@" --gtest_brief=1 &
		pids+=($!)
	done
	for i in "${pids[@]}"; do
		wait "$i" || fail "$label: a shard exited with status $?"
	done
}

filter_of "${unit_suites[@]}"
unit_filter=$filter
filter_of "${e2e_suites[@]}"
e2e_filter=$filter
check_tests "${e2e_excluded[@]}"
e2e_filter+="-$(IFS=:; echo "${e2e_excluded[*]}")"
if [ "$failures" -ne 0 ]; then
	echo "valgrind checks: the named tests do not match the binary" >&2
	exit 1
fi

echo "-- unit tests of the container library under memcheck"
sharded "unit tests" "${vg[@]}" "$tests" --gtest_filter="$unit_filter"

echo "-- end-to-end tables, each morvex child under memcheck"
MORVEX_CHILD_WRAPPER="${vg[*]}" sharded "end-to-end tables" \
    "$tests" --gtest_filter="$e2e_filter"

if [ "$failures" -ne 0 ]; then
	echo "valgrind checks: $failures failure(s)" >&2
	exit 1
fi
echo "valgrind checks: all passed"
