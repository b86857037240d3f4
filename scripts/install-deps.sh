#!/usr/bin/env bash
# Installs the Debian 12 packages the station needs, when they are missing.
#   install-deps.sh run    what building and running the station needs
#   install-deps.sh test   that, plus what the tests, the format check and the benchmark need
set -euo pipefail

build_packages=(
  build-essential cmake ninja-build pkg-config git dpkg-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libexiv2-dev libturbojpeg0-dev libjpeg62-turbo-dev libicu-dev libcurl4-openssl-dev
  libsecret-1-dev libssl-dev libsystemd-dev libx11-dev libxext-dev libphonenumber-dev
  dbus dbus-bin dbus-daemon xdg-utils
)
test_packages=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev clang-format
  python3 openssl libimage-exiftool-perl libglib2.0-bin gvfs
  xvfb xauth x11-utils xdotool openbox imagemagick libvips-tools time libjpeg-turbo-progs
  clang libclang-rt-14-dev libdbus-1-dev
  fuse3 libfuse3-dev
  lintian man-db groff-base appstream
  systemd desktop-file-utils
)

packages=("${build_packages[@]}")
if [ "${1:-run}" = "test" ]; then
  packages+=("${test_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo_cmd=()
elif command -v sudo >/dev/null 2>&1; then
  sudo_cmd=(sudo)
else
  echo "These packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
