#!/usr/bin/env bash
# The run command: installs what the station needs, builds it in Release and starts it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUIL_BUILD_TESTS=OFF
cmake --build build/release -j "$(nproc)"

station="$root/build/release/bin/quil-rizudezivi"
if [ -x "$station" ]; then
  exec "$station" "$@"
fi
echo "Built. The station's tools are in $root/build/release/bin:"
ls -1 "$root/build/release/bin"
