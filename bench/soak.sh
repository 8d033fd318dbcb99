#!/usr/bin/env bash
# Long runs of morvex that the test suite cannot afford (not run in CI):
#   1. a 5 GiB random stream encrypted and decrypted through pipes, never
#      stored, with the SHA-256 of what went in compared with the SHA-256 of
#      what came out, the container's length checked, and the CPU time and
#      peak resident memory of both ends (the pipeline's own rate is bound
#      by the random device and the two hashes rather than by morvex);
#   2. a container with p = 4: info shows it, and it decrypts to its input;
#   3. a decryption at N = 2^20, r = 8 (a 1 GiB table), with its time and
#      peak resident memory.
# One "name value unit" line per figure on standard output; progress goes to
# standard error.  Exits non-zero at the first check that fails.
# Everything is made in a temporary directory that is removed on every exit.
#
# usage: bench/soak.sh [morvex]
#   default: build/morvex under the repository.  MORVEX_SOAK_MIB (default
#   5120) changes the size of the stream.
set -euo pipefail
export LC_ALL=C

top=$(cd "$(dirname "$0")/.." && pwd)
morvex=${1:-$top/build/morvex}
mib=${MORVEX_SOAK_MIB:-5120}
timebin=/usr/bin/time

die() {
	echo "soak.sh: $*" >&2
	exit 1
}

[ -x "$morvex" ] || die "no morvex binary at $morvex"
[ -x "$timebin" ] || die "$timebin is needed for peak memory (package time)"
[[ "$mib" =~ ^[1-9][0-9]*$ ]] || die "bad MORVEX_SOAK_MIB: $mib"
# openssl's SHA-256 keeps up with the pipeline better than sha256sum.
if command -v openssl >/dev/null; then
	hash_of() { openssl dgst -sha256 -r | cut -d' ' -f1; }
elif command -v sha256sum >/dev/null; then
	hash_of() { sha256sum | cut -d' ' -f1; }
else
	die "openssl or sha256sum is needed"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/morvex-soak.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# Not a secret: the soak only needs some passphrase.
export MORVEX_SOAK_PW=soak
pw=(--passphrase env:MORVEX_SOAK_PW)

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l | xargs printf '%.2f'; }
# Field n (1: peak resident KiB, 2: user seconds, 3: system seconds) of
# the last line of a file written by time -f '%M %U %S'.
usage_of() { tail -n 1 "$1" | cut -d' ' -f"$2"; }
cpu_of() { echo "$(usage_of "$1" 2) + $(usage_of "$1" 3)" | bc -l; }

# 1. The stream.  tee hands copies to a hash of the input and to a count of
# the container through FIFOs, whose readers are waited for.
bytes=$((mib * 1048576))
mkfifo "$work/plain.fifo" "$work/sealed.fifo"
hash_of < "$work/plain.fifo" > "$work/in.sha" &
in_pid=$!
wc -c < "$work/sealed.fifo" > "$work/sealed.len" &
len_pid=$!

echo "soak.sh: ${mib} MiB through enc | dec" >&2
t0=$(now)
head -c "$bytes" /dev/urandom |
    tee "$work/plain.fifo" |
    "$timebin" -f '%M %U %S' -o "$work/enc.use" \
	"$morvex" enc --logN 14 -r 8 -p 1 "${pw[@]}" - |
    tee "$work/sealed.fifo" |
    "$timebin" -f '%M %U %S' -o "$work/dec.use" "$morvex" dec "${pw[@]}" - |
    hash_of > "$work/out.sha"
t1=$(now)
wait "$in_pid" "$len_pid"

in_sha=$(cat "$work/in.sha")
out_sha=$(cat "$work/out.sha")
sealed_len=$(tr -d ' ' < "$work/sealed.len")
secs=$(elapsed "$t0" "$t1")
echo "stream_bytes $bytes B"
echo "stream_sha256_in $in_sha hex"
echo "stream_sha256_out $out_sha hex"
echo "stream_container_bytes $sealed_len B"
echo "stream_seconds $secs s"
echo "stream_rate $(echo "$mib / $secs" | bc -l | xargs printf '%.0f') MiB/s"
for end in enc dec; do
	cpu=$(cpu_of "$work/$end.use")
	echo "stream_${end}_cpu_seconds $(printf '%.2f' "$cpu") s"
	echo "stream_${end}_cpu_rate $(echo "$mib / $cpu" | bc -l | \
	    xargs printf '%.0f') MiB/s"
	echo "stream_${end}_peak_rss $(usage_of "$work/$end.use" 1) KiB"
done
[ "$in_sha" = "$out_sha" ] || die "stream: output differs from input"
[ "$sealed_len" -eq $((bytes + 128)) ] || die "stream: container length"

# 2. p = 4.
echo "soak.sh: a container with p = 4" >&2
head -c 10485760 /dev/urandom > "$work/p4.plain"
"$morvex" enc --logN 16 -r 8 -p 4 "${pw[@]}" "$work/p4.plain" "$work/p4.ct"
"$morvex" info "$work/p4.ct" 2> "$work/p4.info"
grep -q '^Parameters used: N = 65536; r = 8; p = 4;$' "$work/p4.info" ||
    die "p = 4: info shows $(head -n 1 "$work/p4.info")"
t0=$(now)
"$morvex" dec "${pw[@]}" "$work/p4.ct" "$work/p4.out"
t1=$(now)
cmp -s "$work/p4.plain" "$work/p4.out" || die "p = 4: round trip differs"
echo "p4_header_p $((16#$(od -An -tx1 -j12 -N4 "$work/p4.ct" | \
    tr -d ' \n'))) count"
echo "p4_dec_seconds $(elapsed "$t0" "$t1") s"

# 3. N = 2^20, r = 8.
echo "soak.sh: a decryption at N = 2^20, r = 8" >&2
head -c 1048576 /dev/urandom > "$work/big.plain"
"$morvex" enc -f --logN 20 -r 8 -p 1 "${pw[@]}" "$work/big.plain" \
    "$work/big.ct"
t0=$(now)
"$timebin" -v -o "$work/big.time" "$morvex" dec -f "${pw[@]}" \
    "$work/big.ct" "$work/big.out"
t1=$(now)
cmp -s "$work/big.plain" "$work/big.out" || die "logN 20: round trip differs"
rss=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' \
    "$work/big.time")
[ -n "$rss" ] || die "logN 20: no peak memory in the time report"
echo "logN20_dec_seconds $(elapsed "$t0" "$t1") s"
echo "logN20_dec_peak_rss $rss KiB"
echo "logN20_dec_peak_rss_mib $((rss / 1024)) MiB"
echo "logN20_table_mib $((128 * 8 * 1048576 / 1048576)) MiB"
