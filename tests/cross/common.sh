# Shared by the scripts of tests/cross/ (sourced): running a build's
# programs, natively or through the command its toolchain file names.

# run_morvex DIR ARGS...: that build's morvex, through its emulator or
# dynamic loader if it has one.
run_morvex() {
	local dir=$1 emu
	shift
	emu=$(sed -n 's/^MORVEX_EMULATOR_COMMAND:INTERNAL=//p' \
	    "$dir/CMakeCache.txt")
	local -a cmd=()
	[ -n "$emu" ] && IFS=';' read -r -a cmd <<<"$emu"
	"${cmd[@]}" "$dir/morvex" "$@"
}

# What a build runs on: the machine field of its morvex binary.
arch_of() {
	readelf -h "$1/morvex" | sed -n 's/^ *Machine: *//p'
}
