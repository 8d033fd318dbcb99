#!/usr/bin/env bash
# The constant-time check: runs the harness (tests/consttime/consttime.cpp)
# under valgrind's memcheck once for every implementation this processor
# runs there (AES, SHA-256, the mixing cores, the comparisons, and whole
# containers with each combination forced), with the secrets marked
# undefined.  Any report (a branch, load or store address, or system-call
# argument that depends on a secret) fails, except the derivation's table
# index, which tests/consttime/consttime.supp allows and which every
# derivation run must show.  Then a planted table lookup at a key byte must
# be reported, or the check itself is broken.
#
#   bash tests/consttime.sh BUILD-DIR	(a tree with tests/morvex_consttime)
#
# Logs go to BUILD-DIR/consttime/, one per run.
set -euo pipefail

if [ $# -ne 1 ]; then
	echo "usage: bash tests/consttime.sh BUILD-DIR" >&2
	exit 2
fi
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
harness=$build/tests/morvex_consttime
supp=$top/tests/consttime/consttime.supp
logs=$build/consttime
jobs=$(nproc 2>/dev/null || echo 2)

if [ ! -x "$harness" ]; then
	echo "consttime: $harness is not built (valgrind/memcheck.h was" \
	    "missing when $build was configured)" >&2
	exit 1
fi
rm -rf "$logs"
mkdir -p "$logs"

# Memcheck's verdict gets a status of its own; the harness exits 1 when a
# result disagreed with the portable code.
VG_STATUS=99
vg=(valgrind -q -s --error-limit=no --error-exitcode=$VG_STATUS
    --suppressions="$supp")

# vg_run NAME ARG: the harness with ARG under memcheck, its log in
# $logs/NAME.log; returns the status.
vg_run() {
	"${vg[@]}" --log-file="$logs/$1.log" "$harness" "$2" \
	    >"$logs/$1.out" 2>&1
}

# sites LOG: how many instructions memcheck reported (each once, however
# many times it ran and from wherever it was called).
sites() {
	awk '/== (Use of uninitialised|Conditional jump|Syscall param)/ {
		getline; if (match($0, /0x[0-9A-F]+/))
			seen[substr($0, RSTART, RLENGTH)] = 1 }
	    END { n = 0; for (s in seen) n++; print n }' "$1"
}

# Memcheck's processor is not the machine's: it hides what it cannot run
# (the SHA extensions, in valgrind 3.19), and the harness asks it.
mapfile -t runs < <(valgrind -q "$harness" list)
mapfile -t native < <("$harness" list)
declare -A listed=()
for r in "${runs[@]}"; do
	listed[$r]=1
done
for r in "${native[@]}"; do
	[ -n "${listed[$r]:-}" ] ||
	    echo "not checked: $r (this processor runs it, memcheck cannot)"
done
if [ "${#runs[@]}" -eq 0 ]; then
	echo "consttime: the harness lists no runs" >&2
	exit 1
fi

echo "-- ${#runs[@]} runs under memcheck, secrets marked undefined"
pids=()
for r in "${runs[@]}"; do
	while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
		wait -n || true
	done
	(
		rc=0
		vg_run "${r//[:,]/_}" "$r" || rc=$?
		echo "$rc" >"$logs/${r//[:,]/_}.rc"
	) &
	pids+=($!)
done
for p in "${pids[@]}"; do
	wait "$p" || true
done

failures=0
for r in "${runs[@]}"; do
	f=${r//[:,]/_}
	rc=$(cat "$logs/$f.rc")
	case $rc in
	0)
		status=ok ;;
	"$VG_STATUS")
		n=$(sites "$logs/$f.log")
		summary=$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors from \([0-9]*\) contexts.*/\1 reports from \2 contexts/p' \
		    "$logs/$f.log" | tail -n 1)
		status="LEAK: $n secret-dependent instructions, $summary"
		status+=" ($logs/$f.log)" ;;
	*)
		status="FAIL: the harness exited with status $rc ($logs/$f.out)"
		;;
	esac
	# Every derivation must have met the allowed index: else the secret
	# never reached it and the run proved nothing.
	if [[ $r == kdf:* || $r == container:* ]] && [ "$rc" = 0 ] &&
	    ! grep -q 'used_suppression:.*derivation-table-index' \
	    "$logs/$f.log"; then
		status="FAIL: no secret-dependent table index seen in the"
		status+=" derivation ($logs/$f.log)"
	fi
	[ "$status" = ok ] || failures=$((failures + 1))
	echo "$r: $status"
	# The harness's notes (what it could not check here) and failures.
	sed -n 's/^consttime: /    /p' "$logs/$f.out" | sort -u |
	    awk 'NR <= 5'	# reads to the end: no writer is cut short
done

echo "-- a planted table lookup at a key byte must be reported"
rc=0
vg_run plant plant || rc=$?
if [ "$rc" -ne "$VG_STATUS" ] ||
    ! grep -q 'Use of uninitialised value of size' "$logs/plant.log" ||
    ! grep -q 'expand_planted' "$logs/plant.log"; then
	echo "plant: FAIL: memcheck did not report the planted lookup" \
	    "(status $rc, $logs/plant.log)"
	failures=$((failures + 1))
else
	echo "plant: reported ($(sites "$logs/plant.log") instruction)"
fi

if [ "$failures" -ne 0 ]; then
	echo "constant-time checks: $failures failure(s)" >&2
	exit 1
fi
echo "constant-time checks: all passed"
