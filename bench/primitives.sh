#!/usr/bin/env bash
# Throughput of the body primitives on 64 KiB buffers, fast and portable
# paths, beside OpenSSL's own figures measured in the same run.  Prints one
# "name value unit" line per figure, then the ratios.
#
# usage: bench/primitives.sh [build-dir]   (default: build)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
bench=$build/bench/morvex_bench
[ -x "$bench" ] || { echo "no $bench: build the morvex_bench target" >&2; exit 1; }

# Google Benchmark prints bytes_per_second with binary prefixes.
mbps() {
	awk -v name="$1" '$1 == name {
		for (i = 2; i <= NF; i++) if ($i ~ /^bytes_per_second=/) {
			v = substr($i, 18); u = substr(v, length(v) - 2)
			v = substr(v, 1, length(v) - 3) + 0
			if (u == "G/s") v *= 1073741824
			else if (u == "M/s") v *= 1048576
			else if (u == "k/s") v *= 1024
			printf "%.1f\n", v / 1e6; exit
		}
	}'
}

openssl_mbps() {
	openssl speed -mr -seconds 3 -bytes 16384 -evp "$1" 2>/dev/null |
	    awk -F: '$1 == "+F" { printf "%.1f\n", $4 / 1e6 }'
}

out=$("$bench" --benchmark_min_time=1 --benchmark_filter='^BM_(SHA256_Update/65536/[01]|HMAC_SHA256_Buf/65536/[01]|aesctr_stream|aesctr_blocks_aesni|aesctr_blocks_portable)$' 2>/dev/null)

sha_fast=$(mbps BM_SHA256_Update/65536/0 <<<"$out")
sha_port=$(mbps BM_SHA256_Update/65536/1 <<<"$out")
hmac=$(mbps BM_HMAC_SHA256_Buf/65536/0 <<<"$out")
hmac_port=$(mbps BM_HMAC_SHA256_Buf/65536/1 <<<"$out")
ctr=$(mbps BM_aesctr_stream <<<"$out")
ctr_fast=$(mbps BM_aesctr_blocks_aesni <<<"$out")
ctr_port=$(mbps BM_aesctr_blocks_portable <<<"$out")
ossl_sha=$(openssl_mbps sha256)
ossl_ctr=$(openssl_mbps aes-256-ctr)

cat <<EOT
sha256_chosen $sha_fast MB/s
sha256_portable $sha_port MB/s
hmac_sha256_chosen $hmac MB/s
hmac_sha256_portable $hmac_port MB/s
aes256ctr_chosen $ctr MB/s
aes256ctr_aesni $ctr_fast MB/s
aes256ctr_portable $ctr_port MB/s
openssl_sha256 $ossl_sha MB/s
openssl_aes256ctr $ossl_ctr MB/s
EOT
awk -v a="$sha_fast" -v b="$ossl_sha" 'BEGIN { printf "ratio_sha256_to_openssl %.3f x\n", a / b }'
awk -v a="$ctr_fast" -v b="$ossl_ctr" 'BEGIN { printf "ratio_aesctr_to_openssl %.3f x\n", a / b }'
