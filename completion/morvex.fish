# fish completion for morvex(1): the command word, the options of enc, dec
# and info, the methods of --passphrase (environment variable names after
# env:, paths after file:) and file names for the operands.

function __morvex_passphrase
	set -l tok (commandline -ct | string replace -r -- '^--passphrase=' '')
	switch $tok
		case 'env:*'
			set -nx | string replace -r -- '^' 'env:'
		case 'file:*'
			__fish_complete_path (string replace -r -- '^file:' '' $tok) |
			    string replace -r -- '^' 'file:'
		case '*'
			printf '%s\n' dev:tty-stdin dev:stdin-once dev:tty-once env: file:
	end
end

set -l cmds enc dec info
complete -c morvex -f
complete -c morvex -n "not __fish_seen_subcommand_from $cmds --version" \
    -a 'enc' -d 'encrypt a file'
complete -c morvex -n "not __fish_seen_subcommand_from $cmds --version" \
    -a 'dec' -d 'decrypt a file'
complete -c morvex -n "not __fish_seen_subcommand_from $cmds --version" \
    -a 'info' -d 'print the parameters of a container'
complete -c morvex -n "not __fish_seen_subcommand_from $cmds --version" \
    -l version -d 'print the version'

set -l in_cmd "__fish_seen_subcommand_from $cmds"
complete -c morvex -n $in_cmd -F
complete -c morvex -n $in_cmd -s f -d 'skip the memory and CPU-time limits'
complete -c morvex -n $in_cmd -l logN -x -d 'log2 of the cost N'
complete -c morvex -n $in_cmd -s M -x -d 'memory cap in bytes'
complete -c morvex -n $in_cmd -s m -x -d 'fraction of the available memory'
complete -c morvex -n $in_cmd -s p -x -d 'parallelism p'
complete -c morvex -n $in_cmd -s r -x -d 'block size r'
complete -c morvex -n $in_cmd -s t -x -d 'CPU time limit in seconds'
complete -c morvex -n $in_cmd -s v -d 'print the parameters used'
complete -c morvex -n "$in_cmd; and not __fish_contains_opt passphrase" \
    -s P -d 'read the passphrase once from standard input'
complete -c morvex -n "$in_cmd; and not __fish_contains_opt -s P" \
    -l passphrase -x -a '(__morvex_passphrase)' -d 'passphrase method'
