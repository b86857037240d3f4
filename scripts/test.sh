#!/usr/bin/env bash
# The test command: installs what the tests need, checks the formatting, builds with
# AddressSanitizer and UndefinedBehaviorSanitizer and warnings as errors, and runs every test once
# in that build. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh test

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1

echo "== Format check"
mapfile -t sources < <(find src tools tests bench -type f \( -name '*.cpp' -o -name '*.h' \) 2>/dev/null | sort)
if [ ${#sources[@]} -gt 0 ]; then
  clang-format --dry-run --Werror "${sources[@]}"
fi

echo "== Build with AddressSanitizer and UndefinedBehaviorSanitizer (warnings are errors)"
# One build serves every check: a second plain pass would find nothing the sanitizers miss.
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUIL_WERROR=ON -DQUIL_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
cmake --build build/asan -j "$jobs"

echo "== Tests under the sanitizers"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build/asan -j "$jobs" --timeout 900

echo "== Fuzzing, 10 s per target"
bash scripts/fuzz.sh 10

echo "All tests passed."
