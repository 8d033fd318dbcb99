#!/usr/bin/env bash
# A file over 2 GiB through one build: a sparse plaintext of 2 GiB and a
# little more is encrypted to a container file and decrypted back to the
# same bytes.  Meant for a 32-bit build run natively, where the kernel
# refuses to open, or to write past 2 GiB in, a file opened without large
# file support (qemu-user opens every file with it, and hides the fault).
#
# usage: largefile.sh BUILD_DIR [SCRATCH_DIR]   (scratch: TMPDIR or /tmp;
#        it needs a little over 2 GiB free)
set -euo pipefail

dir=$1
# shellcheck source=tests/cross/common.sh
. "$(dirname "$0")/common.sh"

work=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/morvex-largefile.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Past 2^31 by three chunks and a part: the body's chunk boundaries and the
# held-back trailer fall beyond the 32-bit offset range.
size=$(((1 << 31) + 3 * 65536 + 1000))
# mark OFFSET TEXT: writes TEXT at OFFSET of the plaintext.
mark() {
	printf '%s' "$2" | dd of="$work/plain" bs=1 seek="$1" conv=notrunc \
	    status=none
}
truncate -s "$size" "$work/plain"
mark 0 start
mark $(((1 << 31) - 3)) "across 2 GiB"
mark $((size - 3)) end

export MORVEX_LARGEFILE_PW="large file"
what="$(arch_of "$dir"): a file of $size bytes"
if ! run_morvex "$dir" enc --logN 10 -r 1 -p 1 \
    --passphrase env:MORVEX_LARGEFILE_PW "$work/plain" "$work/c"; then
	echo "FAIL - $what: encryption"
	exit 1
fi
if [ "$(stat -c %s "$work/c")" -ne $((size + 128)) ]; then
	echo "FAIL - $what: the container is $(stat -c %s "$work/c") bytes"
	exit 1
fi
# The decrypted bytes go straight to cmp: no second copy on disk.
if ! run_morvex "$dir" dec --passphrase env:MORVEX_LARGEFILE_PW "$work/c" |
    cmp - "$work/plain"; then
	echo "FAIL - $what: decryption"
	exit 1
fi
echo "ok - $what round trip"
