#!/usr/bin/env bash
# The run command: installs what the station needs, builds it in Release, installs it with its
# tools into build/install and starts it. Arguments are passed to the station (a photo to show).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUIL_BUILD_TESTS=OFF
cmake --build build/release -j "$(nproc)"
prefix="$root/build/install"
cmake --install build/release --prefix "$prefix" >/dev/null

echo "Installed in $prefix:"
echo "  station and tools:  $prefix/bin ($(ls "$prefix/bin" | tr '\n' ' '))"
echo "  scripts:            $prefix/libexec/quil-rizudezivi"
echo "  resources:          $prefix/share/quil-rizudezivi"
# A machine without station settings yet: the station launches the uploader companion beside
# itself and takes the for-web-upload folder from it, so the first run reaches the form.
settings="${XDG_CONFIG_HOME:-$HOME/.config}/quil-rizudezivi/Quil-RizudEzivi.plist"
if [ ! -e "$settings" ]; then
  echo "First run: the station launches the uploader companion (quil-durizoruvodu) and takes"
  echo "its folder ($prefix/bin/quil-durizoruvodu status shows it)."
  "$prefix/bin/quil-defaults" write prefAutoLaunchChildProcess1 -bool true
  "$prefix/bin/quil-defaults" write prefAutoSyncWithDuriZoruvodu -bool true
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "No display: the station runs offscreen and takes photo hand-offs on the session bus"
  echo "(Ctrl+C stops it)."
  export QT_QPA_PLATFORM=offscreen
else
  echo "Starting the station's kiosk window (Ctrl+Q in the window quits it)."
fi
exec "$prefix/bin/quil-rizudezivi" "$@"
