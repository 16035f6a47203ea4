#!/usr/bin/env bash
# An install to a prefix works on its own: the program on PATH is a link into
# its private folder, finds its components and texts there, and the manual
# page and the shell completions land where man and the shells look.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"

fail() { echo "install_test: $*" >&2; cat "$scratch/install.log" >&2; exit 1; }
[[ -L $prefix/bin/dovrane ]] || fail "bin/dovrane is no link"
[[ $(readlink "$prefix/bin/dovrane") == ../lib/dovrane/dovrane ]] || fail "bin/dovrane links elsewhere"
for file in lib/dovrane/dovrane lib/dovrane/libplatform.so lib/dovrane/components/libamappcore.so \
            lib/dovrane/components/libamsiblings.so lib/dovrane/locale/en-US lib/dovrane/locale/de lib/dovrane/window/index.html \
            share/man/man1/dovrane.1 share/bash-completion/completions/dovrane \
            share/zsh/vendor-completions/_dovrane lib/systemd/user/dovrane.service; do
  [[ -e $prefix/$file ]] || fail "$file was not installed"
done
[[ ! -e $prefix/bin/locale ]] || fail "texts were installed into bin/"

# Nothing of the build tree is needed: the run paths name the install's own
# folder. Moving the build tree aside is not possible here, so the check is
# that no installed file's run path names it.
for file in "$prefix"/lib/dovrane/dovrane "$prefix"/lib/dovrane/*.so "$prefix"/lib/dovrane/components/*.so; do
  if readelf -d "$file" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "$file still looks for libraries in the build tree"
  fi
done

# The installed program boots, loads its components, reads a slip and sends
# a parcel, in German, so the texts come from the installed locale folder.
# The program reads the locale's tag from the environment itself: no system
# locale of that name is needed. LC_ALL wins over LANG, so it is the one set.
export HOME=$scratch/home
out=$(cd / && LC_ALL=de_DE.UTF-8 "$prefix/bin/dovrane" --profile "$scratch/profile" \
        slip show "$source/examples/holiday.slip" 2>&1) || fail "slip show failed: $out"
grep -q "pickup://" <<<"$out" || fail "slip show printed no location: $out"
echo "a letter" >"$scratch/letter.txt"
out=$(cd / && LC_ALL=de_DE.UTF-8 "$prefix/bin/dovrane" --profile "$scratch/profile" \
        send --name Brief "$scratch/letter.txt" 2>&1) || fail "send failed: $out"
out=$(cd / && LC_ALL=de_DE.UTF-8 "$prefix/bin/dovrane" --profile "$scratch/profile" list 2>&1) ||
  fail "list failed: $out"
grep -q "Gesendet" <<<"$out" || fail "the list is not in German: $out"
"$prefix/bin/dovrane" --version | grep -q "[0-9]\.[0-9]" || fail "no version"
echo "install_test: ok"
