#!/usr/bin/env bash
# Makes the README's screenshot (docs/station.png): the station window on a 1920 x 1080 screen
# under Xvfb with openbox, a photo handed over as the capture application would, and a guest's
# address typed in. Builds in Release (build/release) unless QUIL_BUILD names a build folder.
# QUIL_SCREENSHOT_SIZE=WIDTHxHEIGHT takes another screen (1080x1920 for the portrait one).
# Usage: scripts/screenshot.sh [OUTPUT.png]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$root/docs/station.png}
build=${QUIL_BUILD:-$root/build/release}

if [ -z "${QUIL_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUIL_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" >/dev/null
fi
for tool in Xvfb openbox xdotool import convert dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool is missing (scripts/install-deps.sh test)" >&2; exit 1; }
done

if [ -z "${QUIL_SCREENSHOT_INNER:-}" ]; then
  export QUIL_SCREENSHOT_INNER=1
  exec dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
  XDG_STATE_HOME=$work/home/.local/state XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME/Documents" "$XDG_RUNTIME_DIR" "$work/ForWeb"
chmod 700 "$XDG_RUNTIME_DIR"

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || { echo "screenshot.sh: timed out waiting for: $*" >&2; exit 1; }
    sleep 0.1
  done
}

size=${QUIL_SCREENSHOT_SIZE:-1920x1080}
exec 3< <(Xvfb -displayfd 1 -screen 0 "${size}x24" -dpi 96 -nolisten tcp 2>"$work/xvfb.log")
read -r display <&3
pids+=($(pgrep -n Xvfb))
export DISPLAY=:$display
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
# xprop succeeds before openbox is up too; wait for its check window.
wait_for 10 sh -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"

# A sunny photo, the kind the capture application hands over.
convert -size 3000x2000 gradient:'#6fa8e6-#f7dcae' \
  \( -size 3000x760 gradient:'#4a7d3f-#1e3b1c' \) -gravity south -composite \
  -fill '#f4c24d' -draw "circle 2150,560 2150,760" \
  -fill '#3d6b35' -draw "ellipse 700,1400 900,260 180,360" \
  -fill '#2f5a2a' -draw "ellipse 2400,1450 1000,240 180,360" \
  -quality 92 "$work/IMG_0042.jpg"

bin=$build/bin
"$bin/quil-defaults" write prefForWebUploadFolder "$work/ForWeb" >/dev/null
"$bin/quil-defaults" write prefForWebUploadFolderIsValid -bool true >/dev/null
"$bin/quil-defaults" write prefShowOptInCheckbox -bool true >/dev/null
# QUIL_SCREENSHOT_KEYBOARD=on shows the on-screen keyboard, as on a touch screen.
if [ -n "${QUIL_SCREENSHOT_KEYBOARD:-}" ]; then
  "$bin/quil-defaults" write prefOnScreenKeyboard "$QUIL_SCREENSHOT_KEYBOARD" >/dev/null
fi

"$bin/quil-rizudezivi" 2>"$work/station.log" &
pids+=($!)
wait_for 20 xdotool search --onlyvisible --name '^Quil-RizudEzivi$'

"$bin/quil-notify" post quilEmailerNotification \
  "{\"senderApp\":\"QUIL-X Share.app\",\"customerIDNumber\":\"42_01\",\"imageFilePath\":\"$work/IMG_0042.jpg\"}"
wait_for 20 grep -q "Photo intake: .* shown" "$work/station.log"
wait_for 10 sh -c "xdotool getactivewindow getwindowname | grep -qx Quil-RizudEzivi"

xdotool type --delay 20 "alex.morgan@example.com"
xdotool key Tab
xdotool type --delay 20 "alex.morgan@example.com"
wait_for 10 sh -c "'$bin/quil-defaults' read prefConfirmEmailStringKey | grep -qx alex.morgan@example.com"

mkdir -p "$(dirname "$out")"
import -window root "$out"
echo "screenshot.sh: wrote $out"
