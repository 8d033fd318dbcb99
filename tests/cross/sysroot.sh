#!/usr/bin/env bash
# Target libraries for a cross build: downloads the target's OpenSSL and
# GoogleTest packages from the Debian mirror the host uses and unpacks them
# into DIR, which the toolchain file cmake/toolchain-ARCH.cmake takes as its
# sysroot.  The host's apt state is left alone: the target's package lists
# live under DIR/apt.  A finished sysroot is reused until the package list
# below changes.
#
# usage: sysroot.sh ARCH DIR    (ARCH: a Debian architecture, arm64 or s390x)
set -euo pipefail

arch=$1
dir=$2
pkgs=(libssl-dev libssl3 libgtest-dev)
stamp="$dir/.complete"
want="$arch ${pkgs[*]}"

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
	exit 0
fi
rm -rf "$dir"
mkdir -p "$dir/apt/lists/partial" "$dir/apt/archives/partial" "$dir/debs"
apt_opts=(-q -o "APT::Architecture=$arch" -o "APT::Architectures::=$arch"
    -o "Dir::State::Lists=$dir/apt/lists" -o "Dir::Cache=$dir/apt"
    -o "APT::Sandbox::User=root")
apt-get "${apt_opts[@]}" update >"$dir/apt/update.log"
(cd "$dir/debs" && apt-get "${apt_opts[@]}" download "${pkgs[@]}") \
    >"$dir/apt/download.log"
for deb in "$dir"/debs/*.deb; do
	dpkg-deb -x "$deb" "$dir"
done
rm -rf "$dir/apt/lists"
printf '%s\n' "$want" >"$stamp"
