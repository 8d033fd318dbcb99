#!/usr/bin/env bash
# Staged-install test: installs a built tree into a scratch DESTDIR and checks
# what a user or a program building against it gets there: the files and
# their places, the library's soname and exported symbols, the example built
# through pkg-config and through find_package (shared and static, C and
# C++) and run, the Python example through ctypes, a container of the library decrypted by the installed tool,
# the manual page (lint, synopsis against the usage text, every message of
# the sources shown) and the shell completions.  The Debian packages have a test of their own.
#
# usage: test_install.sh BUILD_DIR SOURCE_DIR
set -uo pipefail

build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/morvex-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# shellcheck source=tests/install/checks.sh
. "$src/tests/install/checks.sh"

message="Attack at dawn; bring the blue umbrella."

# ---- staged install --------------------------------------------------------
stage=$tmp/stage
prefix=/usr/local
if ! DESTDIR=$stage cmake --install "$build" --prefix "$prefix" \
    >"$tmp/install.log" 2>&1; then
	cat "$tmp/install.log"
	echo "FAIL - cmake --install"
	echo "0 passed, 1 failed"
	exit 1
fi
root=$stage$prefix
pcfile=$(find "$root" -name morvexenc.pc -path '*/pkgconfig/*' | head -n 1)
libdir=$(dirname "$(dirname "$pcfile")")
# Where zsh looks: site-functions, or vendor-completions for a /usr tree.
zsh_comp=$root/share/zsh/site-functions/_morvex
grep -qx 'CMAKE_INSTALL_PREFIX:PATH=/usr' "$build/CMakeCache.txt" &&
    zsh_comp=$root/share/zsh/vendor-completions/_morvex

files_present() {
	local f
	for f in bin/morvex share/man/man1/morvex.1.gz \
	    share/bash-completion/completions/morvex \
	    share/fish/vendor_completions.d/morvex.fish \
	    include/morvex/morvexenc.h; do
		[ -f "$root/$f" ] || { echo "missing $f"; return 1; }
	done
	[ -f "$zsh_comp" ] || { echo "missing $zsh_comp"; return 1; }
	[ -x "$root/bin/morvex" ] || { echo "bin/morvex not executable"; return 1; }
	for f in libmorvexenc.so.2.0.0 libmorvexenc.a pkgconfig/morvexenc.pc \
	    pkgconfig/morvexenc-static.pc \
	    cmake/morvexenc/morvexencConfig.cmake \
	    cmake/morvexenc/morvexencConfigVersion.cmake \
	    cmake/morvexenc/morvexencTargets.cmake; do
		[ -f "$libdir/$f" ] || { echo "missing $libdir/$f"; return 1; }
	done
	[ "$(readlink "$libdir/libmorvexenc.so.2")" = libmorvexenc.so.2.0.0 ] &&
	    [ "$(readlink "$libdir/libmorvexenc.so")" = libmorvexenc.so.2 ] ||
	    { echo "library symlinks wrong"; return 1; }
}
check "installed files and library links" files_present

# Only the public header is installed, it compiles on its own as C99 and as
# C++, and it pulls in nothing of the source tree.
header_public() {
	local list
	list=$(cd "$root/include" && find . -type f | sort)
	[ "$list" = "./morvex/morvexenc.h" ] ||
	    { echo "headers installed: $list"; return 1; }
	! grep -n '#include "' "$root/include/morvex/morvexenc.h" || return 1
	echo '#include <morvex/morvexenc.h>' > "$tmp/h.cpp"
	c++ -std=c++20 -Wall -Wextra -Werror -fsyntax-only \
	    -I"$root/include" "$tmp/h.cpp" &&
	    cc -std=c99 -pedantic-errors -Wall -Wextra -Werror -fsyntax-only \
	    -I"$root/include" -x c "$tmp/h.cpp"
}
check "public header alone and self-contained, C99 and C++" header_public

# A host program may have names of its own such as RESULT_OK (a macro or
# an enumerator) beside the header, which defines the prefixed names, the
# overhead and the release's numbers: those are what pkg-config, the CMake
# package and the tool say.
host_names() {
	cat > "$tmp/host.c" <<-'EOF'
	#define RESULT_ERR_READ "the host's own"
	#include <morvex/morvexenc.h>
	#include <stdio.h>
	enum { RESULT_OK = 42, RESULT_ERR_MISUSE = 43 };
	int
	main(void)
	{
		struct morvexenc_params P = MORVEXENC_PARAMS_ENC_DEFAULT;
		unsigned char out[MORVEXENC_OVERHEAD];
		int rc;

		P.logN = 1, P.r = 1, P.p = 1;
		rc = morvexenc_buf(NULL, 0, out, NULL, 0, &P, 0, 1);
		printf("%d.%d.%d %d %d %d %s\n", MORVEXENC_VERSION_MAJOR,
		    MORVEXENC_VERSION_MINOR, MORVEXENC_VERSION_PATCH,
		    MORVEXENC_OVERHEAD, rc == MORVEXENC_RESULT_OK,
		    (int)RESULT_OK + (int)MORVEXENC_RESULT_ERR_MISUSE,
		    RESULT_ERR_READ);
		return (0);
	}
	EOF
	cp "$tmp/host.c" "$tmp/host.cpp"
	local v got want
	v=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --modversion morvexenc) &&
	    [ "$("$root/bin/morvex" --version)" = "morvex $v" ] &&
	    grep -q "set(PACKAGE_VERSION \"$v\")" \
	    "$libdir/cmake/morvexenc/morvexencConfigVersion.cmake" ||
	    { echo "versions: pkg-config '$v', $("$root/bin/morvex" --version)"; return 1; }
	want="$v 128 1 57 the host's own"
	cc -std=c99 -pedantic-errors -Wall -Wextra -Werror -I"$root/include" \
	    -o "$tmp/host_c" "$tmp/host.c" -L"$libdir" -lmorvexenc \
	    -Wl,-rpath,"$libdir" &&
	    c++ -std=c++20 -Wall -Wextra -Werror -I"$root/include" \
	    -o "$tmp/host_cpp" "$tmp/host.cpp" -L"$libdir" -lmorvexenc \
	    -Wl,-rpath,"$libdir" || return 1
	for got in "$("$tmp/host_c")" "$("$tmp/host_cpp")"; do
		[ "$got" = "$want" ] || { echo "got '$got', want '$want'"; return 1; }
	done
}
check "header beside a host's RESULT_OK; version macros match the release" host_names

soname() {
	readelf -d "$libdir/libmorvexenc.so.2.0.0" > "$tmp/dyn" || return 1
	grep -q 'SONAME.*\[libmorvexenc\.so\.2\]' "$tmp/dyn" ||
	    { cat "$tmp/dyn"; return 1; }
	! grep -q 'NEEDED.*\[libcrypto\.' "$tmp/dyn" ||
	    { cat "$tmp/dyn"; return 1; }
}
check "soname libmorvexenc.so.2, needs no libcrypto" soname

# Both libraries define the public operations, by their plain C names, and
# no other name of ours: everything else is local (the archive keeps only
# weak definitions of inline code global, which a link merges).
public_ops=$(printf '%s\n' morvexdec_buf morvexdec_buf_header morvexdec_file \
    morvexdec_file_cookie_free morvexdec_file_copy morvexdec_file_copy_sink \
    morvexdec_file_header \
    morvexdec_file_prep morvexdec_file_printparams morvexenc_buf \
    morvexenc_file morvexenc_file_cookie_free morvexenc_file_copy \
    morvexenc_file_copy_sink \
    morvexenc_file_prep morvexenc_params_dec_default \
    morvexenc_params_enc_default morvexenc_strerror morvexenc_warnings | sort)
# defined_names TYPES NM-ARGS...: symbol names, as linked (not demangled),
# of the global definitions whose nm type letter is in TYPES.
defined_names() {
	local types=$1
	shift
	nm --defined-only "$@" |
	    awk -v t="$types" 'NF >= 3 && index(t, $2) {
		sub(/^[^ ]+ [^ ]+ /, ""); print }' |
	    sed 's/(.*//; s/@.*//' | sort -u
}
exports() {
	local got
	got=$(defined_names TDBRVWiu -D "$libdir/libmorvexenc.so.2.0.0")
	[ "$got" = "$public_ops" ] ||
	    { echo "shared:"; diff <(echo "$public_ops") <(echo "$got"); return 1; }
	got=$(defined_names TDBRGSiu -g "$libdir/libmorvexenc.a")
	[ "$got" = "$public_ops" ] ||
	    { echo "static:"; diff <(echo "$public_ops") <(echo "$got"); return 1; }
}
check "libraries define only the public operations globally" exports

# ---- the example, built against the staged install -------------------------
cp -R "$src/examples" "$tmp/ex"
export PKG_CONFIG_PATH=$libdir/pkgconfig

pc_version() {
	[ "$(pkg-config --modversion morvexenc)" = 1.4.0 ] || return 1
	# The .pc file is relative to itself, so staging keeps it right.
	[ "$(pkg-config --variable=includedir morvexenc)" -ef "$root/include" ]
}
check "pkg-config finds morvexenc 1.4.0 in the stage" pc_version

# run_example BINARY CONTAINER: runs it and checks its output.
run_example() {
	local out
	out=$("$1" "$2") || return 1
	[ "$out" = "$message" ] || { echo "output: $out"; return 1; }
	[ "$(stat -c %s "$2")" -eq $((${#message} + 1 + 128)) ] ||
	    { echo "container size $(stat -c %s "$2")"; return 1; }
}

# needs_shared BINARY yes|no: whether it loads libmorvexenc.so.2 (from the
# stage).
needs_shared() {
	local l
	l=$(ldd "$1") || return 1
	if [ "$2" = yes ]; then
		echo "$l" | grep -q "libmorvexenc.so.2 => $libdir/" ||
		    { echo "$l"; return 1; }
	else
		! echo "$l" | grep -q libmorvexenc || { echo "$l"; return 1; }
	fi
}

# The Makefile as its comment says to use it: PKG_CONFIG_PATH from the
# environment, an rpath for the shared library outside the default path.
ex_pkgconfig() {
	local p
	make -C "$tmp/ex" -s LDFLAGS="-Wl,-rpath,$libdir" all || return 1
	for p in roundtrip roundtrip_c; do
		needs_shared "$tmp/ex/$p" yes &&
		    run_example "$tmp/ex/$p" "$tmp/pc-$p.morvex" || return 1
	done
	needs_shared "$tmp/ex/roundtrip_c_static" no &&
	    run_example "$tmp/ex/roundtrip_c_static" "$tmp/pcs.morvex"
}
check "examples via pkg-config: C++ and C shared, C static" ex_pkgconfig

# The C and C++ programs report a result code by morvexenc_strerror.
ex_strerror() {
	local err p
	for p in roundtrip_c_static roundtrip; do
		err=$("$tmp/ex/$p" 2>&1 >/dev/null) &&
		    [ "$err" = "wrong passphrase: Passphrase is incorrect" ] ||
		    { echo "$p stderr: $err"; return 1; }
	done
}
check "C and C++ examples print result texts of the library" ex_strerror

ex_cmake() {
	local dir=$tmp/cm-$1 static=OFF p
	[ "$1" = static ] && static=ON
	cmake -S "$tmp/ex" -B "$dir" -DCMAKE_PREFIX_PATH="$root" \
	    -DMORVEXENC_STATIC=$static -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null &&
	    cmake --build "$dir" >/dev/null || return 1
	for p in roundtrip roundtrip_c; do
		needs_shared "$dir/$p" "$([ "$1" = shared ] && echo yes || echo no)" &&
		    run_example "$dir/$p" "$tmp/cm-$1-$p.morvex" || return 1
	done
}
check "example via find_package, shared library" ex_cmake shared
check "example via find_package, static library" ex_cmake static

# The Python example loads the staged library by its soname; the tool
# decrypts what it wrote.
ex_python() {
	local out err
	out=$(LD_LIBRARY_PATH=$libdir python3 "$tmp/ex/roundtrip.py" \
	    "$tmp/py.morvex" 2>"$tmp/py.err") || { cat "$tmp/py.err"; return 1; }
	err=$(cat "$tmp/py.err")
	[ "$out" = "$message" ] &&
	    [ "$err" = "wrong passphrase: Passphrase is incorrect" ] ||
	    { echo "stdout: $out"; echo "stderr: $err"; return 1; }
	MORVEX_EXAMPLE_PASS="example passphrase" "$root/bin/morvex" dec \
	    --passphrase env:MORVEX_EXAMPLE_PASS "$tmp/py.morvex" "$tmp/py.txt" &&
	    [ "$(cat "$tmp/py.txt")" = "$message" ]
}
if command -v python3 >/dev/null; then
	check "Python example via ctypes, read back by the tool" ex_python
else
	echo "skip - python3 not installed: Python example"
fi

# The installed tool opens what the installed library made.
tool_reads_library() {
	[ "$("$root/bin/morvex" --version)" = "morvex 1.4.0" ] || return 1
	MORVEX_EXAMPLE_PASS="example passphrase" "$root/bin/morvex" dec \
	    --passphrase env:MORVEX_EXAMPLE_PASS "$tmp/pc-roundtrip_c.morvex" \
	    "$tmp/pc.txt" &&
	    [ "$(cat "$tmp/pc.txt")" = "$message" ]
}
check "installed morvex decrypts the library's container" tool_reads_library

# ---- manual page -----------------------------------------------------------
man1=$root/share/man/man1/morvex.1.gz
if command -v mandoc >/dev/null; then
	man_lint() {
		local out
		out=$(mandoc -T lint -W all "$man1" 2>&1)
		[ -z "$out" ] || { echo "$out"; return 1; }
	}
	check "mandoc -T lint reports nothing" man_lint

	# The rendered synopsis says what the tool's usage text says, line
	# for line, with the same words.
	synopsis() {
		local want got
		want=$("$root/bin/morvex" 2>&1 >/dev/null |
		    sed 's/^usage: //; s/^ *//; s/  */ /g')
		got=$(mandoc -T ascii "$man1" | col -bx |
		    sed -n '/^SYNOPSIS/,/^DESCRIPTION/p' | sed '1d;$d' |
		    sed '/^ *$/d; s/^ *//; s/  */ /g')
		[ "$got" = "$want" ] ||
		    { diff <(echo "$want") <(echo "$got"); return 1; }
	}
	check "manual synopsis matches the usage text" synopsis

	# DIAGNOSTICS and the examples show every message of the sources.
	man_messages() {
		local srcs
		srcs=$(cd "$src" && find main lib lib-platform libhollin -name '*.cpp' |
		    sort | sed "s|^|$src/|")
		# shellcheck disable=SC2086
		mandoc -T ascii "$man1" | col -bx |
		    perl "$src/tests/install/messages.pl" $srcs
	}
	check "manual shows every message the tool can print" man_messages
else
	echo "skip - mandoc not installed: manual page lint"
fi
if command -v man >/dev/null; then
	man_renders() {
		local err
		err=$(LC_ALL=C MANWIDTH=80 man -l "$man1" 2>&1 >"$tmp/man.txt")
		[ -z "$err" ] || { echo "$err"; return 1; }
		grep -q '^SECURITY CONSIDERATIONS' "$tmp/man.txt"
	}
	check "man -l renders without complaint" man_renders
else
	echo "skip - man (man-db) not installed: manual page rendering"
fi

# ---- bash completion -------------------------------------------------------
# Each case: the command line up to the cursor, then the replies expected
# (space-separated, in order), as bash would offer them.
mkdir -p "$tmp/files/sub" && : > "$tmp/files/plain.txt"
completion() {
	local script=$root/share/bash-completion/completions/morvex
	(
		cd "$tmp/files" || exit 1
		export MORVEX_TEST_PASS=x MORVEX_TEST_PATH=y
		# shellcheck source=/dev/null
		source "$script" || exit 1
		complete -p morvex | grep -q -- '-F _morvex' || exit 1
		bad=0
		while IFS='|' read -r line want; do
			COMP_LINE=$line
			COMP_POINT=${#line}
			COMP_WORDBREAKS=$' \t\n"'"'"'><=;|&(:'
			_morvex 2>/dev/null
			# Bash sorts file names itself; compare as sorted.
			got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
			want=$(printf '%s\n' $want | sort | xargs)
			if [ "$got" != "$want" ]; then
				echo "'$line': got '$got', want '$want'"
				bad=1
			fi
		done <<-'EOF'
		morvex |enc dec info --version
		morvex d|dec
		morvex --v|--version
		morvex enc --|--logN --passphrase
		morvex enc -|-f --logN -M -m -p -r -t -v -P --passphrase
		morvex enc -P -|-f --logN -M -m -p -r -t -v
		morvex dec --passphrase env:X -|-f --logN -M -m -p -r -t -v
		morvex enc --passphrase |dev:tty-stdin dev:stdin-once dev:tty-once env: file:
		morvex enc --passphrase dev:t|tty-stdin tty-once
		morvex enc --passphrase e|env:
		morvex enc --passphrase env:MORVEX_TEST_PA|MORVEX_TEST_PASS MORVEX_TEST_PATH
		morvex enc --passphrase file:pl|plain.txt
		morvex enc --passphrase=dev:s|stdin-once
		morvex enc -t |
		morvex enc -vt |
		morvex enc -t2 p|plain.txt
		morvex enc --logN |
		morvex info p|plain.txt
		morvex info plain.txt |
		morvex enc plain.txt |plain.txt sub
		morvex enc plain.txt out |
		morvex enc plain.txt -|
		morvex enc -- -|
		morvex ENC |
		EOF
		exit $bad
	)
}
check "bash completion of commands, options and passphrase methods" completion

# ---- zsh and fish completion ----------------------------------------------
# Without the shell only the installed file is known to be there (above).
if command -v zsh >/dev/null; then
	# Parses, and compinit takes it up as the completion of morvex.
	zsh_completion() {
		zsh -n "$zsh_comp" || return 1
		zsh -f -c 'fpath=("$1" $fpath); autoload -Uz compinit
		    compinit -u -d "$2/zcompdump"; [[ $_comps[morvex] == _morvex ]]' \
		    zsh "$(dirname "$zsh_comp")" "$tmp"
	}
	check "zsh completion parses and is registered for morvex" zsh_completion
else
	echo "skip - zsh not installed: zsh completion"
fi
fish_comp=$root/share/fish/vendor_completions.d/morvex.fish
if command -v fish >/dev/null; then
	# Each case: the command line, then the candidates expected (sorted).
	fish_completion() {
		fish -n "$fish_comp" || return 1
		local bad=0 line want got
		while IFS='|' read -r line want; do
			got=$(cd "$tmp/files" && MORVEX_TEST_PASS=x fish \
			    --no-config -c "source $fish_comp; complete -C '$line'" |
			    cut -f1 | sort | paste -sd " ")
			if [ "$got" != "$want" ]; then
				echo "'$line': got '$got', want '$want'"
				bad=1
			fi
		done <<-'EOF'
		morvex |dec enc info
		morvex --v|--version
		morvex d|dec
		morvex enc --pa|--passphrase
		morvex enc --passphrase dev:|dev:stdin-once dev:tty-once dev:tty-stdin
		morvex enc --passphrase env:MORVEX_TEST_PA|env:MORVEX_TEST_PASS
		morvex enc --passphrase file:pl|file:plain.txt
		morvex info pl|plain.txt
		EOF
		return $bad
	}
	check "fish completion of commands, options and passphrase methods" \
	    fish_completion
else
	echo "skip - fish not installed: fish completion"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
