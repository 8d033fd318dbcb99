#!/usr/bin/env bash
# usage: build-debs.sh BUILD_DIR OUT_DIR
#
# Builds the Debian packages of a built tree configured for /usr: morvex
# (the tool), libmorvexenc<soversion> (the shared library) and
# libmorvexenc-dev, each from its install component, with the copyright
# file and changelog in /usr/share/doc/<package>, dependencies from
# dpkg-shlibdeps, for the library an shlibs file, a symbols file (each name
# with the first release of its version node, symbols.nodes) and an
# ldconfig trigger in place of maintainer scripts, and the examples in the
# -dev package.  Prints the paths of the packages.
#
# The packages are reproducible, as Debian's reproducible builds want them:
# every file's time is SOURCE_DATE_EPOCH (from the environment, else the
# date of the changelog entry), which dpkg-deb also gives the archive;
# lists are sorted bytewise; sizes are counted from file sizes, not from
# the file system's blocks; the build flags keep build paths out of the
# binaries (cmake/buildflags.cmake).
set -euo pipefail
export LC_ALL=C

build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
# shellcheck source=/dev/null
. "$build/debian-build.conf"
here=$source_dir/packaging/debian

die() { echo "build-debs.sh: $*" >&2; exit 1; }
[ "$prefix" = /usr ] ||
    die "the tree is configured for $prefix; Debian packages need -DCMAKE_INSTALL_PREFIX=/usr"
[ -n "$maintainer" ] ||
    die "set the Maintainer field: -DMORVEX_DEB_MAINTAINER='Full Name <address>'"

debversion=$version-$revision
arch=$(dpkg --print-architecture)
# The architectures whose builds pass the whole test suite (README,
# Platforms): a package's Architecture field names only one of them.
supported="amd64 arm64 armhf i386 ppc64el s390x"
case " $supported " in
*" $arch "*) ;;
*) die "$arch is not a supported architecture ($supported)" ;;
esac
libpkg=libmorvexenc$soversion
work=$(mktemp -d "${TMPDIR:-/tmp}/morvex-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Each package is staged in debian/<package> of a scratch source tree, where
# dpkg-shlibdeps expects the files it looks at.
src=$work/src
mkdir -p "$src/debian" && : > "$src/debian/control"
sed -e "s|@MORVEX_DEB_VERSION@|$debversion|" \
    -e "s|@MORVEXENC_SOVERSION@|$soversion|g" \
    -e "s|@MORVEX_DEB_MAINTAINER@|$maintainer|" \
    "$here/changelog.in" | gzip -9n > "$work/changelog.Debian.gz"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
	stamp=$(sed -n '/^ -- /{s/^ -- .*  //p;q}' "$here/changelog.in")
	[ -n "$stamp" ] && SOURCE_DATE_EPOCH=$(date -d "$stamp" +%s) ||
	    die "no date in the trailer line of $here/changelog.in"
fi
export SOURCE_DATE_EPOCH

# stage PACKAGE COMPONENT: installs the component and the package's docs,
# stripped as dh_strip would and with the modes Debian expects.
stage() {
	local root=$src/debian/$1 doc
	DESTDIR=$root cmake --install "$build" --component "$2" >/dev/null
	# dpkg-shlibdeps finds the package root by its DEBIAN directory.
	install -d "$root/DEBIAN"
	doc=$root/usr/share/doc/$1
	install -d "$doc"
	install -m 644 "$here/copyright" "$work/changelog.Debian.gz" "$doc/"
	find "$root" -type f -name '*.so.*' -exec strip \
	    --remove-section=.comment --remove-section=.note \
	    --strip-unneeded {} +
	find "$root" -type f -name '*.a' -exec strip --strip-debug \
	    --remove-section=.comment {} +
	[ ! -d "$root/usr/bin" ] || find "$root/usr/bin" -type f -exec strip \
	    --remove-section=.comment --remove-section=.note {} +
	find "$root" -type d -exec chmod 755 {} +
	find "$root" -type f -exec chmod 644 {} +
	[ ! -d "$root/usr/bin" ] || chmod 755 "$root"/usr/bin/*
}

# shlibdeps FILE: the Depends of that ELF file.
shlibdeps() {
	(cd "$src" && dpkg-shlibdeps -O -e"$1") |
	    sed -n 's/^shlibs:Depends=//p'
}

# symbols_file LIBRARY: the symbols file of the library package, every name
# that LIBRARY exports (version nodes included) with the release of its
# node from symbols.nodes, sorted; fails on a node that has none.
symbols_file() {
	local lines
	lines=$(nm -D --defined-only --with-symbol-versions "$1" |
	    awk -v nodes="$here/symbols.nodes" '
	    BEGIN {
		while ((getline l < nodes) > 0)
			if (l !~ /^#/ && split(l, f) == 2)
				release[f[1]] = f[2]
	    }
	    $2 == "A" { name = $3; node = $3 }
	    $2 != "A" { split($3, f, /@+/); name = f[1]; node = f[2] }
	    {
		if (!(node in release)) {
			print "no release for version node " node \
			    " in symbols.nodes" > "/dev/stderr"
			exit 1
		}
		print " " name "@" node " " release[node]
	    }') || return 1
	echo "libmorvexenc.so.$soversion $libpkg #MINVER#"
	echo "* Build-Depends-Package: libmorvexenc-dev"
	printf '%s\n' "$lines" | sort
}

# control PACKAGE DEPENDS SECTION MULTIARCH SUMMARY DESCRIPTION: writes
# DEBIAN/control and md5sums.
control() {
	local root=$src/debian/$1 size
	# As dpkg-gencontrol counts: each file and link its size in KiB,
	# rounded up, everything else 1 KiB.
	size=$(cd "$root" && find . -path ./DEBIAN -prune -o -printf '%y %s\n' |
	    awk '{ n += ($1 == "f" || $1 == "l") ? int(($2 + 1023) / 1024) : 1 }
	    END { print n }')
	{
		echo "Package: $1"
		echo "Source: morvex"
		echo "Version: $debversion"
		echo "Architecture: $arch"
		[ -z "$4" ] || echo "Multi-Arch: $4"
		echo "Maintainer: $maintainer"
		echo "Installed-Size: $size"
		echo "Depends: $2"
		echo "Section: $3"
		echo "Priority: optional"
		echo "Description: $5"
		printf '%s\n' "$6" | sed 's/^$/./; s/^/ /'
	} > "$root/DEBIAN/control"
	(cd "$root" && find usr -type f -print0 | sort -z |
	    xargs -0 md5sum) > "$root/DEBIAN/md5sums"
	chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
}

about="morvex protects one file at a time with a passphrase: a memory-hard
key derivation whose cost fits the machine's memory and time, AES-256-CTR
for the data and HMAC-SHA256 over header and data."

stage morvex tool
control morvex "$(shlibdeps "$src/debian/morvex/usr/bin/morvex")" utils "" \
    "protect files with a passphrase (memory-hard key, AES-256)" \
    "$about

This package holds the morvex command, its manual page and its
completions for bash, zsh and fish."

stage "$libpkg" lib
so=$(cd "$src/debian/$libpkg" && find usr -name "libmorvexenc.so.$soversion.*")
control "$libpkg" "$(shlibdeps "$src/debian/$libpkg/$so")" libs same \
    "library of morvex passphrase-protected containers" \
    "$about

This package holds the shared library libmorvexenc, which encrypts and
decrypts morvex containers in memory and on streams."
echo "libmorvexenc $soversion $libpkg (>= $version)" > "$src/debian/$libpkg/DEBIAN/shlibs"
symbols_file "$src/debian/$libpkg/$so" > "$src/debian/$libpkg/DEBIAN/symbols" ||
    die "cannot write the symbols file"
install -m 644 "$here/triggers" "$src/debian/$libpkg/DEBIAN/triggers"
chmod 644 "$src/debian/$libpkg/DEBIAN/shlibs" "$src/debian/$libpkg/DEBIAN/symbols"

stage libmorvexenc-dev dev
# The examples, as in the source tree: programs to build against the
# installed library.
examples=$src/debian/libmorvexenc-dev/usr/share/doc/libmorvexenc-dev/examples
install -d "$examples"
find "$source_dir/examples" -maxdepth 1 -type f ! -name '.*' \
    -exec install -m 644 {} "$examples/" \;
control libmorvexenc-dev "$libpkg (= $debversion)" libdevel same \
    "library of morvex passphrase-protected containers - development" \
    "$about

This package holds what programs need to build against libmorvexenc:
its C header, the static library, pkg-config files, a CMake package and
example programs in C, C++ and Python."

for p in morvex "$libpkg" libmorvexenc-dev; do
	deb=$out/${p}_${debversion}_$arch.deb
	find "$src/debian/$p" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
	dpkg-deb --root-owner-group -Zxz --build "$src/debian/$p" "$deb" >/dev/null
	echo "$deb"
done
