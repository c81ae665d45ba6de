#!/bin/sh
# Builds and runs every test. PRESETS names the steps, in order (default:
# all of them):
#   host armhf sanitize tsan   build the preset, run its tests
#   release release-armhf      the same for the release build, whose tests
#                              also build and check the Debian packages
#   fuzz                       every fuzz target for FUZZ_SECONDS (default 10;
#                              0 skips it)
# PRESETS=host runs the host preset alone.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
seconds=${FUZZ_SECONDS:-10}
for preset in ${PRESETS:-host armhf sanitize tsan release release-armhf fuzz}; do
  if [ "$preset" = fuzz ]; then
    [ "$seconds" -gt 0 ] || continue
    echo "=== fuzz ($seconds s each)"
    scripts/fuzz.sh "$seconds"
    continue
  fi
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
