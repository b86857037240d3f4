#!/usr/bin/env bash
# Times quil-package make against vipsthumbnail -s 640 on the same 12 MP and 24 MP photos, in
# alternating runs of one session, and prints the medians, their ratio, each side's peak memory
# and the PSNR of both against a Lanczos-3 reference of the upright photo.
#
#   bench/package-bench.sh [RUNS]        (RUNS per side and photo, default 9)
#
# Builds quil-package in Release in build/bench; the photos are made once (see bench/photos.sh).
# It exits 1 when a target is missed (12 MP in at most half vipsthumbnail's time, 24 MP in at most
# 30 MiB, a PSNR of at least 38 dB); the smoke round (QUIL_BENCH_SMOKE=1) judges none of them.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-9}
# shellcheck source=photos.sh
. "$root/bench/photos.sh"

for tool in convert compare exiftool vipsthumbnail vipsheader /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "package-bench: $tool is missing" >&2; exit 1; }
done

bench_build quil-package
tool="$bin/quil-package"

# Everything the runs write stays in a scratch folder, the tool's side files included.
use_scratch_home
make_bench_photos

ours() { "$tool" make --folder "$scratch/out" --customer-id "B$RANDOM" "$1" 2>/dev/null; }
vips() { vipsthumbnail -s 640 "$1" -o "$scratch/vips.jpg" >/dev/null 2>&1; }

# Wall time of one run in milliseconds.
millis() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : int((v[NR/2]+v[NR/2+1])/2)}'; }
peak_kib() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ {gsub(/ /,"",$2); print $2}'; }
# compare exits 1 whenever the pictures differ at all.
psnr() { { compare -metric PSNR "$1" "$2" null: 2>&1 || true; } | awk '{print $1}'; }

status=0
printf '\n%-10s %12s %12s %7s %14s %14s %9s %9s %9s\n' photo "ours ms" "vips ms" ratio \
  "ours peak KiB" "vips peak KiB" "PSNR" "vipsPSNR" "q90 ceil"
for photo in "${bench_photos[@]}"; do
  name=$(basename "$photo" .jpg)
  ours "$photo" >/dev/null && vips "$photo" # warm the page cache and both programs
  ours_times=()
  vips_times=()
  for ((i = 0; i < runs; i++)); do
    if ((i % 2)); then
      vips_times+=("$(millis vips "$photo")")
      ours_times+=("$(millis ours "$photo")")
    else
      ours_times+=("$(millis ours "$photo")")
      vips_times+=("$(millis vips "$photo")")
    fi
  done
  ours_ms=$(printf '%s\n' "${ours_times[@]}" | median)
  vips_ms=$(printf '%s\n' "${vips_times[@]}" | median)
  ratio=$(awk -v a="$ours_ms" -v b="$vips_ms" 'BEGIN {printf "%.2f", a / b}')
  ours_kib=$(peak_kib "$tool" make --folder "$scratch/out" --customer-id M1 "$photo")
  vips_kib=$(peak_kib vipsthumbnail -s 640 "$photo" -o "$scratch/vips.jpg")

  package=$(ours "$photo")
  convert "$photo" -auto-orient -filter Lanczos -resize 640x640 "$scratch/ref.png"
  vips "$photo"
  # What an encoder at quality 90 with full chroma and the accurate DCT (as ours) loses on the
  # reference itself; ImageMagick's default fast DCT would lose about 0.1 dB more.
  convert "$scratch/ref.png" -quality 90 -sampling-factor 1x1 -define jpeg:dct-method=islow \
    "$scratch/ref-q90.jpg"
  ours_psnr=$(psnr "$package" "$scratch/ref.png")
  vips_psnr=$(psnr "$scratch/vips.jpg" "$scratch/ref.png")
  ceiling=$(psnr "$scratch/ref-q90.jpg" "$scratch/ref.png")
  printf '%-10s %12s %12s %7s %14s %14s %9s %9s %9s\n' "$name" "$ours_ms" "$vips_ms" "$ratio" \
    "$ours_kib" "$vips_kib" "$ours_psnr" "$vips_psnr" "$ceiling"

  [ -n "$smoke" ] && continue
  if [[ "$name" = *-12mp ]] && awk -v r="$ratio" 'BEGIN {exit !(r > 0.5)}'; then
    echo "  target missed ($name): 12 MP time ratio $ratio > 0.50"
    status=1
  fi
  if [[ "$name" = *-24mp ]] && ((ours_kib > 30 * 1024)); then
    echo "  target missed ($name): 24 MP peak memory $ours_kib KiB > 30 MiB"
    status=1
  fi
  if awk -v p="$ours_psnr" 'BEGIN {exit !(p < 38)}'; then
    echo "  target missed ($name): PSNR $ours_psnr dB < 38 dB (a quality-90 encode of the reference" \
      "itself reaches $ceiling dB)"
    status=1
  fi
done
echo
echo "photo-*: noisy content, scene-*: photo-like content (see the top of this script)"
echo "ours: $tool make (vipsthumbnail: $(vipsthumbnail --version 2>/dev/null | head -1))"
exit $status
