#!/bin/sh
# Builds Norvane and runs it on a simulated revision-B board: a few outputs
# and LEDs switched, then the device report.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)" --target boardtest boardsim_tool boardsim_preload >/dev/null
sim=build/host/sim/boardsim
norvane=build/host/src/boardtest/Norvane
root=$(mktemp -d /tmp/norvane-demo-XXXXXX)
trap 'rm -rf "$root"' EXIT
$sim init "$root" --rev B --set thermal.temp=45123 --set ad7788.code=25000 \
  --set adc124s021.ch0=1500 --set adc124s021.ch1=2400 --set adc124s021.ch2=800
set -- -r rel0=on,rel2=on -f on -n led1=on -l sys=g,h2o=y,h2=cb -o mod1=420,out1=on,cur1=12 -i
echo "--- Norvane $*"
$sim run "$root" "$norvane" "$@"
echo "--- the simulated board afterwards"
$sim show "$root"
