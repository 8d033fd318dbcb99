# bash completion for morvex(1)
#
# Completes the command word, the options of enc, dec and info, the methods
# of --passphrase (with environment variable names after env: and paths after
# file:), and file names for the operands.  Needs nothing but bash itself.

# _morvex_trim_breaks CUR: removes from every reply the part of CUR that
# bash treats as a separate word (up to its last ':' or '=' when that
# character is a word break), since bash replaces only the text after it.
_morvex_trim_breaks()
{
	local cur=$1 c head i
	for c in : =; do
		[[ $cur == *"$c"* && $COMP_WORDBREAKS == *"$c"* ]] || continue
		head=${cur%"${cur##*"$c"}"}
		for i in "${!COMPREPLY[@]}"; do
			COMPREPLY[i]=${COMPREPLY[i]#"$head"}
		done
		cur=${cur#"$head"}
	done
}

# _morvex_passphrase PREFIX CUR: replies for a --passphrase argument CUR,
# each reply starting with PREFIX (empty, or "--passphrase=").
_morvex_passphrase()
{
	local prefix=$1 cur=$2 m f
	local -a methods=(dev:tty-stdin dev:stdin-once dev:tty-once env: file:)
	case $cur in
	env:*)
		while IFS= read -r m; do
			COMPREPLY+=("${prefix}env:$m")
		done < <(compgen -e -- "${cur#env:}")
		;;
	file:*)
		compopt -o filenames 2>/dev/null
		while IFS= read -r f; do
			COMPREPLY+=("${prefix}file:$f")
		done < <(compgen -f -- "${cur#file:}")
		;;
	*)
		for m in "${methods[@]}"; do
			[[ $m == "$cur"* ]] && COMPREPLY+=("$prefix$m")
		done
		# "env:" and "file:" want more text after them.
		[[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *: ]] &&
		    compopt -o nospace 2>/dev/null
		;;
	esac
}

_morvex()
{
	local line=${COMP_LINE:0:COMP_POINT} cur
	local -a w
	COMPREPLY=()

	# Split on blanks ourselves: bash also splits words at ':' and '=',
	# which would cut "env:NAME" and "--logN=16" apart.
	read -ra w <<< "$line"
	if [[ -z $line || $line == *[[:space:]] ]]; then
		cur=
	else
		cur=${w[${#w[@]}-1]}
		unset 'w[${#w[@]}-1]'
	fi
	local n=${#w[@]}

	if ((n == 1)); then
		COMPREPLY=($(compgen -W "enc dec info --version" -- "$cur"))
		return 0
	fi
	case ${w[1]} in
	enc | dec | info) ;;
	*) return 0 ;;
	esac

	# Walk the words between the command and CUR as the option parser
	# would: options end at the first operand, at "-" or after "--".
	local i arg want= operands=0 pass=0 opts_done=0
	for ((i = 2; i < n; i++)); do
		arg=${w[i]}
		if [[ -n $want ]]; then
			want=
			continue
		fi
		if ((opts_done)) || [[ $arg != -* || $arg == - ]]; then
			opts_done=1
			operands=$((operands + 1))
			continue
		fi
		case $arg in
		--) opts_done=1 ;;
		--logN) want=$arg ;;
		--passphrase) want=$arg; pass=1 ;;
		--passphrase=*) pass=1 ;;
		--*) ;;
		-*)
			# A cluster of short options: the first one that takes
			# an argument ends it, and wants the next word unless
			# the rest of the cluster is that argument.
			local k=1 ch
			while ((k < ${#arg})); do
				ch=${arg:k:1}
				case $ch in
				P) pass=1 ;;
				M | m | p | r | t)
					((k == ${#arg} - 1)) && want=-$ch
					break
					;;
				esac
				k=$((k + 1))
			done
			;;
		esac
	done

	if [[ $want == --passphrase ]]; then
		_morvex_passphrase "" "$cur"
		_morvex_trim_breaks "$cur"
		return 0
	fi
	# The other option arguments are numbers and sizes.
	[[ -n $want ]] && return 0

	if ((!opts_done)) && [[ $cur == --passphrase=* ]]; then
		_morvex_passphrase --passphrase= "${cur#--passphrase=}"
		_morvex_trim_breaks "$cur"
		return 0
	fi
	if ((!opts_done)) && [[ $cur == -* ]]; then
		local -a opts=(-f --logN -M -m -p -r -t -v)
		((pass)) || opts+=(-P --passphrase)
		COMPREPLY=($(compgen -W "${opts[*]}" -- "$cur"))
		return 0
	fi

	# Operands: the input, then for enc and dec the output.
	local maxops=2
	[[ ${w[1]} == info ]] && maxops=1
	if ((operands < maxops)); then
		compopt -o filenames 2>/dev/null
		local f
		while IFS= read -r f; do
			COMPREPLY+=("$f")
		done < <(compgen -f -- "$cur")
		_morvex_trim_breaks "$cur"
	fi
	return 0
}

complete -F _morvex morvex
