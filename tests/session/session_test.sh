#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks the kiosk session files there: the systemd
# user unit with `systemd-analyze --user verify` (which also checks that ExecStart names the
# installed station), the autostart entry with desktop-file-validate, and that installing enables
# neither.
# Usage: session_test.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1 build=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/quil-session-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "session_test: $*" >&2
  exit 1
}

prefix=$work/usr
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }

unit=$prefix/lib/systemd/user/quil-rizudezivi.service
[ -f "$unit" ] || fail "no lib/systemd/user/quil-rizudezivi.service installed"
# The unit names the station of the prefix it was installed to.
grep -qx "ExecStart=$prefix/bin/quil-rizudezivi" "$unit" ||
  fail "ExecStart is '$(grep '^ExecStart=' "$unit")', expected $prefix/bin/quil-rizudezivi"
field() { sed -n "s/^$1=//p" "$unit"; }
[ "$(field Type)" = notify ] || fail "Type=$(field Type)"
[ "$(field Restart)" = always ] || fail "Restart=$(field Restart)"
[ -n "$(field WatchdogSec)" ] || fail "no WatchdogSec"
# The station's own restart status is one the unit restarts on and counts as clean.
grep -q 'kRestartExitStatus = 75;' "$(dirname "$0")/../../src/util/ServiceManager.h" ||
  fail "the station's restart exit status is no longer 75"
[ "$(field RestartForceExitStatus)" = 75 ] || fail "RestartForceExitStatus=$(field RestartForceExitStatus)"
[ "$(field SuccessExitStatus)" = 75 ] || fail "SuccessExitStatus=$(field SuccessExitStatus)"

# systemd-analyze runs a user manager of its own for the check: it needs a runtime folder, not a
# running systemd. Any complaint (an unknown key, a missing program) is a failure, not only the
# exit status: unknown keys give status 0. The manual page comes with the manuals, not checked here.
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
status=0
systemd-analyze --user --man=no verify "$unit" >"$work/verify.log" 2>&1 || status=$?
if [ $status -ne 0 ] || [ -s "$work/verify.log" ]; then
  cat "$work/verify.log" >&2
  fail "systemd-analyze verify: status $status"
fi
# The check itself catches faults: the same unit with an unknown key and a missing program.
sed 's/^Restart=always/Restart=always\nRestartSoon=yes/; s#^ExecStart=.*#ExecStart=/nonexistent/quil-rizudezivi#' \
  "$unit" >"$work/broken.service"
systemd-analyze --user --man=no verify "$work/broken.service" >"$work/broken.log" 2>&1 || true
grep -q "Unknown key 'RestartSoon'" "$work/broken.log" && grep -q 'nonexistent' "$work/broken.log" ||
  { cat "$work/broken.log" >&2; fail "systemd-analyze verify did not see the faults of a broken unit"; }

entry=$prefix/share/quil-rizudezivi/autostart/quil-rizudezivi.desktop
[ -f "$entry" ] || fail "no share/quil-rizudezivi/autostart/quil-rizudezivi.desktop installed"
desktop-file-validate "$entry" >"$work/validate.log" 2>&1 || { cat "$work/validate.log" >&2; fail "desktop-file-validate"; }
[ ! -s "$work/validate.log" ] || { cat "$work/validate.log" >&2; fail "desktop-file-validate complains"; }
grep -qx 'Exec=quil-rizudezivi' "$entry" || fail "the autostart entry does not start the station"

# Installing enables neither: no autostart entry for every user, no unit wanted by a target.
[ ! -e "$prefix/etc/xdg/autostart" ] && [ ! -e "$work/etc/xdg/autostart" ] || fail "an autostart entry for every user is installed"
if find "$prefix" -path '*/systemd/user/*.wants*' | grep -q .; then
  fail "installing enables the unit: $(find "$prefix" -path '*/systemd/user/*.wants*')"
fi
echo "session files: unit and autostart entry check out"
