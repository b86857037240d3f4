#!/usr/bin/env bash
# The bash completion of each program, as bash-completion drives it: COMP_WORDS and COMP_CWORD
# set, the completion function called, COMPREPLY compared with what a user should be offered.
set -uo pipefail
completions=$1/completion
shopt -s extglob
# compopt only works inside a completion bash is running; here it is a no-op.
compopt() { :; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin" "$scratch/share/quil-rizudezivi" "$scratch/photos/day"
cp "$1/share/FactoryDefault.plist" "$scratch/share/quil-rizudezivi/"
printf '#!/bin/sh\n' >"$scratch/bin/quil-defaults"
chmod +x "$scratch/bin/quil-defaults"
touch "$scratch/photos/a.jpg" "$scratch/photos/b.PNG" "$scratch/photos/notes.txt"
PATH=$scratch/bin:$PATH
cd "$scratch/photos" || exit 1

for f in "$completions"/*; do
    # shellcheck disable=SC1090
    source "$f"
done

failures=0
# command line (the word being completed last, possibly empty) | words that must be offered |
# words that must not be
check() {
    local line=$1 want=$2 unwanted=${3:-}
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    local function
    function=$(complete -p "${COMP_WORDS[0]}" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
    "$function"
    local got=" ${COMPREPLY[*]} " word bad=""
    for word in $want; do
        [[ $got == *" $word "* ]] || bad+=" missing $word"
    done
    for word in $unwanted; do
        [[ $got == *" $word "* ]] && bad+=" unwanted $word"
    done
    if [[ -n $bad ]]; then
        echo "FAIL '$line':$bad (offered:$got)"
        failures=$((failures + 1))
    else
        echo "ok   '$line'"
    fi
}

check 'quil-rizudezivi --' '--help --version'
check 'quil-rizudezivi ' 'a.jpg b.PNG day' 'notes.txt'
check 'quil-defaults ' 'read write delete export import set-pin remove-pin help --version'
check 'quil-defaults read prefGuest' 'prefGuestDataDays' 'prefDaysToSaveLogs'
check 'quil-defaults write prefStationFormKind ' '-string -bool -int -float -data -plist'
check 'quil-defaults write prefEntryJournal -bool ' 'true false'
check 'quil-defaults export ' 'a.jpg notes.txt'
check 'quil-notify ' 'post listen uploader help --help --version'
check 'quil-notify post quil' 'quilEmailerNotification quilDuriZoruvoduNotification quilXNotification'
check 'quil-notify listen quilXNotification --' '--count --timeout'
check 'quil-notify uploader --' '--folder --count --timeout'
check 'quil-notify uploader --folder ' 'day' 'a.jpg'
check 'quil-package ' 'make read journal retry failed forget help --version'
check 'quil-package journal ' '--raw --csv'
check 'quil-package forget ' '--before'
check 'quil-package make --' '--folder --customer-id --email --emails --mobile --fuse-action --default-image'
check 'quil-package make --folder ' 'day' 'a.jpg'
check 'quil-package make --customer-id ' '' 'a.jpg day'
check 'quil-package read ' 'a.jpg day' 'notes.txt b.PNG'
check 'quil-upload ' 'a.jpg day' 'notes.txt'
check 'quil-upload -' '--help --version'
check 'quil-durizoruvodu ' 'run status help'
check 'quil-durizoruvodu run --' '--folder --name --retry-first --retry-max --rescan --claim-timeout --help --version'
check 'quil-durizoruvodu status --folder ' 'day' 'a.jpg'
check 'quil-hotfolder --' '--folder --state --give-up-after --id-prefix --help --version'
check 'quil-hotfolder --folder ' 'day' 'a.jpg'
check 'quil-hotfolder --state ' 'a.jpg notes.txt'

exit $((failures > 0))
