#!/bin/sh
# Shows the folder given as the only argument in the desktop's file browser.
# The station waits for this script to end, so the browser is started in the background.

if [ "$#" -ne 1 ] || [ -z "$1" ]; then
    echo "usage: revealInFinder.sh FOLDER" >&2
    exit 2
fi

folder=$1
case $folder in
    /*) ;;
    *) folder=$PWD/$folder ;; # a name that starts with '-' must not read as an option
esac

if [ ! -d "$folder" ]; then
    echo "revealInFinder.sh: not a folder: $folder" >&2
    exit 1
fi

if ! command -v xdg-open >/dev/null 2>&1; then
    echo "revealInFinder.sh: xdg-open is not installed" >&2
    exit 1
fi

xdg-open "$folder" </dev/null >/dev/null 2>&1 &
exit 0
