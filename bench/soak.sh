#!/usr/bin/env bash
# Guest turns in a real window (Xvfb, openbox, a private bus, xdotool) while the station's memory,
# descriptors and threads are sampled: see bench/soak.py.
#
#   bench/soak.sh [TURNS]        (default 320)
#
# Builds in Release in build/bench. QUIL_BENCH_BIN=DIR soaks another build's bin/ instead (the
# sanitizer build's, say); a failed run keeps its screenshots and logs in QUIL_E2E_ARTIFACTS
# (build/bench/soak-artifacts unless set).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
turns=${1:-320}
# shellcheck source=photos.sh
. "$root/bench/photos.sh"

for tool in Xvfb openbox xdotool dbus-daemon python3; do
  command -v "$tool" >/dev/null || { echo "soak: $tool is missing" >&2; exit 1; }
done

bench_build quil-rizudezivi quil-notify quil-defaults quil-package quil_resources
export QUIL_E2E_ARTIFACTS=${QUIL_E2E_ARTIFACTS:-$build/soak-artifacts}
echo "== $turns guest turns in a real window ($bin)"
exec python3 "$root/bench/soak.py" --bin "$bin" --turns "$turns"
