#!/usr/bin/env bash
# usage: bash tests/deps.sh build|test
#
# Installs the Debian packages that building needs (build), or that every
# stage of the test command needs (test, building included), where any of
# them is missing: apt-get update and install, through sudo when not root.
# This is the one list of them: the README's quick start, tests/run.sh and
# .ci/run all call it.  Where there is no dpkg or apt-get (not Debian) it
# says so and installs nothing; the build then names what it lacks, and
# the test stages whose tools are missing say "skipped".
set -euo pipefail

# The compiler, CMake and Ninja: the tool and library need nothing else.
build=(g++ cmake ninja-build pkg-config)
# The Release and sanitizer stages (GoogleTest, Google Benchmark, and
# OpenSSL's libcrypto as the tests' independent reference), the
# install and packaging tests (manual, completions, Debian tools, the
# Python example), the thread sanitizer, fuzz and valgrind stages.
test=(libgtest-dev libbenchmark-dev libssl-dev mandoc man-db dpkg-dev lintian
      bash-completion zsh fish python3 clang-14 libclang-rt-14-dev valgrind)
# The cross stage: compilers for the five targets and qemu-user; they are
# packaged for an x86-64 host.
cross=(g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-i686-linux-gnu
       g++-powerpc64le-linux-gnu g++-s390x-linux-gnu qemu-user-static)

case ${1:-} in
build) want=("${build[@]}") ;;
test)
	want=("${build[@]}" "${test[@]}")
	if [ "$(dpkg --print-architecture 2>/dev/null)" = amd64 ]; then
		want+=("${cross[@]}")
	fi
	;;
*) echo "usage: bash tests/deps.sh build|test" >&2; exit 2 ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1 ||
    ! command -v apt-get >/dev/null 2>&1; then
	echo "deps.sh: not a Debian system (no dpkg-query or apt-get):" \
	    "install the equivalents of ${want[*]} yourself" >&2
	exit 0
fi

missing=()
for p in "${want[@]}"; do
	status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) || status=
	[ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
	if ! command -v sudo >/dev/null 2>&1; then
		echo "deps.sh: missing packages ${missing[*]}; not root and no" \
		    "sudo: install them as root" >&2
		exit 1
	fi
	as_root=(sudo)
fi
echo "deps.sh: installing ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
