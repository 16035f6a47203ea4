# Completes a command line in an interactive zsh on a pseudo-terminal, as a
# user's tab does, with the completion functions of FOLDER on fpath; prints
# what the terminal showed, escape sequences and all.
#   zsh -f zsh_complete.zsh FOLDER LINE
zmodload zsh/zpty || exit 1
folder=$1 line=$2
zpty -b z zsh -f -i
zpty -w z "PS1='> '; fpath=(${(q)folder} \$fpath); autoload -U compinit; compinit -u -D; zstyle ':completion:*' list-prompt ''; LISTMAX=1000"
# What is typed before the line editor waits for it may be dropped: each
# line waits for the prompt that follows the last one's output.
zpty -w z "print -r SETUP_''DONE"
zpty -r -m z out '*SETUP_DONE*'
zpty -r -m z out '*> '
# Two tabs list the candidates; the line is then dropped, and a command whose
# output the typed line cannot match tells that the listing is over.
zpty -w -n z "$line"$'\t\t\C-u'
zpty -w z "print -r COMPLETION_''DONE"
zpty -r -m z out '*COMPLETION_DONE*'
print -r -- "$out"
zpty -d z
