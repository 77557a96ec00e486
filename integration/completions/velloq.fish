# fish completion for velloq. History ids and contact addresses come from the command
# line's own --json output.

function __velloq_history_ids
    velloq history --json 2>/dev/null | string match -r -g '^\s*"id":\s*"([^"]*)"'
end

function __velloq_contacts
    timeout 3 velloq contacts --json 2>/dev/null | string match -a -r -g '"email":\s*"([^"]*)"'
end

set -l commands share history account contacts send help
complete -c velloq -f
complete -c velloq -n "not __fish_seen_subcommand_from $commands" -a share -d 'Share a file by link'
complete -c velloq -n "not __fish_seen_subcommand_from $commands" -a history -d 'List the shared files'
complete -c velloq -n "not __fish_seen_subcommand_from $commands" -a account -d 'Show, sign in or sign out'
complete -c velloq -n "not __fish_seen_subcommand_from $commands" -a contacts -d 'List, add or remove contacts'
complete -c velloq -n "not __fish_seen_subcommand_from $commands" -a send -d 'Send to a contact'
complete -c velloq -n "not __fish_seen_subcommand_from $commands" -a help -d "Show a command's options"
complete -c velloq -n "not __fish_seen_subcommand_from $commands" -l help -d 'Show the commands'
complete -c velloq -n "not __fish_seen_subcommand_from $commands" -l version -d 'Show the version'

complete -c velloq -n "__fish_seen_subcommand_from share" -F
complete -c velloq -n "__fish_seen_subcommand_from share" -l wait -d 'Stay until the upload is complete'
complete -c velloq -n "__fish_seen_subcommand_from share" -l json -d 'Print the record as JSON'
complete -c velloq -n "__fish_seen_subcommand_from share" -l expire -x -a '12h 1d 7d 30d' -d 'Let the link expire after a while'
complete -c velloq -n "__fish_seen_subcommand_from share" -l max-downloads -x -a '1 10 100' -d 'Let the link expire after N downloads'
complete -c velloq -n "__fish_seen_subcommand_from share" -l retry -x -a '(__velloq_history_ids)' -d 'Resume an interrupted upload'
complete -c velloq -n "__fish_seen_subcommand_from share" -l cancel -x -a '(__velloq_history_ids)' -d 'Stop an unfinished upload'
complete -c velloq -n "__fish_seen_subcommand_from share" -l delete -x -a '(__velloq_history_ids)' -d 'Revoke a link'
complete -c velloq -n "__fish_seen_subcommand_from share" -l selection -d 'Share the file selected in the file manager'
complete -c velloq -n "__fish_seen_subcommand_from history contacts" -l json -d 'Print JSON'
complete -c velloq -n "__fish_seen_subcommand_from history" -l window -d 'Open the All Uploads window'
complete -c velloq -n "__fish_seen_subcommand_from account" -a 'login logout'
complete -c velloq -n "__fish_seen_subcommand_from contacts; and not __fish_seen_subcommand_from add remove" -a 'add remove'
complete -c velloq -n "__fish_seen_subcommand_from contacts; and __fish_seen_subcommand_from remove" -a '(__velloq_contacts)'
complete -c velloq -n "__fish_seen_subcommand_from send" -F -a '(__velloq_contacts)'
complete -c velloq -n "__fish_seen_subcommand_from help" -a 'share history account contacts send'
complete -c velloq -n "__fish_seen_subcommand_from $commands; and not __fish_seen_subcommand_from help" -l verbose -d 'Show the log'
complete -c velloq -n "__fish_seen_subcommand_from $commands; and not __fish_seen_subcommand_from help" -l help -d "Show the command's options"
