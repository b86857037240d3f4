#!/usr/bin/env bash
# Floods the station process with hand-offs as a stuck capture script could (COUNT of them from
# one connection, as fast as the bus takes them, then a reply of the uploader) and prints how long
# the station took to handle the reply behind them and its resident memory before the flood and
# at its peak.
#
#   bench/flood-bench.sh [COUNT]        (default 10000)
#
# Builds in Release in build/bench; the station runs on Qt's offscreen platform on a session bus
# of its own, with HOME in a scratch folder.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
count=${1:-10000}
# shellcheck source=photos.sh
. "$root/bench/photos.sh"

for tool in convert exiftool dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "flood-bench: $tool is missing" >&2; exit 1; }
done

bench_build flood-bench quil-rizudezivi quil-defaults quil_resources
use_scratch_home
make_bench_photos
photo=${bench_photos[0]}

echo
echo "== $count hand-offs of $(basename "$photo" .jpg) posted at once, then the uploader's reply"
as_station "$bin/flood-bench" "$bin/quil-rizudezivi" "$count" "$photo"
