#!/bin/sh
# Builds and runs every test: host, armhf under qemu-arm, ASan + UBSan.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
for preset in ${PRESETS:-host armhf sanitize}; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
