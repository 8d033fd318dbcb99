#!/usr/bin/env bash
# Whole-program speed and memory of morvex, side by side with the yardsticks
# that bound it on this machine:
#   - enc and dec of a cached file to /dev/null, and the same through a pipe,
#     against the in-process SHA-256 rate (`openssl speed -evp sha256` on
#     16 KiB blocks: the ceiling of a body that hashes every byte once) and
#     against `openssl dgst -sha256` of the same file;
#   - enc and dec to a named file in TMPDIR (replaced each round, so on the
#     disk before it is renamed) against the same to /dev/null;
#   - whole key derivations of a fresh process at N = 2^20 and 2^21, r = 8,
#     p = 1, against the Salsa20/8 chain of the key-derivation benchmark
#     (4*N*r core applications at the rate of the faster of the two cores'
#     chains), the same ratio with chain and derivation measured in the
#     same rounds of one process (BM_kdf_ratios), the derivation's wall
#     time against the processor time of its calling thread (from the
#     benchmark binary), and the core the derivation chose;
#   - dec of a container of N = 2^16, r = 8, p = 16, whose lanes run on
#     threads, against 16 times dec of one of p = 1, and that speedup against
#     min(processors, 16) and against the most that p = 16 lanes on that
#     many threads allow (16 / ceil(16 / threads));
#   - the peak resident memory of those runs;
#   - ten default `morvex enc` runs of a small file against their 5-second
#     limit, and the N that the automatic choice took in each.
# Every timing is the median of ROUNDS rounds; the rounds interleave the
# commands so that a drift of the machine touches all of them alike.  One
# "name value unit" line per figure on standard output; progress goes to
# standard error.  Everything is made in a temporary directory that is
# removed on every exit.
#
# usage: bench/run.sh [morvex [morvex_bench]]
#   defaults: build/morvex and build/bench/morvex_bench under the repository.
#   MORVEX_BENCH_MIB (default 1024) and MORVEX_BENCH_ROUNDS (default 5)
#   change the file size and the number of rounds.  Needs openssl and
#   /usr/bin/time (package time), and room for four times the file in
#   TMPDIR.
set -euo pipefail
export LC_ALL=C

top=$(cd "$(dirname "$0")/.." && pwd)
morvex=${1:-$top/build/morvex}
benchbin=${2:-$top/build/bench/morvex_bench}
mib=${MORVEX_BENCH_MIB:-1024}
rounds=${MORVEX_BENCH_ROUNDS:-5}
timebin=/usr/bin/time

# Costs of the whole-derivation runs.
kdf_logNs=(20 21)
kdf_r=8
# Default enc runs and their time limit.
defaults=10
default_limit=5

die() {
	echo "run.sh: $*" >&2
	exit 1
}

[ -x "$morvex" ] || die "no morvex binary at $morvex"
[ -x "$benchbin" ] || die "no benchmark binary at $benchbin"
command -v openssl >/dev/null || die "openssl is needed as the yardstick"
[ -x "$timebin" ] || die "$timebin is needed for peak memory (package time)"
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || die "bad MORVEX_BENCH_ROUNDS: $rounds"
[[ "$mib" =~ ^[1-9][0-9]*$ ]] || die "bad MORVEX_BENCH_MIB: $mib"

work=$(mktemp -d "${TMPDIR:-/tmp}/morvex-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# Not a secret: the benchmark only needs some passphrase.
export MORVEX_BENCH_PW=benchmark
pw=(--passphrase env:MORVEX_BENCH_PW)
body=(--logN 10 -r 1 -p 1)

plain=$work/plain
sealed=$work/sealed
empty=$work/empty
small=$work/small
bytes=$((mib * 1048576))

echo "run.sh: making a ${mib} MiB file in $work" >&2
head -c "$bytes" /dev/urandom > "$plain"
: > "$empty"
head -c 1000 /dev/urandom > "$small"
"$morvex" enc "${body[@]}" "${pw[@]}" "$plain" "$sealed"
lanes16=$work/lanes16
lanes1=$work/lanes1
"$morvex" enc --logN 16 -r 8 -p 16 "${pw[@]}" "$small" "$lanes16"
"$morvex" enc --logN 16 -r 8 -p 1 "${pw[@]}" "$small" "$lanes1"
# Both files stay in the page cache from here on.
cat "$plain" "$sealed" > /dev/null

# The commands measured, each reading the cached file.
c_sha_file() { openssl dgst -sha256 "$plain" > /dev/null; }
c_sha_pipe() { cat "$plain" | openssl dgst -sha256 > /dev/null; }
c_enc_file() { "$morvex" enc "${body[@]}" "${pw[@]}" "$plain" /dev/null; }
c_dec_file() { "$morvex" dec "${pw[@]}" "$sealed" /dev/null; }
c_enc_pipe() { cat "$plain" | "$morvex" enc "${body[@]}" "${pw[@]}" - /dev/null; }
c_dec_pipe() { cat "$sealed" | "$morvex" dec "${pw[@]}" - /dev/null; }
c_enc_named() { "$morvex" enc "${body[@]}" "${pw[@]}" "$plain" "$work/named"; }
c_dec_named() { "$morvex" dec "${pw[@]}" "$sealed" "$work/named"; }
c_kdf20() { kdf 20; }
c_kdf21() { kdf 21; }
kdf() {
	"$morvex" enc -f --logN "$1" -r "$kdf_r" -p 1 "${pw[@]}" "$empty" \
	    /dev/null
}
c_default() {
	"$morvex" enc -v "${pw[@]}" "$small" /dev/null 2>> "$work/v.default"
}
c_lanes16() { "$morvex" dec "${pw[@]}" "$lanes16" /dev/null; }
c_lanes1() { "$morvex" dec "${pw[@]}" "$lanes1" /dev/null; }
# The in-process SHA-256 rate in MB/s, appended to $work/r.sha_speed.
sha_speed() {
	openssl speed -evp sha256 -bytes 16384 -seconds 1 2>/dev/null |
	    awk '/^sha256/ { v = $NF; sub(/k$/, "", v);
	        printf "%.1f\n", v * 1000 / 1e6 }' >> "$work/r.sha_speed"
}
bodycmds=(sha_file enc_file dec_file sha_pipe enc_pipe dec_pipe enc_named
    dec_named)

# Wall-clock seconds of one run of c_$1, appended to $work/t.$1.
timed() {
	local t0 t1

	t0=$EPOCHREALTIME
	"c_$1" || die "$1 failed"
	t1=$EPOCHREALTIME
	awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }' \
	    >> "$work/t.$1"
}

median() {
	sort -g "$1" | awk '{ v[NR] = $1 }
	    END { if (NR % 2) print v[(NR + 1) / 2];
	          else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Peak resident set of one run, in KiB; for a pipe, of the morvex process.
peak() {
	local out=$work/mem.$1

	case $1 in
	enc_pipe)
		cat "$plain" | "$timebin" -v -o "$out" "$morvex" enc \
		    "${body[@]}" "${pw[@]}" - /dev/null ;;
	dec_pipe)
		cat "$sealed" | "$timebin" -v -o "$out" "$morvex" dec \
		    "${pw[@]}" - /dev/null ;;
	enc_file)
		"$timebin" -v -o "$out" "$morvex" enc "${body[@]}" "${pw[@]}" \
		    "$plain" /dev/null ;;
	dec_file)
		"$timebin" -v -o "$out" "$morvex" dec "${pw[@]}" "$sealed" \
		    /dev/null ;;
	kdf20 | kdf21)
		"$timebin" -v -o "$out" "$morvex" enc -f --logN "${1#kdf}" \
		    -r "$kdf_r" -p 1 "${pw[@]}" "$empty" /dev/null ;;
	esac || die "$1 failed under $timebin"
	awk -F': ' '/Maximum resident set size/ { print $2 }' "$out"
}

figure() {
	printf '%s %s %s\n' "$1" "$2" "$3"
}

ratio() {
	awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", a / b }'
}

mbps() {
	awk -v n="$bytes" -v t="$1" 'BEGIN { printf "%.1f\n", n / t / 1e6 }'
}

echo "run.sh: body, $rounds rounds (one warm-up first)" >&2
for c in "${bodycmds[@]}"; do
	"c_$c" || die "$c failed"
done
for ((i = 0; i < rounds; i++)); do
	sha_speed
	for c in "${bodycmds[@]}"; do
		timed "$c"
	done
done

echo "run.sh: key derivations N = 2^20, 2^21, r = $kdf_r, $rounds rounds" >&2
for ((i = 0; i < rounds; i++)); do
	timed kdf20
	timed kdf21
done

echo "run.sh: lanes: dec of p = 16 against p = 1, $rounds rounds" >&2
for ((i = 0; i < rounds; i++)); do
	timed lanes16
	timed lanes1
done

echo "run.sh: Salsa20/8 chain and derivation benchmarks" >&2
"$benchbin" \
    --benchmark_filter='^BM_(salsa20_8_chain_(portable|sse2)|derive_fresh/.*)$' \
    --benchmark_repetitions=$((rounds < 2 ? 2 : rounds)) \
    --benchmark_report_aggregates_only=true --benchmark_format=json \
    2>/dev/null > "$work/bench.json" || die "$benchbin failed"
# The median of counter $2 of the benchmarks whose name matches $1, the
# largest if several match.
bench_median() {
	awk -v pat="$1" -v key="\"$2\":" '
	/"name":/ { med = ($0 ~ pat) && ($0 ~ /_median"/) }
	med && $1 == key {
		v = $2 + 0
		if (v > best) best = v
	}
	END { if (best > 0) printf "%.9g\n", best }' "$work/bench.json"
}
# The derivations against the ceiling measured within each round of one
# process (processor time of the calling thread), ROUNDS rounds.
"$benchbin" --benchmark_filter='^BM_kdf_ratios' --benchmark_format=json \
    2>/dev/null > "$work/ratios.json" || die "$benchbin failed"
ratio_counter() {
	awk -v key="\"$1\":" '$1 == key { v = $2; sub(/,$/, "", v);
	    printf "%.3f\n", v }' "$work/ratios.json"
}
kdf20_vs_chain_rounds=$(ratio_counter 'c:kdf/ceiling')
kdf21_vs_chain_rounds=$(ratio_counter 'd:kdf21/ceiling')

# The ceiling: the faster of the two cores' chains.
chain=$(bench_median 'BM_salsa20_8_chain_' 'coreops/s')
[ -n "$chain" ] || die "no Salsa20/8 chain figure from $benchbin"
chain_portable=$(bench_median 'BM_salsa20_8_chain_portable' 'coreops/s')
chain_sse2=$(bench_median 'BM_salsa20_8_chain_sse2' 'coreops/s')
# The core the derivation chose, from the label of its benchmark.
core=$(awk -F'"' '/"label":/ { print $4; exit }' "$work/bench.json")
for l in "${kdf_logNs[@]}"; do
	v=$(bench_median "BM_derive_fresh/$l/" wall_vs_thread_cpu)
	[ -n "$v" ] || die "no derivation figure from $benchbin"
	declare "kdf${l}_wall_cpu=$v"
done

echo "run.sh: $defaults default enc runs of a small file" >&2
for ((i = 0; i < defaults; i++)); do
	timed default
done

echo "run.sh: peak memory" >&2
rss_enc_file=$(peak enc_file)
rss_dec_file=$(peak dec_file)
rss_enc_pipe=$(peak enc_pipe)
rss_dec_pipe=$(peak dec_pipe)
rss_kdf20=$(peak kdf20)
rss_kdf21=$(peak kdf21)

for c in "${bodycmds[@]}"; do
	declare "rate_$c=$(mbps "$(median "$work/t.$c")")"
done
rate_sha_speed=$(median "$work/r.sha_speed")
figure file_size "$mib" MiB
figure rounds "$rounds" count
figure sha_speed "$rate_sha_speed" MB/s
for c in "${bodycmds[@]}"; do
	v=rate_$c
	figure "$c" "${!v}" MB/s
done
figure enc_file_vs_sha_speed "$(ratio "$rate_enc_file" "$rate_sha_speed")" ratio
figure dec_file_vs_sha_speed "$(ratio "$rate_dec_file" "$rate_sha_speed")" ratio
figure enc_file_vs_sha_file "$(ratio "$rate_enc_file" "$rate_sha_file")" ratio
figure dec_file_vs_sha_file "$(ratio "$rate_dec_file" "$rate_sha_file")" ratio
figure enc_pipe_vs_enc_file "$(ratio "$rate_enc_pipe" "$rate_enc_file")" ratio
figure dec_pipe_vs_dec_file "$(ratio "$rate_dec_pipe" "$rate_dec_file")" ratio
figure sha_pipe_vs_sha_file "$(ratio "$rate_sha_pipe" "$rate_sha_file")" ratio
figure enc_named_vs_enc_file "$(ratio "$rate_enc_named" "$rate_enc_file")" ratio
figure dec_named_vs_dec_file "$(ratio "$rate_dec_named" "$rate_dec_file")" ratio

for c in chain_portable chain_sse2; do
	[ -n "${!c}" ] && figure "${c}_rate" \
	    "$(awk -v c="${!c}" 'BEGIN { printf "%.0f\n", c }')" coreops/s
done
figure chain_rate "$(awk -v c="$chain" 'BEGIN { printf "%.0f\n", c }')" coreops/s
figure core_chosen "${core:-unknown}" name
for l in "${kdf_logNs[@]}"; do
	kdf_time=$(median "$work/t.kdf$l")
	coreops=$((4 * (1 << l) * kdf_r))
	chain_time=$(awk -v n="$coreops" -v c="$chain" \
	    'BEGIN { printf "%.3f\n", n / c }')
	v=kdf${l}_wall_cpu
	figure "kdf${l}_time" "$kdf_time" s
	figure "kdf${l}_chain_time" "$chain_time" s
	figure "kdf${l}_vs_chain" "$(ratio "$chain_time" "$kdf_time")" ratio
	v=kdf${l}_vs_chain_rounds
	figure "kdf${l}_vs_chain_same_rounds" "${!v}" ratio
	v=kdf${l}_wall_cpu
	figure "kdf${l}_wall_vs_thread_cpu" "${!v}" ratio
done

threads=$(nproc)
[ "$threads" -gt 16 ] && threads=16
t16=$(median "$work/t.lanes16")
t1=$(median "$work/t.lanes1")
speedup=$(awk -v a="$t1" -v b="$t16" 'BEGIN { printf "%.3f\n", 16 * a / b }')
bound=$(awk -v t="$threads" 'BEGIN { w = int((16 + t - 1) / t);
    printf "%.3f\n", 16 / w }')
figure lanes16_time "$t16" s
figure lanes1_time "$t1" s
figure lanes_threads "$threads" count
figure lanes_speedup "$speedup" ratio
figure lanes_speedup_vs_threads "$(ratio "$speedup" "$threads")" ratio
figure lanes_speedup_vs_bound "$(ratio "$speedup" "$bound")" ratio

sort -g "$work/t.default" > "$work/t.default.sorted"
figure enc_default_min "$(head -n 1 "$work/t.default.sorted")" s
figure enc_default_median "$(median "$work/t.default")" s
figure enc_default_max "$(tail -n 1 "$work/t.default.sorted")" s
figure enc_default_limit "$default_limit" s
figure enc_default_over_limit "$(awk -v l="$default_limit" \
    '$1 > l { n++ } END { print n + 0 }' "$work/t.default")" count
# Each N the automatic choice took, as log2, with its count.
awk -F'[ =;]+' '/^Parameters used:/ { n[int(log($4) / log(2) + 0.5)]++ }
    END { for (l in n) printf "enc_default_logN_%d %d count\n", l, n[l] }' \
    "$work/v.default" | sort

# Limits the memory figures are held to: 8 MiB for the body at logN 10;
# the table of 128*r*N bytes plus 1% and 4 MiB for a derivation.
figure rss_enc_file "$rss_enc_file" KiB
figure rss_dec_file "$rss_dec_file" KiB
figure rss_enc_pipe "$rss_enc_pipe" KiB
figure rss_dec_pipe "$rss_dec_pipe" KiB
figure rss_body_limit 8192 KiB
for l in "${kdf_logNs[@]}"; do
	limit=$(awk -v t=$((128 * kdf_r * (1 << l))) \
	    'BEGIN { printf "%.0f\n", (1.01 * t + 4194304) / 1024 }')
	v=rss_kdf$l
	figure "rss_kdf$l" "${!v}" KiB
	figure "rss_kdf${l}_limit" "$limit" KiB
	figure "rss_kdf${l}_vs_limit" "$(ratio "${!v}" "$limit")" ratio
done
