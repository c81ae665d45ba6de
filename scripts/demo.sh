#!/bin/sh
# Builds the host programs and runs the main job on a simulated board.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)" >/dev/null
sim=build/host/sim/boardsim
root=$(mktemp -d /tmp/norvane-demo-XXXXXX)
trap 'rm -rf "$root"' EXIT
$sim init "$root" --rev B
echo "--- switching relays 0 and 2, heater and fan on a simulated board"
$sim run "$root" build/host/examples/outputs_demo
echo "--- line states of the board afterwards"
$sim show "$root"
