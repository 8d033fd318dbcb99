#!/usr/bin/env bash
# Packaging test: builds the three Debian packages, lints them with lintian
# (any error or warning fails), checks their fields, control files and
# contents, builds them a second time from a copy of the source tree in
# another directory and compares the two byte for byte (and looks for build
# paths in them), then unpacks them into a scratch root and uses what a user
# and a developer get there: morvex --version, the manual page, and the
# examples built through pkg-config (shared and static) and CMake, and the
# Python one through ctypes.  The
# packages come from BUILD_DIR when it is configured for /usr with a
# maintainer, else from a tree of its own under BUILD_DIR/deb-tree.
# Exits 77 (skipped) when lintian or dpkg's tools are missing.
#
# usage: test_debian.sh BUILD_DIR SOURCE_DIR
set -uo pipefail

build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
for t in lintian dpkg-deb dpkg-shlibdeps; do
	command -v $t >/dev/null ||
	    { echo "skip - $t not installed: Debian packages"; exit 77; }
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/morvex-debian.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# shellcheck source=tests/install/checks.sh
. "$src/tests/install/checks.sh"
finish() { echo "$passed passed, $failed failed"; [ "$failed" -eq 0 ]; exit; }

version=1.4.0-1
arch=$(dpkg --print-architecture)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
debs=(morvex libmorvexenc2 libmorvexenc-dev)
message="Attack at dawn; bring the blue umbrella."

# A tree that is not for /usr, or has no maintainer, makes no packages.
refuses() {
	local fake=$tmp/fake out
	mkdir -p "$fake"
	while IFS='|' read -r prefix maint want; do
		printf "version=1.3.1 revision=1 soversion=2 maintainer='%s'
		    prefix='%s' source_dir='%s'\n" "$maint" "$prefix" "$src" \
		    > "$fake/debian-build.conf"
		if out=$(bash "$src/packaging/debian/build-debs.sh" "$fake" \
		    "$tmp/none" 2>&1) || [[ $out != *"$want"* ]] ||
		    [ -n "$(ls -A "$tmp/none" 2>/dev/null)" ]; then
			echo "prefix $prefix, maintainer '$maint': $out"
			return 1
		fi
	done <<-'EOF'
	/usr/local|A Packager <packager@example.org>|-DCMAKE_INSTALL_PREFIX=/usr
	/usr||-DMORVEX_DEB_MAINTAINER=
	EOF
}
check "package build refuses a tree not for /usr or without maintainer" refuses

# ---- build ----------------------------------------------------------------
tree=$build
if ! grep -qx 'CMAKE_INSTALL_PREFIX:PATH=/usr' "$build/CMakeCache.txt" ||
    grep -qx 'MORVEX_DEB_MAINTAINER:STRING=' "$build/CMakeCache.txt"; then
	# A test identity: .invalid never resolves, and these packages are
	# never distributed.
	tree=$build/deb-tree
	cmake -S "$src" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_INSTALL_PREFIX=/usr -DMORVEX_TESTS=OFF -DMORVEX_BENCH=OFF \
	    "-DMORVEX_DEB_MAINTAINER=morvex packaging test <packaging-test@morvex.invalid>" \
	    >"$tmp/configure.log" 2>&1 ||
	    { cat "$tmp/configure.log"; fail "configure package tree"; finish; }
fi
if ! cmake --build "$tree" -j 4 --target deb >"$tmp/build.log" 2>&1; then
	cat "$tmp/build.log"
	fail "build the packages"
	finish
fi
deb() { echo "$tree/deb/${1}_${version}_$arch.deb"; }
for p in "${debs[@]}"; do
	[ -f "$(deb "$p")" ] || { fail "package $p built"; finish; }
done
pass "three packages built"

# ---- lintian ----------------------------------------------------------------
lint() {
	local out
	out=$(lintian --fail-on error,warning "$(deb morvex)" \
	    "$(deb libmorvexenc2)" "$(deb libmorvexenc-dev)" 2>"$tmp/lintian.err")
	local rc=$?
	[ "$rc" -eq 0 ] && [ -z "$out" ] ||
	    { echo "lintian status $rc"; echo "$out"; cat "$tmp/lintian.err"; return 1; }
}
check "lintian reports no error and no warning" lint

# ---- fields and control files -----------------------------------------------
fields() {
	local d
	# The tool links the library statically: it needs neither us nor,
	# since AES is our own, OpenSSL.
	d=$(dpkg-deb -f "$(deb morvex)" Depends)
	[[ $d == *libc6* && $d != *libssl* && $d != *libmorvexenc* ]] ||
	    { echo "morvex Depends: $d"; return 1; }
	d=$(dpkg-deb -f "$(deb libmorvexenc2)" Depends)
	[[ $d == *libc6* && $d != *libssl* ]] ||
	    { echo "libmorvexenc2 Depends: $d"; return 1; }
	d=$(dpkg-deb -f "$(deb libmorvexenc-dev)" Depends)
	[ "$d" = "libmorvexenc2 (= $version)" ] ||
	    { echo "libmorvexenc-dev Depends: $d"; return 1; }
	for p in "${debs[@]}"; do
		d=$(dpkg-deb -f "$(deb "$p")" Maintainer)
		[[ $d != *localhost* && -n $d ]] || { echo "$p Maintainer: $d"; return 1; }
	done
}
check "dependencies between the packages, none on OpenSSL" fields

# The library runs ldconfig by trigger, declares its shlibs, and no
# package has maintainer scripts.
control_files() {
	local p list
	for p in "${debs[@]}"; do
		list=$(dpkg-deb --ctrl-tarfile "$(deb "$p")" | tar t | sed 's|^\./||' |
		    grep -v '^$' | sort | paste -sd ' ')
		case $p in
		libmorvexenc2) want="control md5sums shlibs symbols triggers" ;;
		*) want="control md5sums" ;;
		esac
		[ "$list" = "$want" ] || { echo "$p control: $list"; return 1; }
	done
	dpkg-deb -I "$(deb libmorvexenc2)" triggers | grep -qx 'activate-noawait ldconfig' &&
	    dpkg-deb -I "$(deb libmorvexenc2)" shlibs |
	    grep -qx "libmorvexenc 2 libmorvexenc2 (>= 1.4.0)"
}
check "ldconfig trigger, shlibs and symbols, no maintainer scripts" control_files

# With the symbols file, a program that uses a name of version node
# MORVEXENC_2.1 depends on the release that added the node, which a library
# without it does not satisfy; one that uses only MORVEXENC_2 names depends
# on the first release of soname 2.  dpkg-shlibdeps runs as in a package
# build, with the library package unpacked in its debian/ directory.
symbols_dependency() {
	local d=$tmp/shlibdeps lib want prog dep
	mkdir -p "$d/debian" && : > "$d/debian/control" &&
	    dpkg-deb -R "$(deb libmorvexenc2)" "$d/debian/libmorvexenc2" &&
	    dpkg-deb -x "$(deb libmorvexenc-dev)" "$d/dev" || return 1
	lib=$d/debian/libmorvexenc2/usr/lib/$triplet
	while read -r prog want; do
		printf '#include <morvex/morvexenc.h>\nint main(void) { %s }\n' \
		    "$(case $prog in
		    v2) echo 'return (morvexenc_strerror(0) == 0);' ;;
		    v2.1) echo 'return (morvexenc_warnings(MORVEXENC_WARNINGS_QUIET, 0, 0));' ;;
		    esac)" > "$d/$prog.c"
		cc -std=c99 -I"$d/dev/usr/include" -o "$d/$prog" "$d/$prog.c" \
		    "$lib/libmorvexenc.so.2" || return 1
		dep=$(cd "$d" && dpkg-shlibdeps -O -l"$lib" -e"$prog" 2>&1 |
		    sed -n 's/^shlibs:Depends=//p' | tr ',' '\n' |
		    sed -n 's/^ *\(libmorvexenc2 .*\)/\1/p')
		[ "$dep" = "$want" ] ||
		    { echo "$prog: '$dep', want '$want'"; return 1; }
	done <<-EOF
	v2 libmorvexenc2 (>= 1.3.1)
	v2.1 libmorvexenc2 (>= 1.4.0)
	EOF
	# The library before the node was 1.3.1-1.
	! dpkg --compare-versions 1.3.1-1 ge 1.4.0
}
check "a program using a MORVEXENC_2.1 name depends on libmorvexenc2 (>= 1.4.0)" \
    symbols_dependency

# Each package holds exactly its files (directories aside).
contents() {
	local p got want lib=./usr/lib/$triplet
	for p in "${debs[@]}"; do
		got=$(dpkg-deb -c "$(deb "$p")" | awk '$1 !~ /^d/ { print $6 }' | sort)
		case $p in
		morvex) want="./usr/bin/morvex
./usr/share/bash-completion/completions/morvex
./usr/share/fish/vendor_completions.d/morvex.fish
./usr/share/man/man1/morvex.1.gz
./usr/share/zsh/vendor-completions/_morvex" ;;
		libmorvexenc2) want="$lib/libmorvexenc.so.2
$lib/libmorvexenc.so.2.0.0" ;;
		libmorvexenc-dev) want="$lib/cmake/morvexenc/morvexencConfig.cmake
$lib/cmake/morvexenc/morvexencConfigVersion.cmake
$lib/cmake/morvexenc/morvexencTargets-release.cmake
$lib/cmake/morvexenc/morvexencTargets.cmake
$lib/libmorvexenc.a
$lib/libmorvexenc.so
$lib/pkgconfig/morvexenc-static.pc
$lib/pkgconfig/morvexenc.pc
./usr/include/morvex/morvexenc.h
$(cd "$src/examples" && find . -maxdepth 1 -type f ! -name '.*' |
    sed 's|^\.|./usr/share/doc/libmorvexenc-dev/examples|')" ;;
		esac
		want=$(printf '%s\n' "$want" ./usr/share/doc/$p/changelog.Debian.gz \
		    ./usr/share/doc/$p/copyright | sort)
		[ "$got" = "$want" ] ||
		    { echo "$p:"; diff <(echo "$want") <(echo "$got"); return 1; }
	done
	# The man page and changelog are gzip -9n: no name, no time stamp.
	# (Extracted whole first: a reader that stops after 8 bytes would
	# fail the pipeline with tar's SIGPIPE now and then.)
	dpkg-deb --fsys-tarfile "$(deb morvex)" |
	    tar xO ./usr/share/man/man1/morvex.1.gz >"$tmp/man.gz" &&
	    od -An -tx1 -N8 "$tmp/man.gz" | grep -q '1f 8b 08 00 00 00 00 00'
}
check "package contents" contents

# ---- reproducible -------------------------------------------------------------
# A second build of the same sources, copied to a directory of another name
# and built in a directory outside them, with the first tree's settings.
# The working tree's files as they are (tracked and new, not ignored) where
# git knows them, else everything but build trees.
copy_sources() {
	if git -C "$src" rev-parse --show-toplevel >/dev/null 2>&1; then
		(cd "$src" && git ls-files -z --cached --others --exclude-standard |
		    xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
		    tar --null -T - -cf -) | tar -C "$1" -xf -
	else
		tar -C "$src" --exclude='./build*' -cf - . | tar -C "$1" -xf -
	fi
}
second_build() {
	local copy=$tmp/second-place/other-sources bin=$tmp/second-out v
	local args=()
	mkdir -p "$copy" && copy_sources "$copy" || return 1
	# A checkout of another day: files older than the changelog's date,
	# which dpkg-deb's clamping alone would leave as they are.
	find "$copy" -exec touch -h -d @946684800 {} + || return 1
	for v in CMAKE_BUILD_TYPE CMAKE_C_COMPILER CMAKE_CXX_COMPILER CMAKE_C_FLAGS \
	    CMAKE_CXX_FLAGS CMAKE_INSTALL_PREFIX MORVEX_HARDEN \
	    MORVEX_DEB_MAINTAINER MORVEX_DEB_REVISION; do
		args+=("-D$v=$(sed -n "s/^$v:[A-Z]*=//p" "$tree/CMakeCache.txt")")
	done
	cmake -S "$copy" -B "$bin" -G Ninja -DMORVEX_TESTS=OFF -DMORVEX_BENCH=OFF \
	    "${args[@]}" >"$tmp/second.log" 2>&1 &&
	    cmake --build "$bin" -j 4 --target deb >>"$tmp/second.log" 2>&1 ||
	    { cat "$tmp/second.log"; return 1; }
	echo "$copy" > "$tmp/second.paths"
	echo "$bin" >> "$tmp/second.paths"
}
reproducible() {
	local p a b bad=0
	second_build || return 1
	for p in "${debs[@]}"; do
		a=$(deb "$p")
		b=$tmp/second-out/deb/$(basename "$a")
		cmp -s "$a" "$b" && continue
		bad=1
		echo "$p differs:"
		# Names, modes, owners and times, then contents.
		diff <(dpkg-deb -c "$a") <(dpkg-deb -c "$b") | head -n 10
		dpkg-deb -R "$a" "$tmp/cmp-a-$p" && dpkg-deb -R "$b" "$tmp/cmp-b-$p" &&
		    diff -r --no-dereference "$tmp/cmp-a-$p" "$tmp/cmp-b-$p" | head -n 20
	done
	return $bad
}
check "a second build elsewhere gives the same bytes" reproducible

# No file of a package names a directory of either build.
no_build_paths() {
	local p d found=0
	mkdir -p "$tmp/paths" || return 1
	for p in "${debs[@]}"; do
		dpkg-deb -R "$(deb "$p")" "$tmp/paths/$p" || return 1
	done
	# gzip'd files (manual, changelogs) are looked at uncompressed.
	find "$tmp/paths" -name '*.gz' -exec gunzip -k {} +
	while read -r d; do
		if grep -rlaF "$d" "$tmp/paths"; then
			echo "^ name $d"
			found=1
		fi
	done < <(printf '%s\n' "$src" "$build" "$tree"; cat "$tmp/second.paths" 2>/dev/null)
	return $found
}
check "no build path in any packaged file" no_build_paths

# ---- unpacked: the tool, its manual, the library ----------------------------
root=$tmp/root
for p in "${debs[@]}"; do dpkg-deb -x "$(deb "$p")" "$root"; done

version_ok() { [ "$("$root/usr/bin/morvex" --version)" = "morvex 1.4.0" ]; }
check "morvex --version from the package" version_ok

man_page() {
	local page=$root/usr/share/man/man1/morvex.1.gz err
	err=$(LC_ALL=C MANWIDTH=80 man -l "$page" 2>&1 >"$tmp/man.txt")
	[ -z "$err" ] && grep -q '^SYNOPSIS' "$tmp/man.txt" ||
	    { echo "$err"; return 1; }
	if command -v mandoc >/dev/null; then
		err=$(zcat "$page" | mandoc -T lint -W all 2>&1)
		[ -z "$err" ] || { echo "$err"; return 1; }
	fi
}
check "man morvex from the package" man_page

# run PROGRAM CONTAINER: the example's output and container size.
run() {
	local out
	out=$(LD_LIBRARY_PATH=$root/usr/lib/$triplet "$1" "$2" 2>/dev/null) &&
	    [ "$out" = "$message" ] &&
	    [ "$(stat -c %s "$2")" -eq $((${#message} + 1 + 128)) ] ||
	    { echo "$1: output '$out'"; return 1; }
}
examples() {
	local p
	# The examples that the -dev package ships.
	cp -R "$root/usr/share/doc/libmorvexenc-dev/examples" "$tmp/ex"
	PKG_CONFIG_PATH=$root/usr/lib/$triplet/pkgconfig \
	    make -C "$tmp/ex" -s roundtrip_c roundtrip_c_static || return 1
	LD_LIBRARY_PATH=$root/usr/lib/$triplet ldd "$tmp/ex/roundtrip_c" |
	    grep -q "libmorvexenc.so.2 => $root/" || return 1
	! ldd "$tmp/ex/roundtrip_c_static" | grep libmorvexenc || return 1
	run "$tmp/ex/roundtrip_c" "$tmp/c.morvex" &&
	    run "$tmp/ex/roundtrip_c_static" "$tmp/cs.morvex" || return 1
	cmake -S "$tmp/ex" -B "$tmp/cm" -DCMAKE_PREFIX_PATH="$root/usr" \
	    -DCMAKE_BUILD_TYPE=Release >/dev/null &&
	    cmake --build "$tmp/cm" >/dev/null || return 1
	for p in roundtrip roundtrip_c; do
		run "$tmp/cm/$p" "$tmp/cm-$p.morvex" || return 1
	done
	# What the library wrote, the packaged tool reads.
	MORVEX_EXAMPLE_PASS="example passphrase" "$root/usr/bin/morvex" dec \
	    --passphrase env:MORVEX_EXAMPLE_PASS "$tmp/cs.morvex" "$tmp/cs.txt" &&
	    [ "$(cat "$tmp/cs.txt")" = "$message" ]
}
check "examples built from the packages (pkg-config, CMake; C, C++)" examples

python_example() {
	local out
	out=$(LD_LIBRARY_PATH=$root/usr/lib/$triplet python3 \
	    "$root/usr/share/doc/libmorvexenc-dev/examples/roundtrip.py" \
	    2>"$tmp/py.err") &&
	    [ "$out" = "$message" ] &&
	    [ "$(cat "$tmp/py.err")" = "wrong passphrase: Passphrase is incorrect" ] ||
	    { echo "stdout: $out"; cat "$tmp/py.err"; return 1; }
}
if command -v python3 >/dev/null; then
	check "Python example (ctypes) with the packaged library" python_example
else
	echo "skip - python3 not installed: Python example"
fi

finish
