#!/usr/bin/env bash
# Times a photo hand-off on the bus until the photo is painted in the station window, beside
# djpeg -scale M/8 (libjpeg-turbo's own tool) of the same file at the scale the station decodes
# it at, in alternating runs of one session, on the same 12 MP and 24 MP photos as
# bench/package-bench.sh; and the longest stall of the main thread during the intake (the gap
# between the ticks of a 1 ms probe timer, from the hand-off until the package's picture is
# prepared as well).
#
#   bench/intake-bench.sh [RUNS]        (RUNS per photo, default 9)
#
# Builds in Release in build/bench; the photos are made once (see bench/photos.sh). The window is
# on Qt's offscreen platform with a 1920 x 1080 screen unless QUIL_BENCH_PLATFORM says otherwise
# (QUIL_BENCH_PLATFORM=xcb with DISPLAY set paints on a real X display).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-9}
# shellcheck source=photos.sh
. "$root/bench/photos.sh"

for tool in convert exiftool djpeg dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "intake-bench: $tool is missing" >&2; exit 1; }
done

bench_build station-bench quil_resources
use_scratch_home
make_bench_photos

echo
echo "== Hand-off on the bus -> photo painted, beside djpeg -scale M/8 of the same file"
status=0
as_station "$bin/station-bench" intake "$runs" "${bench_photos[@]}" 2>"$scratch/station.log" || {
  status=1
  echo "intake-bench: a round failed; the last lines of the log:" >&2
  tail -n 5 "$scratch/station.log" >&2
}
echo
echo "scale: the DCT scale the station decodes at for its photo view (djpeg runs at the same);"
echo "painted: from posting the hand-off until the photo view has painted the photo; ratio:"
echo "painted / djpeg; stall: the longest gap between two ticks of a 1 ms timer on the main"
echo "thread from the hand-off until the package's picture is prepared too (worst of the runs)."
echo "djpeg: $(djpeg -version 2>&1 | head -1)"
exit $status
