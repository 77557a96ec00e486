# bash completion for velloq                                    -*- shell-script -*-
# History ids and contact addresses come from the command line's own --json output.

_velloq_history_ids()
{
    velloq history --json 2>/dev/null | sed -n 's/^ *"id": *"\([^"]*\)".*/\1/p'
}

_velloq_contacts()
{
    # The list comes from the service: never let a slow one hold the prompt.
    timeout 3 velloq contacts --json 2>/dev/null | grep -o '"email": *"[^"]*"' | sed 's/.*"\([^"]*\)"$/\1/'
}

_velloq()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local commands="account contacts help history send share"
    local command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        -*) ;;
        *) command=${COMP_WORDS[i]}; break ;;
        esac
    done
    COMPREPLY=()

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "--help --version" -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
        fi
        return
    fi

    case $command in
    share)
        case $prev in
        --retry | --cancel | --delete)
            mapfile -t COMPREPLY < <(compgen -W "$(_velloq_history_ids)" -- "$cur")
            return ;;
        --expire)
            mapfile -t COMPREPLY < <(compgen -W "12h 1d 7d 30d" -- "$cur")
            return ;;
        --max-downloads)
            mapfile -t COMPREPLY < <(compgen -W "1 10 100" -- "$cur")
            return ;;
        esac
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "--wait --json --expire --max-downloads --retry --cancel --delete --selection --verbose --help" -- "$cur")
        else
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        fi ;;
    history)
        mapfile -t COMPREPLY < <(compgen -W "--json --window --verbose --help" -- "$cur") ;;
    account)
        case $prev in
        account) mapfile -t COMPREPLY < <(compgen -W "login logout --verbose --help" -- "$cur") ;;
        esac ;;
    contacts)
        case $prev in
        contacts) mapfile -t COMPREPLY < <(compgen -W "add remove --json --verbose --help" -- "$cur") ;;
        remove) mapfile -t COMPREPLY < <(compgen -W "$(_velloq_contacts)" -- "$cur") ;;
        esac ;;
    send)
        if [[ $prev == send ]]; then
            if [[ $cur == -* ]]; then
                mapfile -t COMPREPLY < <(compgen -W "--verbose --help" -- "$cur")
            else
                mapfile -t COMPREPLY < <(compgen -W "$(_velloq_contacts)" -- "$cur")
            fi
        else
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        fi ;;
    help)
        [[ $prev == help ]] && mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur") ;;
    esac
}
complete -F _velloq velloq
