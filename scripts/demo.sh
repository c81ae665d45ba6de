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
# nvmProg writes its dump into the current directory: the board root's.
top=$(pwd)
nvm() { (cd "$root" && "$top/$sim" run "$root" "$top/build/host/src/nvmProg/nvmProg" "$@"); }
echo "--- nvmProg: the board's Ethernet controllers (an I210 with iNVM, an 82574 with flash)"
nvm
echo "--- nvmProg: a MAC address into the blank iNVM of NIC 1, then its dump"
nvm -nic=1 -mac=00022C050002
nvm -nic=1 -dump
cat "$root/I210NIC.otp"
echo
