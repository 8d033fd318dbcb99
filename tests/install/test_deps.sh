#!/usr/bin/env bash
# tests/deps.sh against stand-ins for dpkg-query, dpkg, apt-get, sudo and id
# on a PATH of their own: what it installs (only the missing packages, the
# cross stage's on x86-64 only), how (apt-get update first, noninteractive,
# through sudo when not root), and when it refuses (not root and no sudo)
# or does nothing (everything there, or no dpkg).
#
# usage: test_deps.sh SOURCE_DIR
set -uo pipefail

src=$(cd "$1" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/morvex-deps.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# shellcheck source=tests/install/checks.sh
. "$src/tests/install/checks.sh"

# Stand-ins: FAKE_MISSING lists the packages not installed, FAKE_UID and
# FAKE_ARCH are what id -u and dpkg say; apt-get and sudo write what they
# were called with (and DEBIAN_FRONTEND) to $tmp/log.
bin=$tmp/bin
mkdir -p "$bin"
for t in bash env; do ln -s "$(command -v $t)" "$bin/$t"; done
cat > "$bin/dpkg-query" <<'EOF'
#!/bin/bash
p=${!#}
case " $FAKE_MISSING " in *" $p "*) exit 1 ;; esac
printf 'install ok installed'
EOF
cat > "$bin/dpkg" <<'EOF'
#!/bin/bash
echo "$FAKE_ARCH"
EOF
cat > "$bin/apt-get" <<'EOF'
#!/bin/bash
echo "apt-get $* [$DEBIAN_FRONTEND]" >> "$LOG"
EOF
cat > "$bin/sudo" <<'EOF'
#!/bin/bash
echo "sudo" >> "$LOG"
exec "$@"
EOF
cat > "$bin/id" <<'EOF'
#!/bin/bash
echo "$FAKE_UID"
EOF
chmod +x "$bin"/dpkg-query "$bin"/dpkg "$bin"/apt-get "$bin"/sudo "$bin"/id

# deps MODE MISSING UID ARCH [no-sudo|no-dpkg]: runs tests/deps.sh MODE;
# leaves its status in $rc, its standard error in $tmp/err and the calls
# in $tmp/log.
deps() {
	local path=$bin
	if [ $# -gt 4 ]; then
		path=$tmp/bin-$5
		rm -rf "$path" && cp -a "$bin" "$path"
		case $5 in
		no-sudo) rm "$path/sudo" ;;
		no-dpkg) rm "$path/dpkg-query" ;;
		esac
	fi
	: > "$tmp/log"
	env -i PATH="$path" LOG="$tmp/log" FAKE_MISSING="$2" FAKE_UID="$3" \
	    FAKE_ARCH="$4" bash "$src/tests/deps.sh" "$1" >/dev/null 2>"$tmp/err"
	rc=$?
}

# expect STATUS LOG...: the status and the calls, one line each.
expect() {
	local want=$1
	shift
	[ "$rc" = "$want" ] && [ "$(cat "$tmp/log")" = "$(printf '%s\n' "$@")" ] ||
	    { echo "status $rc, calls:"; cat "$tmp/log"; cat "$tmp/err"; return 1; }
}

nothing_missing() {
	deps build "" 0 amd64 && expect 0 "" &&
	    deps test "" 1000 amd64 && expect 0 ""
}
check "nothing missing: no apt-get, no sudo" nothing_missing

as_root() {
	deps build "cmake fish" 0 amd64 &&
	    expect 0 "apt-get update [noninteractive]" \
	    "apt-get install -y --no-install-recommends cmake [noninteractive]"
}
check "root: apt-get update, then install only what build lacks" as_root

with_sudo() {
	deps test "libgtest-dev qemu-user-static" 1000 amd64 &&
	    expect 0 sudo "apt-get update [noninteractive]" sudo \
	    "apt-get install -y --no-install-recommends libgtest-dev qemu-user-static [noninteractive]"
}
check "not root: through sudo; test adds the cross stage's on amd64" with_sudo

cross_on_amd64_only() {
	deps test "g++-s390x-linux-gnu valgrind" 0 arm64 &&
	    expect 0 "apt-get update [noninteractive]" \
	    "apt-get install -y --no-install-recommends valgrind [noninteractive]"
}
check "no cross compilers asked for off amd64" cross_on_amd64_only

no_sudo() {
	deps build "g++" 1000 amd64 no-sudo && expect 1 "" &&
	    grep -q 'missing packages g++; not root and no sudo' "$tmp/err"
}
check "not root without sudo: refuses, names the packages" no_sudo

not_debian() {
	deps build "g++" 0 amd64 no-dpkg && expect 0 "" &&
	    grep -q 'not a Debian system' "$tmp/err"
}
check "without dpkg-query: installs nothing and says so" not_debian

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
