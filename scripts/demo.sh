#!/bin/sh
# Builds Norvane and runs it on a simulated revision-B board: a few outputs
# and LEDs switched, then the device report.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)" --target boardtest nvmProg sensorProbe mbslave boardsim_tool boardsim_preload >/dev/null
sim=build/host/sim/boardsim
norvane=build/host/src/boardtest/Norvane
root=$(mktemp -d /tmp/norvane-demo-XXXXXX)
dir=
slaves=
# Stops the slaves if they still run and removes the temporary directories;
# the script's own exit status stands.
cleanup() {
  status=$?
  if [ -n "$slaves" ]; then
    kill "$slaves" 2>/dev/null || true
    wait "$slaves" 2>/dev/null || true
  fi
  rm -rf "$root" ${dir:+"$dir"}
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
$sim init "$root" --rev B --set thermal.temp=45123 --set ad7788.code=25000 \
  --set adc124s021.ch0=1500 --set adc124s021.ch1=2400 --set adc124s021.ch2=800
set -- -r rel0=on,rel2=on -f on -n led1=on -l sys=g,h2o=y,h2=cb -o mod1=420,out1=on,cur1=12 -i
echo "--- Norvane $*"
$sim run "$root" "$norvane" "$@"
echo "--- the simulated board afterwards"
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
echo "--- sensorProbe reading two simulated sensors (libmodbus slaves on pty pairs)"
dir=$(mktemp -d /tmp/norvane-probe-XXXXXX)
mkfifo "$dir/slaves"
# Moisture 25.0 (registers 53 = 0x0000, 54 = 0x41C8) at 243; hydrogen 1234 at 1.
build/host/tests/sensorProbe/mbslave -R m:53=0 -R m:54=0x41C8 -R h:111=1234 m:243 h:1 >"$dir/slaves" &
slaves=$!
exec 3<"$dir/slaves"
read -r ready moisture hydrogen <&3
echo "sensorProbe -m $moisture -h $hydrogen"
build/host/sensorProbe/sensorProbe -m "$moisture" -h "$hydrogen"
kill "$slaves"
wait "$slaves" 2>/dev/null || true
slaves=
echo "--- what the slaves saw"
grep '^req' <&3 || true
exec 3<&-
