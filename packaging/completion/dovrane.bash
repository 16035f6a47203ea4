# bash completion of dovrane: commands, their options, setting keys and the
# names of the profile's parcels.

# The parcels' names, one a line, as `dovrane list --complete` prints them
# (each parcel's own name, not those of its files or its download). The
# profile the command line names is the one asked.
_dovrane_parcel_names()
{
    local profile=("$@")
    dovrane "${profile[@]}" list --complete 2>/dev/null
}

_dovrane()
{
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion -n = || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local commands="send serve pickup list remove purge transfers config slip demo window"
    local keys="dovrane.parcel.archive.directory dovrane.parcel.download.directory
        dovrane.parcel.extract.directory dovrane.parcel.default.directory
        dovrane.parcel.keep.expired dovrane.servant.address dovrane.servant.port
        dovrane.servant.announce dovrane.servant.portmapping
        dovrane.directory.bootstrap dovrane.directory.port dovrane.window.port"

    # The command, the words after it, and the profile option before it.
    local i command="" sub="" profile=()
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --profile) profile=(--profile "${words[i+1]}"); ((i++)) ;;
            --profile=*) profile=("${words[i]}") ;;
            -*) ;;
            *)
                if [[ -z $command ]]; then command=${words[i]}
                elif [[ -z $sub ]]; then sub=${words[i]}
                fi ;;
        esac
    done

    case $prev in
        --profile|--into) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --name|--lifetime|--attempts|--size) return ;;
    esac

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands --profile --help --version -dovrane" -- "$cur"))
        return
    fi

    local options=""
    case $command in
        send) options="--name --lifetime --serve --json --help" ;;
        serve) options="--help" ;;
        pickup) options="--yes --into --no-extract --no-keep --attempts --json --help" ;;
        list|purge) options="--json --help" ;;
        remove) options="--json --help" ;;
        transfers) options="--json --help" ;;
        config) options="--unset --json --help" ;;
        slip) options="--json --help" ;;
        demo) options="--keep --size --help" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    case $command in
        send) COMPREPLY=($(compgen -f -- "$cur")) ;;
        pickup) COMPREPLY=($(compgen -f -- "$cur") $(compgen -W "-" -- "$cur")) ;;
        slip)
            if [[ -z $sub ]]; then COMPREPLY=($(compgen -W "show" -- "$cur"))
            else COMPREPLY=($(compgen -f -- "$cur")); fi ;;
        transfers)
            [[ -z $sub ]] && COMPREPLY=($(compgen -W "cancel pause resume retry remove" -- "$cur")) ;;
        config)
            [[ -z $sub ]] && COMPREPLY=($(compgen -W "$keys" -- "$cur")) ;;
        remove)
            # Names are matched as they are, not through compgen's word
            # splitting and quote removal, and offered quoted as one word
            # (quoted here, so readline's quoting of file names stays off).
            compopt +o filenames 2>/dev/null
            local name typed=${cur//\\/}
            while IFS= read -r name; do
                [[ -n $name && $name == "$typed"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
            done < <(_dovrane_parcel_names "${profile[@]}") ;;
    esac
} &&
    complete -F _dovrane -o filenames dovrane
