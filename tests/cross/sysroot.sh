#!/usr/bin/env bash
# Target libraries for cross builds: downloads each target's OpenSSL and
# GoogleTest packages from the Debian mirror the host uses and unpacks them
# into its DIR, which the toolchain file cmake/toolchain-*.cmake takes as
# its sysroot.  The package lists of all the targets named are fetched in
# one update.  The host's apt state is left alone: the lists live under a
# scratch directory beside the first DIR and are removed afterwards.  A
# finished sysroot is reused until the package list below changes.
#
# usage: sysroot.sh ARCH DIR [ARCH DIR]...
#        (ARCH: a Debian architecture: arm64, armhf, i386, ppc64el, s390x)
set -euo pipefail

[ $# -ge 2 ] && [ $(($# % 2)) -eq 0 ] || {
	echo "usage: sysroot.sh ARCH DIR [ARCH DIR]..." >&2
	exit 2
}
pkgs=(libssl-dev libssl3 libgtest-dev)

# The targets still to fetch: "arch dir" pairs, dir made absolute (apt
# takes a relative one as relative to its own state directory).
archs=()
dirs=()
while [ $# -gt 0 ]; do
	mkdir -p "$2"
	dir=$(cd "$2" && pwd)
	if [ ! -f "$dir/.complete" ] ||
	    [ "$(cat "$dir/.complete")" != "$1 ${pkgs[*]}" ]; then
		archs+=("$1")
		dirs+=("$dir")
	fi
	shift 2
done
[ ${#archs[@]} -gt 0 ] || exit 0

apt=$(mktemp -d "${dirs[0]}/../.sysroot-apt.XXXXXX")
trap 'rm -rf "$apt"' EXIT
mkdir -p "$apt/lists/partial" "$apt/archives/partial"
list=$(IFS=,; echo "${archs[*]}")
common=(-q -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt"
    -o "APT::Sandbox::User=root")
apt-get "${common[@]}" -o "APT::Architecture=${archs[0]}" \
    -o "APT::Architectures=$list" update >"$apt/update.log" ||
    { cat "$apt/update.log" >&2; exit 1; }

for i in "${!archs[@]}"; do
	arch=${archs[$i]}
	dir=${dirs[$i]}
	find "$dir" -mindepth 1 -delete
	mkdir -p "$dir/debs"
	(cd "$dir/debs" && apt-get "${common[@]}" \
	    -o "APT::Architecture=$arch" -o "APT::Architectures=$arch" \
	    download "${pkgs[@]/%/:$arch}") >"$apt/download-$arch.log" ||
	    { cat "$apt/download-$arch.log" >&2; exit 1; }
	for deb in "$dir"/debs/*.deb; do
		dpkg-deb -x "$deb" "$dir"
	done
	printf '%s\n' "$arch ${pkgs[*]}" >"$dir/.complete"
done
