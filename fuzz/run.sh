#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 into build-fuzz/ (or
# $MORVEX_FUZZ_BUILD) and runs each, side by side, for RUNS inputs
# (default 20000) from a scratch copy of its seed corpus, so that nothing
# the fuzzer adds lands in the repository.  A crashing input is kept under
# the build tree's artifacts/ directory; the status is 1 if any target
# failed.
#
#   bash fuzz/run.sh [RUNS]
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${MORVEX_FUZZ_BUILD:-$top/build-fuzz}
runs=${1:-20000}
case $runs in
''|*[!0-9]*) echo "usage: bash fuzz/run.sh [RUNS]" >&2; exit 2 ;;
esac

CC=clang-14 CXX=clang++-14 cmake -S "$top/fuzz" -B "$build" -G Ninja >/dev/null
cmake --build "$build"

# Seeds of a target: the container targets share the damaged-container
# corpus of the unit tests and the generated containers; any other target
# has fuzz/corpus/<name>/.
seed_dirs() {
	case $1 in
	dec_buf|dec_file|info)
		echo "$top/tests/vectors/containers $top/fuzz/corpus/containers" ;;
	*)
		echo "$top/fuzz/corpus/$1" ;;
	esac
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$build/artifacts"

pids=()
names=()
for bin in "$build"/fuzz_*; do
	[ -x "$bin" ] || continue
	name=${bin##*/fuzz_}
	mkdir -p "$tmp/$name"
	for d in $(seed_dirs "$name"); do
		find "$d" -maxdepth 1 -type f ! -name '*.txt' \
		    -exec cp {} "$tmp/$name/" \;
	done
	"$bin" -runs="$runs" -timeout=10 -print_final_stats=1 \
	    -artifact_prefix="$build/artifacts/$name-" "$tmp/$name" \
	    > "$tmp/$name.log" 2>&1 &
	pids+=($!)
	names+=("$name")
done

status=0
for i in "${!pids[@]}"; do
	name=${names[$i]}
	if wait "${pids[$i]}"; then
		echo "fuzz_$name: $(grep -m1 -E '^Done [0-9]+ runs' "$tmp/$name.log")"
	else
		echo "fuzz_$name: FAILED" >&2
		grep -v '^INFO:' "$tmp/$name.log" | tail -40 >&2
		status=1
	fi
done
exit $status
