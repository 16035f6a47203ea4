#!/usr/bin/env bash
# The shell completions against the real program: commands, a command's
# options, setting keys, and the names of the parcels of the profile that
# the command line names (bash), and the same names read by zsh's function.
#   completion_test.sh DOVRANE SOURCE_DIR
set -euo pipefail
dovrane=$1 source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin" "$scratch/files"
ln -s "$dovrane" "$scratch/bin/dovrane"
export PATH=$scratch/bin:$PATH HOME=$scratch
profile=$scratch/profile
echo "a letter" >"$scratch/files/letter.txt"
dovrane --profile "$profile" send --name 'Holiday 2026' "$scratch/files/letter.txt" >/dev/null
dovrane --profile "$profile" send --name 'Taxes "2025"' "$scratch/files/letter.txt" >/dev/null
dovrane --profile "$profile" send --name 'Call 10:30' "$scratch/files/letter.txt" >/dev/null
# A received parcel, pending as its sender does not serve: its download
# carries names of its own ("Taxes \"2025\".parc"), which are no parcel's.
received=$scratch/received
slip=$(find "$scratch" -name 'Taxes "2025".slip' | head -n 1)
[[ -f $slip ]] || { echo "completion_test: send left no slip" >&2; exit 1; }
dovrane --profile "$received" pickup --attempts 1 "$slip" >/dev/null 2>&1 || true

fail() { echo "completion_test: $*" >&2; exit 1; }

# One completion in bash: the words of a command line, the last one being
# completed; prints the candidates one a line.
complete_bash() {
  bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _dovrane dovrane "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$source/packaging/completion/dovrane.bash" "$@"
}

expect() {
  local want=$1; shift
  local got
  got=$(complete_bash "$@")
  grep -qxF -- "$want" <<<"$got" || fail "completing '$*' gave '$got', not '$want'"
}

expect pickup dovrane pi
expect send dovrane --profile "$profile" se
expect --no-keep dovrane pickup --no-k
expect --yes dovrane pickup --y
expect --unset dovrane config --un
expect dovrane.servant.port dovrane config dovrane.servant.p
expect retry dovrane transfers re
expect 'Holiday\ 2026' dovrane --profile "$profile" remove Hol
expect 'Taxes\ \"2025\"' dovrane --profile "$profile" remove Tax
[[ -z $(complete_bash dovrane --profile "$profile" remove Nothing) ]] || fail "a name no parcel has was offered"
got=$(complete_bash dovrane --profile "$received" remove '')
[[ $got == 'Taxes\ \"2025\"' ]] || fail "the received profile offered '$got', not its one parcel"

if command -v zsh >/dev/null; then
  zsh -n "$source/packaging/completion/_dovrane" || fail "the zsh completion does not parse"
  # The parcel names as zsh's completion reads them, of the profile that
  # the command line names, with the completion system's _describe standing
  # in to print what it would offer.
  zsh_names() {
    zsh -f -c '
      _describe() {
        local n
        for n in ${(P)${@[-1]}}; do
          n=${n//\\:/$'"'"'\1'"'"'}; n=${n%%:*}; print -r -- ${n//$'"'"'\1'"'"'/:}
        done
      }
      source <(sed -n "/^_dovrane_profile_of_words()/,/^}/p;/^_dovrane_parcel_names()/,/^}/p" "$1")
      shift
      words=("$@"); CURRENT=$#
      local -a _dovrane_profile
      _dovrane_profile_of_words
      _dovrane_parcel_names' _ "$source/packaging/completion/_dovrane" "$@"
  }
  names=$(zsh_names dovrane --profile "$profile" remove '')
  grep -qxF 'Holiday 2026' <<<"$names" || fail "zsh offered '$names'"
  grep -qxF 'Taxes "2025"' <<<"$names" || fail "zsh offered '$names'"
  grep -qxF 'Call 10:30' <<<"$names" || fail "zsh offered '$names'"
  names=$(zsh_names dovrane "--profile=$received" remove '')
  [[ $names == 'Taxes "2025"' ]] || fail "zsh offered '$names' for the received profile"
  # And through zsh's own completion system, driven on a pseudo-terminal as
  # a user's tab would drive it: the second _arguments call of a command
  # must still ask the profile the command line names.
  if zsh -f -c 'zmodload zsh/zpty' 2>/dev/null; then
    mkdir -p "$scratch/zsh"
    cp "$source/packaging/completion/_dovrane" "$scratch/zsh/"
    listed=$(timeout 30 zsh -f "$source/tests/packaging/zsh_complete.zsh" "$scratch/zsh" \
               "dovrane --profile ${profile// /\\ } remove " |
             sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr '\r' '\n') ||
      fail "zsh's completion did not finish: $listed"
    grep -qF 'Holiday 2026' <<<"$listed" || fail "zsh's completion listed '$listed'"
    grep -qF 'Taxes "2025"' <<<"$listed" || fail "zsh's completion listed '$listed'"
  fi
else
  echo "completion_test: zsh is not installed; its completion was not tried"
fi
echo "completion_test: ok"
