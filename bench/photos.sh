# shellcheck shell=bash
# Shared by the benchmarks: the programs they run, the test photos and the scratch home.
#   bench_build TARGET...   builds the targets in Release in build/bench and sets $bin to its
#                           bin/; with QUIL_BENCH_BIN=DIR set, builds nothing and runs the
#                           programs of DIR (another build's bin/, the sanitizer build's say)
#   use_scratch_home        HOME and the XDG folders in a scratch folder ($scratch), gone at exit
#   make_bench_photos       makes the test photos and lists them in $bench_photos, in the order
#                           the tables show them
#   make_photo NAME CONTENT WIDTH HEIGHT
#                           makes $photos/NAME.jpg once with ImageMagick (quality 92, EXIF
#                           orientation 6) in one of two contents:
#     noisy   plasma plus heavy Gaussian noise: far more detail than a camera at base ISO, so the
#             largest files and the hardest case for the decoder and for quality 90;
#     scene   a smoother plasma with mild noise, flat shapes and sharp edges: closer to a photo.
#
# QUIL_BENCH_SMOKE=1 is the smoke round the test command runs (bench/smoke.py): two small photos
# (1 MP, one of each content) made afresh in the scratch folder, so that rounds running side by
# side share nothing, and no target judged ($smoke is then 1). Its figures mean nothing.
#
# Expects $root (the repository) to be set by the sourcing script.
build="$root/build/bench"
photos="$build/photos"
bin="$build/bin"
smoke=${QUIL_BENCH_SMOKE:-}

bench_build() {
  if [ -n "${QUIL_BENCH_BIN:-}" ]; then
    bin=$(cd "$QUIL_BENCH_BIN" && pwd)
    echo "== The programs of $bin"
    return
  fi
  echo "== Build (Release) in build/bench"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUIL_BUILD_TESTS=OFF \
    -DQUIL_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target "$@" >/dev/null
  bin="$build/bin"
}

make_photo() { # name content width height
  local out="$photos/$1.jpg" w=$3 h=$4
  mkdir -p "$photos"
  [ -s "$out" ] && return
  echo "== Making $1 ($2, $w x $h)"
  # A name of this run's own, so that two benchmarks making the same photo never write one file.
  local part="$out.$$.tmp.jpg"
  if [ "$2" = noisy ]; then
    convert -seed 7 -size "${w}x$h" plasma: -attenuate 0.3 +noise Gaussian -quality 92 "$part"
  else
    # Shapes in hundredths of the width and height, so both sizes show the same scene.
    local x=$((w / 100)) y=$((h / 100))
    convert -seed 7 -size "$((w / 4))x$((h / 4))" plasma: -resize "${w}x$h!" \
      -attenuate 0.08 +noise Gaussian \
      -fill '#1c2a3a' -draw "circle $((30 * x)),$((30 * y)) $((30 * x)),$((50 * y))" \
      -fill '#f0f0e8' -draw "rectangle $((62 * x)),$((17 * y)) $((87 * x)),$((40 * y))" \
      -stroke '#101010' -strokewidth $((w / 285)) -draw "line $((2 * x)),$((93 * y)) $((97 * x)),$((7 * y))" \
      -fill none -stroke '#c03020' -strokewidth $((w / 133)) \
      -draw "ellipse $((72 * x)),$((73 * y)) $((15 * x)),$((13 * y)) 0,360" \
      -quality 92 "$part"
  fi
  exiftool -q -overwrite_original -Orientation#=6 "$part"
  mv "$part" "$out"
}

# The 12 MP and 24 MP photos of both contents; in the smoke round a 1 MP photo of each content.
make_bench_photos() {
  if [ -n "$smoke" ]; then
    photos="$scratch/photos"
    make_photo scene-1mp scene 1200 900
    make_photo photo-1mp noisy 1200 900
    bench_photos=("$photos/scene-1mp.jpg" "$photos/photo-1mp.jpg")
    return
  fi
  make_photo scene-12mp scene 4000 3000
  make_photo scene-24mp scene 6000 4000
  make_photo photo-12mp noisy 4000 3000
  make_photo photo-24mp noisy 6000 4000
  bench_photos=("$photos/scene-12mp.jpg" "$photos/scene-24mp.jpg" "$photos/photo-12mp.jpg"
    "$photos/photo-24mp.jpg")
}

# Runs a command as the station on a session bus of its own, on Qt's offscreen platform with one
# 1920 x 1080 screen (a kiosk screen), unless QUIL_BENCH_PLATFORM names another platform.
as_station() {
  QT_QPA_PLATFORM=${QUIL_BENCH_PLATFORM:-offscreen:configfile=$root/tests/station/kiosk-screen.json} \
    dbus-run-session -- "$@"
}

# Runs the rest of the script with HOME and the XDG folders in a scratch folder ($scratch) that
# goes at exit, so no run touches the user's settings or leaves side files behind.
use_scratch_home() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/quil-bench-XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" \
    XDG_DATA_HOME="$scratch/home/.local/share" XDG_STATE_HOME="$scratch/home/.local/state"
  mkdir -p "$HOME/Documents"
}
