#!/bin/sh
# Builds and runs every test: host, armhf under qemu-arm, ASan + UBSan,
# the Modbus layer and sensorProbe under TSan; then each fuzz target briefly
# (FUZZ_SECONDS, default 10; 0 skips it).
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
for preset in ${PRESETS:-host armhf sanitize tsan}; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
seconds=${FUZZ_SECONDS:-10}
if [ "$seconds" -gt 0 ]; then
  echo "=== fuzz"
  scripts/fuzz.sh "$seconds"
fi
