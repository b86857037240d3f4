#!/bin/sh
# The gphoto2 hook as gphoto2 runs it: ACTION and ARGUMENT in its environment. A download of a
# JPEG becomes one hand-off of the photo's full path with an identifier the station keeps whole;
# the other actions and other kinds of files post nothing.
# usage: gphoto2_hook_test.sh HOOK QUIL_NOTIFY   (on a session bus of its own)
set -eu
hook=$1
notify=$2
work=$(mktemp -d)
trap 'kill $listener 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/Tethered \"quoted\""
photo="$work/Tethered \"quoted\"/capt0001.jpg"
printf 'photo' >"$photo"
printf 'raw' >"$work/capt0002.cr2"

"$notify" listen quilEmailerNotification --count 2 --timeout 60 >"$work/heard" 2>"$work/err" &
listener=$!
i=0
until grep -q listening "$work/err"; do
  i=$((i + 1))
  [ $i -lt 600 ] || { echo "the listener never started" >&2; exit 1; }
  sleep 0.1
done

ACTION=start ARGUMENT= QUIL_NOTIFY=$notify sh "$hook"
ACTION=download ARGUMENT="$work/capt0002.cr2" QUIL_NOTIFY=$notify sh "$hook"
(cd "$work" && ACTION=download ARGUMENT="Tethered \"quoted\"/capt0001.jpg" QUIL_NOTIFY=$notify sh "$hook")
# The second hand-off is the end mark: nothing the hook posted may come between.
"$notify" post quilEmailerNotification '{"senderApp":"end mark"}'
wait $listener

cat "$work/heard"
first=$(head -n 1 "$work/heard")
second=$(sed -n 2p "$work/heard")
escaped=$(printf '%s' "$photo" | sed 's/"/\\"/g')
case $first in
*"\"imageFilePath\":\"$escaped\""*) ;;
*) echo "FAIL: the first hand-off is not the photo's: $first" >&2; exit 1 ;;
esac
case $first in
*'"senderApp":"QUIL-X Share.app"'*) ;;
*) echo "FAIL: not sent as the capture application: $first" >&2; exit 1 ;;
esac
id=$(printf '%s' "$first" | sed -n 's/.*"customerIDNumber":"\([^"]*\)".*/\1/p')
printf '%s\n' "$id" | grep -Eq '^gp-[0-9]{8}-[0-9]{6}-[0-9]+$' ||
  { echo "FAIL: identifier [$id] is not one the station keeps whole" >&2; exit 1; }
case $second in
*'"senderApp":"end mark"'*) ;;
*) echo "FAIL: the hook posted more than the one hand-off: $second" >&2; exit 1 ;;
esac
echo "ok"
