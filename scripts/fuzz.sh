#!/usr/bin/env bash
# Builds the fuzz build (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) in
# build/fuzz and runs each fuzz target for SECONDS seconds (default 60) on a scratch copy of its
# seed corpus under tests/fuzz/corpus, so the repository stays as it is. Prints the executions of
# each target; exits non-zero when one crashes, leaks, times out or breaks a property, with the
# path of the input that did it. Runs as many targets at once as there are cores
# (QUIL_FUZZ_PARALLEL), each for the whole time.
#   fuzz.sh [SECONDS] [TARGET...]     targets: plist alias dbus jpeg xml hotfolder (default all)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(plist alias dbus jpeg xml hotfolder)

jobs=${QUIL_FUZZ_JOBS:-$(nproc)}
build=${QUIL_FUZZ_BUILD:-build/fuzz}
launcher=()
if [ -n "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER="$CMAKE_CXX_COMPILER_LAUNCHER")
fi

echo "== Fuzz build ($build)"
cmake -S . -B "$build" -G Ninja -DQUIL_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quil-fuzz-run-XXXXXX")
# Crashing inputs are kept; everything else the run made goes.
findings="$root/$build/findings"
mkdir -p "$findings"
trap 'rm -rf "$scratch"' EXIT

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen

# Runs one target; its report goes to $scratch/TARGET/report, its exit status to .../status.
run_target() {
  local t=$1 fuzzer="$build/bin/fuzz_$1" seeds="tests/fuzz/corpus/$1" dir="$scratch/$1"
  mkdir -p "$dir/corpus"
  if [ ! -x "$fuzzer" ] || [ ! -d "$seeds" ]; then
    echo "fuzz $t: no such target" >"$dir/report"
    echo 1 >"$dir/status"
    return
  fi
  cp "$seeds"/* "$dir/corpus"/
  local status=0
  # The parsers write diagnostic lines to standard error; libFuzzer keeps its own report.
  TMPDIR="$dir" "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
    -max_len=65536 -close_fd_mask=2 -print_final_stats=1 \
    -artifact_prefix="$findings/$t-" "$dir/corpus" >"$dir/log" 2>&1 || status=$?
  local runs corpus_size
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  corpus_size=$(find "$dir/corpus" -type f | wc -l)
  if [ "$status" -ne 0 ]; then
    {
      echo "fuzz $t: FAILED after ${runs:-?} executions (exit $status)"
      grep -E "^==[0-9]+==ERROR|runtime error|property broken|SUMMARY|ALARM|Test unit written" \
        "$dir/log" || tail -40 "$dir/log"
    } >"$dir/report"
  else
    echo "fuzz $t: ${runs:-?} executions in ${seconds} s, corpus of $corpus_size inputs, no crash" \
      >"$dir/report"
  fi
  echo "$status" >"$dir/status"
}

# As many targets at once as there are cores, each for the whole time.
parallel=${QUIL_FUZZ_PARALLEL:-$jobs}
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
wait

failed=()
for t in "${targets[@]}"; do
  cat "$scratch/$t/report"
  [ "$(cat "$scratch/$t/status")" = 0 ] || failed+=("$t")
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzzing failed: ${failed[*]} (crashing inputs under $findings)" >&2
  exit 1
fi
echo "Fuzzing found nothing."
