#!/usr/bin/env bash
# Makes the Debian package from a build, unpacks it into a scratch root and runs the tools and the
# station from there, as on a kiosk machine that installed the package: everything they need must
# come from beside them in the package, nothing from the build or source tree.
# Usage: package_test.sh CPACK SOURCE_DIR BUILD_DIR VERSION BUILD_TYPE
# Runs on a private session bus (dbus-run-session -- package_test.sh ...).
set -euo pipefail
cpack=$1 source=$2 build=$3 version=$4 build_type=$5

work=$(mktemp -d "${TMPDIR:-/tmp}/quil-package-test-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "package_test: $*" >&2
  exit 1
}
# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

echo "== Making the package"
started=$SECONDS
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
shopt -s nullglob
debs=("$work"/out/quil-rizudezivi_*.deb)
shopt -u nullglob
[ ${#debs[@]} -eq 1 ] || fail "expected one quil-rizudezivi_*.deb, found: ${debs[*]:-none}"
deb=${debs[0]}
echo "made $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB) in $((SECONDS - started)) s"
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "quil-rizudezivi_${version}_${arch}.deb" ] || fail "package file name $(basename "$deb")"

echo "== Control fields"
field() { dpkg-deb -f "$deb" "$1"; }
expect_field() {
  [ "$(field "$1")" = "$2" ] || fail "control field $1 is '$(field "$1")', expected '$2'"
}
expect_field Package quil-rizudezivi
expect_field Version "$version"
expect_field Architecture "$arch"
expect_field Section graphics
field Maintainer | grep -Eq '^[^<]+ <[^@ ]+@[^> ]+>$' || fail "Maintainer '$(field Maintainer)'"
[ -n "$(field Description | head -1)" ] || fail "no Description"
depends=$(field Depends)
echo "Depends: $depends"
# The package names in Depends, alternatives included, without versions.
depends_names=$(printf '%s\n' "$depends" | tr ',|' '\n\n' | sed 's/(.*//; s/:.*//; s/[[:space:]]//g' | grep -v '^$' | sort -u)

echo "== lintian"
# Debian's checker, as strict as it goes: no error and no warning. A Debug package keeps its
# symbols on purpose (for the debugger), which is all lintian holds against it beyond a Release
# package; the infos that remain are explained in the README.
suppress=()
[ "$build_type" = Release ] || suppress=(--suppress-tags unstripped-binary-or-object)
status=0
lintian -EvIL +pedantic --color never --fail-on error,warning "${suppress[@]}" "$deb" \
  >"$work/lintian.log" 2>&1 || status=$?
grep -v '^running with root privileges' "$work/lintian.log" || true
[ $status -eq 0 ] && ! grep -q '^[EW]: ' "$work/lintian.log" ||
  fail "lintian reports errors or warnings, or could not check the package (status $status)"

root=$work/root
dpkg -x "$deb" "$root"
usr=$root/usr

echo "== Contents"
# Owned by root, nothing writable by others: a kiosk user cannot change what the station runs.
bad=$(dpkg-deb -c "$deb" | awk '$2 != "root/root" || substr($1, 6, 1) == "w" || substr($1, 9, 1) == "w"')
[ -z "$bad" ] || fail "entries not owned by root or writable by group or others:"$'\n'"$bad"
# The station and its tools, and nothing else (no test or benchmark programs).
expected_bin="quil-defaults quil-durizoruvodu quil-hotfolder quil-notify quil-package quil-rizudezivi quil-upload"
[ "$(ls "$usr/bin" | tr '\n' ' ' | sed 's/ $//')" = "$expected_bin" ] ||
  fail "usr/bin holds '$(ls "$usr/bin" | tr '\n' ' ')', expected '$expected_bin'"
[ -x "$usr/libexec/quil-rizudezivi/relaunch" ] || fail "no usr/libexec/quil-rizudezivi/relaunch"
same_file() {
  [ -f "$2" ] || fail "missing ${2#"$root"}"
  cmp -s "$1" "$2" || fail "${2#"$root"} differs from ${1#"$source"/}"
}
for f in "$source"/resources/share/*; do
  same_file "$f" "$usr/share/quil-rizudezivi/$(basename "$f")"
done
for f in "$source"/resources/libexec/*; do
  same_file "$f" "$usr/libexec/quil-rizudezivi/$(basename "$f")"
  [ -x "$usr/libexec/quil-rizudezivi/$(basename "$f")" ] || fail "libexec/$(basename "$f") is not executable"
done
same_file "$source/resources/quil-rizudezivi.desktop" "$usr/share/applications/quil-rizudezivi.desktop"
same_file "$source/resources/quil-rizudezivi.svg" "$usr/share/icons/hicolor/scalable/apps/quil-rizudezivi.svg"
same_file "$source/resources/quil.DistributedNotificationCenter.xml" \
  "$usr/share/dbus-1/interfaces/quil.DistributedNotificationCenter.xml"
same_file "$source/tools/quil-hotfolder/gphoto2-hook.sh" "$usr/share/quil-rizudezivi/examples/gphoto2-hook.sh"
[ -x "$usr/share/quil-rizudezivi/examples/gphoto2-hook.sh" ] || fail "the gphoto2 hook is not executable"
same_file "$source/resources/org.example.quil.rizudezivi.metainfo.xml" \
  "$usr/share/metainfo/org.example.quil.rizudezivi.metainfo.xml"
same_file "$source/docs/copyright" "$usr/share/doc/quil-rizudezivi/copyright"
zcmp -s "$source/docs/changelog" "$usr/share/doc/quil-rizudezivi/changelog.gz" ||
  fail "usr/share/doc/quil-rizudezivi/changelog.gz is not docs/changelog"
# A manual page for every program of usr/bin, and the shell's completion of the station and its
# tools.
for program in "$usr"/bin/*; do
  name=$(basename "$program")
  zcmp -s "$source/docs/man/$name.1" "$usr/share/man/man1/$name.1.gz" ||
    fail "usr/share/man/man1/$name.1.gz is missing or not docs/man/$name.1"
done
for name in $expected_bin; do
  same_file "$source/resources/completion/$name" "$usr/share/bash-completion/completions/$name"
done
for page in "$source"/docs/man/*.1; do
  [ -f "$usr/share/man/man1/$(basename "$page").gz" ] || fail "docs/man/$(basename "$page") is not installed"
done

echo "== Hardening"
# As Debian builds its programs: position independent, relocations read-only and bound at start,
# a stack protector; and, in an optimised build without the sanitizers, the checked variants of
# the C library's functions.
for f in "$usr"/bin/* "$usr"/libexec/quil-rizudezivi/*; do
  [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  name=${f#"$root"}
  # Read whole before grep looks: grep -q leaving early would break the pipe under pipefail.
  header=$(readelf -h "$f") dynamic=$(readelf -d "$f") segments=$(readelf -lW "$f")
  symbols=$(readelf --dyn-syms -W "$f")
  grep -q 'Type:.*DYN' <<<"$header" || fail "$name is not position independent"
  grep -q 'FLAGS_1.*PIE' <<<"$dynamic" || fail "$name is not marked PIE"
  grep -q 'BIND_NOW' <<<"$dynamic" || fail "$name does not bind at start (-z now)"
  grep -q GNU_RELRO <<<"$segments" || fail "$name has no read-only relocations (-z relro)"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$name has no stack protector"
  if [ "$build_type" = Release ]; then
    grep -q '__[a-z]*_chk@' <<<"$symbols" || fail "$name is not fortified"
  fi
done
# The kiosk session: the user unit names the packaged station, and nothing is enabled for anyone.
unit=$usr/lib/systemd/user/quil-rizudezivi.service
[ -f "$unit" ] || fail "no usr/lib/systemd/user/quil-rizudezivi.service"
grep -qx 'ExecStart=/usr/bin/quil-rizudezivi' "$unit" || fail "the unit's $(grep '^ExecStart=' "$unit")"
same_file "$source/resources/session/quil-rizudezivi-autostart.desktop" \
  "$usr/share/quil-rizudezivi/autostart/quil-rizudezivi.desktop"
enabled=$(dpkg-deb -c "$deb" | awk '{ print $NF }' | grep -E '^\./etc/xdg/autostart/|\.wants/' || true)
[ -z "$enabled" ] || fail "the package enables the station for every user:"$'\n'"$enabled"

echo "== Depends covers the linked libraries"
# The package that owns a file, trying both sides of the merged /usr.
owner() {
  local path
  for path in "$1" "$(realpath "$1")" "/usr${1#/usr}" "${1#/usr}"; do
    dpkg-query -S "$path" 2>/dev/null | head -1 | sed 's/:.*//; s/,.*//' && return 0
  done
  return 1
}
declare -A linked=()
for f in "$usr"/bin/* "$usr"/libexec/quil-rizudezivi/*; do
  [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  # Only the libraries a program names itself (NEEDED), as dpkg-shlibdeps looks at them; ldd
  # says where each is found.
  declare -A found_at=()
  while read -r lib path; do
    found_at[$lib]=$path
  done < <(ldd "$f" | awk '$2 == "=>" && $3 ~ /^\// { print $1, $3 }
                          $1 ~ /^\// { n = split($1, part, "/"); print part[n], $1 }')
  while read -r lib; do
    [ -n "${found_at[$lib]:-}" ] || fail "ldd does not find $lib, needed by ${f#"$root"}"
    linked[$lib]=${found_at[$lib]}
  done < <(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
  unset found_at
done
# A library's shlibs may name a virtual package its owner provides (libphonenumber8 provides
# libphonenumber8-protobuf32, tied to the protobuf it was built with).
provides() {
  dpkg-query -W -f='${Provides}' "$1" 2>/dev/null | tr ',' '\n' | sed 's/(.*//; s/:.*//; s/[[:space:]]//g' | grep -v '^$' || true
}
for lib in "${!linked[@]}"; do
  pkg=$(owner "${linked[$lib]}") || fail "no installed package owns ${linked[$lib]} ($lib)"
  covered=
  for name in "$pkg" $(provides "$pkg"); do
    grep -qx "$name" <<<"$depends_names" && covered=1
  done
  [ -n "$covered" ] || fail "Depends lacks $pkg, which holds $lib"
done
for lib in libQt6Core.so.6 libQt6Gui.so.6 libQt6Widgets.so.6 libQt6DBus.so.6 libexiv2.so \
  libturbojpeg.so libicuuc.so libicui18n.so libcurl.so libsystemd.so libX11.so libXext.so \
  libphonenumber.so; do
  found=
  for l in "${!linked[@]}"; do
    case $l in "$lib"*) found=$l ;; esac
  done
  [ -n "$found" ] || fail "no packaged program links $lib"
done

# From here on the programs run from the unpacked root with a home of their own, neither under a
# service manager nor on the journal, whatever runs the test.
unset NOTIFY_SOCKET WATCHDOG_USEC WATCHDOG_PID JOURNAL_STREAM
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
  XDG_STATE_HOME=$work/home/.local/state XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME/Documents" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The unpacked resources are marked, so that a program reading the build tree's copies fails.
convert -size 200x300 gradient:'#204080-#f0c040' -quality 90 "$usr/share/quil-rizudezivi/DefaultEmailImage.jpg"
sed -i '0,/<dict>/s//<dict>\n\t<key>packageTestMarker<\/key>\n\t<string>from the unpacked package<\/string>/' \
  "$usr/share/quil-rizudezivi/FactoryDefault.plist"
grep -q packageTestMarker "$usr/share/quil-rizudezivi/FactoryDefault.plist" || fail "cannot mark FactoryDefault.plist"

echo "== quil-hotfolder from the package"
[ "$("$usr/bin/quil-hotfolder" --version)" = "quil-hotfolder $version" ] ||
  fail "quil-hotfolder --version says '$("$usr/bin/quil-hotfolder" --version)'"

echo "== quil-package from the package"
photo=$work/IMG_0042.jpg
convert -size 1280x960 gradient:'#6fa8e6-#f7dcae' -quality 90 "$photo"
size_of() { identify -format '%wx%h' "$1"; }
make_package() {
  "$usr/bin/quil-package" make --folder "$work/ForWeb" --customer-id 47_02 --email guest@example.com "$@"
}
package=$(make_package "$photo") || fail "quil-package make failed"
case $package in "$work/ForWeb/"????-??-??/47_02_??????.jpg) ;; *) fail "package path $package" ;; esac
[ "$(size_of "$package")" = 640x480 ] || fail "package of a 1280x960 photo is $(size_of "$package")"
data=$("$usr/bin/quil-package" read "$package") || fail "quil-package read failed"
for text in '<string>47_02</string>' '<string>guest@example.com</string>'; do
  grep -qF "$text" <<<"$data" || fail "the package's guest data lacks $text:"$'\n'"$data"
done
# A name that is no file is looked up among the resources beside the tool.
package=$(make_package --default-image DefaultEmailImage.jpg "$photo") || fail "quil-package make --default-image failed"
[ "$(size_of "$package")" = 200x300 ] ||
  fail "package of the unpacked 200x300 default image is $(size_of "$package"): not the packaged resource"

echo "== quil-durizoruvodu from the package"
uploader_version=$("$usr/bin/quil-durizoruvodu" --version) || fail "quil-durizoruvodu --version failed"
[ "$uploader_version" = "quil-durizoruvodu $version" ] || fail "quil-durizoruvodu --version says '$uploader_version'"

echo "== The station from the package"
export QT_QPA_PLATFORM=offscreen
log=$work/station.log
station_pid() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:quil.RizudEzivi 2>/dev/null | awk '{ print $2 }'
}
# True when process $1 has ended (a zombie too: the restarted station is no child of this script).
gone() {
  [ ! -e "/proc/$1" ] || [ "$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)" = Z ]
}
# True when the station's bus name is owned by process $1 ("" for any process but $2).
station_is() {
  local pid
  pid=$(station_pid)
  if [ -n "$1" ]; then [ "$pid" = "$1" ]; else [ -n "$pid" ] && [ "$pid" != "$2" ]; fi
}
"$usr/bin/quil-rizudezivi" 2>"$log" &
first=$!
pids+=("$first")
wait_for 60 station_is "$first" || { cat "$log" >&2; fail "the station did not take its bus name"; }
grep -q 'Factory defaults registered' "$log" && grep -q packageTestMarker "$log" ||
  { cat "$log" >&2; fail "the station did not read the unpacked FactoryDefault.plist"; }

"$usr/bin/quil-notify" post quilEmailerNotification \
  "{\"senderApp\":\"QUIL-X Share.app\",\"customerIDNumber\":\"47_02\",\"imageFilePath\":\"$photo\"}" ||
  fail "quil-notify post failed"
wait_for 30 grep -q "Photo intake: \[$photo\] shown" "$log" || { cat "$log" >&2; fail "the hand-off's photo was not shown"; }
# The station saves its settings in the background, so the photo path reaches the file shortly
# after the photo is shown.
photo_saved() { [ "$("$usr/bin/quil-defaults" read prefNSImagePathKey 2>/dev/null)" = "$photo" ]; }
wait_for 30 photo_saved || fail "quil-defaults does not read the station's settings"

# A restart goes through libexec/quil-rizudezivi/relaunch beside the station and starts the
# station of the package again.
kill -USR1 "$first"
status=0
wait "$first" || status=$?
[ $status -eq 0 ] || { cat "$log" >&2; fail "the station exited with $status on the restart signal"; }
wait_for 60 station_is "" "$first" || { cat "$log" >&2; fail "the station did not come back after a restart"; }
second=$(station_pid)
pids+=("$second")
[ "$(readlink "/proc/$second/exe")" = "$usr/bin/quil-rizudezivi" ] ||
  fail "the restarted station runs $(readlink "/proc/$second/exe"), not the package's"

kill -TERM "$second"
wait_for 30 gone "$second" || fail "the restarted station did not quit on SIGTERM"
grep -q 'Termination signal received: quitting' "$log" || { cat "$log" >&2; fail "no clean quit in the log"; }
[ -z "$(station_pid)" ] || fail "the bus name is still owned after the station quit"
if grep -E 'ERROR: AddressSanitizer|runtime error:' "$log" >&2; then
  fail "the sanitizers reported a fault"
fi
echo "package_test: $(basename "$deb") installs and runs from its own prefix"
