#!/usr/bin/env bash
# Times what a submit costs the station with and without the package's picture prepared when the
# photo arrived, on the same 12 MP and 24 MP photos as bench/package-bench.sh, beside quil-package
# make of the same photo in the same run, and prints the medians and the ratios.
#
#   bench/submit-bench.sh [RUNS]        (RUNS per photo, default 9)
#
# Builds in Release in build/bench; the photos are made once (see bench/photos.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-9}
# shellcheck source=photos.sh
. "$root/bench/photos.sh"

for tool in convert exiftool dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "submit-bench: $tool is missing" >&2; exit 1; }
done

bench_build quil-package writer-submit-bench station-bench quil_resources
use_scratch_home
make_bench_photos

echo
echo "== The writer at submit (in-process), beside quil-package make"
status=0
"$bin/writer-submit-bench" "$bin/quil-package" "$runs" "${bench_photos[@]}" \
  2>"$scratch/writer.log" || status=1
echo
echo "== The station: Return pressed in the e-mail field -> answer on the bus"
as_station "$bin/station-bench" submit "$runs" "$bin/quil-package" "${bench_photos[@]}" \
  2>"$scratch/station.log" || status=1
if [ $status -ne 0 ]; then
  echo "submit-bench: a round failed; the last lines of the logs:" >&2
  tail -n 5 "$scratch/writer.log" "$scratch/station.log" >&2
fi
echo
echo "Writer: tool: quil-package make as a process; full: the whole write in-process; prep: the"
echo "preparation alone (done on a worker when the photo arrives); submit: the write from the"
echo "preparation; identical: the packages with and without the preparation are the same bytes."
echo "Station: without: the photo's file touched after the intake, so the writer reads it again;"
echo "prepared: the picture prepared while the guest typed (1.5 s)."
exit $status
