#!/bin/sh
# Benchmarks of the board software; prints one table. Not part of the test run.
#
#   bench/run.sh [HOST_PRESET BOARD_PRESET]
#
# Builds both presets, measures, prints. By default everything is measured on
# the release build that the packages ship: `release` for what runs on the
# simulated board (bus transfers, instructions, CPU and wall time),
# `release-armhf` for the board's sizes. `bench/run.sh host armhf` measures
# the test builds instead.
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
[ "$(id -u)" = 0 ] && scripts/deps.sh >/dev/null
jobs=${JOBS:-6}
hostPreset=${1:-release}
boardPreset=${2:-release-armhf}
programs="Norvane boardtest sensorProbe nvmProg"
cmake --preset "$hostPreset" >/dev/null
cmake --build --preset "$hostPreset" -j "$jobs" --target $programs boardsim_preload boardsim_tool mbslave vglaunch >/dev/null
cmake --preset "$boardPreset" >/dev/null
# Everything: bench/armroot.sh installs the whole build, as a board image would.
cmake --build --preset "$boardPreset" -j "$jobs" >/dev/null
H=$top/build/$hostPreset
A=$top/build/$boardPreset
SIM=$H/sim/libboardsim.so
BOARDSIM=$H/sim/boardsim
MBSLAVE=$H/tests/sensorProbe/mbslave
# valgrind on the simulated board: its tools are statically linked, which
# the simulator starts nowhere; bench/vglaunch.c starts them itself.
VG=$H/bench/vglaunch
# Every process the bench starts is remembered in $pids and stopped at the end.
scratch_name=norvane-bench
. "$top/bench/common.sh"
out=$work/table
: >"$out"
row() { printf '%-34s %14s %14s %8s  %s\n' "$@" >>"$out"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print (a == 0 ? "1.00" : "inf"); else printf "%.2f\n", a / b }'; }

# A fresh revision-B board with virtual time.
board() {
  rm -rf "$work/board"
  "$BOARDSIM" init "$work/board" --rev B --vtime >/dev/null
}
onboard() { BOARDSIM_ROOT=$work/board LD_PRELOAD=$SIM "$@"; }
# A measured command that fails is said, and the bench goes on.
measured() {
  onboard "$@" >/dev/null || echo "bench: $* exited $?" >&2
}
# The same in the background: env execs the program, so $bg is its own
# process id (not a subshell's), remembered for the cleanup.
onboard_bg() {
  env BOARDSIM_ROOT="$work/board" LD_PRELOAD="$SIM" "$@" &
  bg=$!
  pids="$pids $bg"
}
count() { grep -c "$1" "$work/board/.boardsim/log" || true; }

# ---- bus transfers against the least the description allows --------------
# A fresh revision-B board. Bring-up (initHardware): GPIO 11 exports, 11
# direction reads, 10 direction writes (lines come up as inputs; line 75 stays
# one); I2C 1 probe read at 0x20 and 5 register writes at 0x40; SPI for each
# ADC 6 configuration requests, and the AD7788's identity is 1 status read.
INIT_GPIO=32 INIT_I2C=6 INIT_SPI=13
bus() {
  name=$1 gpio=$2 i2c=$3 spi=$4
  shift 4
  for kind in gpio:"^\[[0-9]*\] gpio " i2c:"^\[[0-9]*\] i2c-3 " spi:"^\[[0-9]*\] /dev/spidev"; do
    k=${kind%%:*}
    eval least=\$$k
    got=$(count "${kind#*:}")
    row "bus $name ($k)" "$got" "$least" "$(ratio "$got" "$least")"
  done
}

echo "bus transfers ..." >&2
board
measured "$H/src/boardtest/Norvane" -l sys=y
# setLEDState(1, YELLOW): LEDOUT read-modify-write for green then red (4),
# yellow line low (1 GPIO), PWM0 and PWM1 (2).
bus "Norvane -l sys=y" $((INIT_GPIO + 1)) $((INIT_I2C + 6)) $INIT_SPI

board
measured "$H/src/boardtest/Norvane" -o mod1=420,cur1=12
# output420_open: 6 SPI requests, control read-back (2 frames), daisy-chain
# enable write (1, the chain comes up with it clear), clear line low (1 GPIO);
# output420_setMode: control read-back (2), control write (1) (a fresh
# board's outputs have no range, and a current needs one);
# output420_set: control read-back of the conversion (2), data write (1).
bus "Norvane -o mod1=420,cur1=12" $((INIT_GPIO + 1)) $INIT_I2C $((INIT_SPI + 6 + 3 + 3 + 3))

board
measured "$H/src/boardtest/Norvane" -i
# The AD7788 answers "not ready" until its conversion is done: every poll up
# to and including the first ready one is needed, none after it.
polls=$(sed -n '/spidev0.2 xfer .* out 10 86/,$p' "$work/board/.boardsim/log" |
  awk '/spidev0.2 xfer .* out 08 00 in/ { n++; if (substr($NF, 1, 1) !~ /[89a-f]/) { print n; exit } }')
# LED state: yellow line, PWM and LEDOUT reads; relays, heater, fan: 5 GPIO
# reads; oil temperature: mode write, the polls, data read; output report:
# open as above (9 SPI, 1 GPIO), currents (2 + 2 x 2 conversions), enable (2),
# mode (2), status (2); inputs: 4 frames.
bus "Norvane -i" $((INIT_GPIO + 1 + 5 + 1)) $((INIT_I2C + 2)) $((INIT_SPI + 2 + ${polls:-0} + 9 + 6 + 6 + 4))

# nvmProg works on mapped registers, which no log sees being read: valgrind's
# lackey traces the loads and stores that nvmProg's own code makes in the
# register window. The dump of the I210 (iNVM only): EECD once for the memory
# type, then the 64 iNVM dwords; nothing is written.
# The simulator serves the window by trapping each access, which valgrind
# does not pass on: where nvmProg finds no controller under it, the rows say
# so instead of counting a dump that did not happen.
board
if (cd "$work" && onboard "$VG" --tool=lackey -q --trace-mem=yes --trace-syscalls=yes \
  --log-file="$work/lackey" "$H/src/nvmProg/nvmProg" -nic=1 -dump >/dev/null 2>&1); then
  awk -f "$top/bench/window.awk" "$work/lackey" >"$work/window"
  loads=$(awk '$1 == "loads" { print $2 }' "$work/window")
  stores=$(awk '$1 == "stores" { print $2 }' "$work/window")
  row "bus nvmProg -nic=1 -dump (reads)" "$loads" 65 "$(ratio "$loads" 65)"
  row "bus nvmProg -nic=1 -dump (writes)" "$stores" 0 "$(ratio "$stores" 0)"
else
  echo "bench: nvmProg -nic=1 -dump under lackey exited $? (the simulator's register traps do not run under valgrind)" >&2
  row "bus nvmProg -nic=1 -dump (reads)" "n/a" 65 "" "not measurable under valgrind"
  row "bus nvmProg -nic=1 -dump (writes)" "n/a" 0 "" "not measurable under valgrind"
fi

# ---- instructions: Norvane -l sys=y beside a shell script -----------------
# Counted with callgrind over the whole process tree, every process from its
# first instruction to its last (the shell and i2ctransfer are stripped: no
# symbol to start counting at). What the simulator executes is left out: its
# own code and what it calls (bench/callgrind-net.awk), and what loading it
# costs the loader of each process: the difference between a run that does
# nothing (the shell's `sh -c :`, `i2ctransfer -V`, /bin/true for the rest)
# with the simulator preloaded and without it.
# Both counts include every process's start-up. Norvane's includes the
# board's bring-up (initHardware, at every command); the script does none:
# it relies on the board having been brought up before (as here, by one
# Norvane run), so it has no bring-up work to count.
echo "instructions ..." >&2
CG="$VG --tool=callgrind -q --compress-strings=no --compress-pos=no"
net() { awk -f "$top/bench/callgrind-net.awk" "$1"; }
board
loadcost() {
  (cd "$work" && valgrind --tool=callgrind -q --callgrind-out-file="$work/idle.plain" "$@" >/dev/null 2>&1)
  (cd "$work" && onboard $CG --callgrind-out-file="$work/idle.sim" "$@" >/dev/null 2>&1)
  set -- $(net "$work/idle.sim")
  echo $(($1 - $2 - $(net "$work/idle.plain" | cut -d' ' -f1)))
}
load_sh=$(loadcost /bin/sh -c :)
load_i2c=$(loadcost i2ctransfer -V)
load_other=$(loadcost /bin/true)
# Both on a board that was brought up once (lines exported, LED controller
# awake), as the script needs it.
tree() {
  rm -rf "$work/cg"
  mkdir "$work/cg"
  board
  onboard "$H/src/boardtest/Norvane" >/dev/null
  (cd "$work" && onboard $CG --trace-children=yes --callgrind-out-file="$work/cg/p.%p" "$@" >/dev/null)
  sum=0 procs=0
  for f in "$work"/cg/p.*; do
    prog=$(sed -n 's/^cmd: *\([^ ]*\).*/\1/p' "$f")
    case $prog in
      */i2ctransfer|i2ctransfer) load=$load_i2c ;;
      /bin/sh|*/dash|sh) load=$load_sh ;;
      *) load=$load_other ;;
    esac
    set -- $(net "$f")
    sum=$((sum + $1 - $2 - load))
    procs=$((procs + 1))
  done
  echo "$sum $procs"
}
set -- $(tree "$H/src/boardtest/Norvane" -l sys=y)
ir_norvane=$1
set -- $(tree /bin/sh "$top/bench/led-sys-yellow.sh")
ir_script=$1
row "instr Norvane -l sys=y" "$ir_norvane" "" ""
row "instr shell script ($2 processes)" "$ir_script" "" "$(ratio "$ir_script" "$ir_norvane")x"
row "instr loading the simulator, left out" "$load_other" "" ""

# ---- CPU time over 10 s -------------------------------------------------------
# Summed over the process's threads, in ms, from the scheduler's own counts,
# over a window of 10 s of the steady state: from 2 s after the start (its
# start-up done) to 12 s. The process must still run at the end ("ended"
# otherwise); it is stopped by the caller (stop), the shell that started it.
cputime() {
  sleep 2
  ns0=$(cpuns "$1")
  sleep 10
  if ! ns1=$(cpuns "$1") || ! kill -0 "$1" 2>/dev/null; then
    echo ended
    return
  fi
  awk -v a="$ns0" -v b="$ns1" 'BEGIN { printf "%.2f\n", (b - a) / 1e6 }'
}
stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
echo "CPU time (2 x 12 s) ..." >&2
rm -rf "$work/board"
"$BOARDSIM" init "$work/board" --rev B >/dev/null
startpeer m:243:silent h:1:silent
ln -sf "$mport" "$work/board/dev/ttymxc1"
onboard_bg "$H/src/boardtest/Norvane" -b /dev/ttymxc1 >/dev/null 2>&1
row "cpu ms/10 s Norvane -b (quiet)" "$(cputime $bg)" 10 ""
stop $bg
onboard_bg "$H/src/boardtest/Norvane" -w >/dev/null 2>&1
row "cpu ms/10 s Norvane -w" "$(cputime $bg)" 10 ""
stop $bg
stoppeer

# ---- sensorProbe: wall time beside mbpoll, idle CPU (its own script) ---------------
"$top/bench/sensorprobe.sh" "$H" >>"$out"

# ---- ARM instructions before main ----------------------------------------------------
# What a command costs before its main on the board's processor
# (bench/premain.sh, qemu-arm): the installed files, in an ARM root with the
# board's loader cache (bench/armroot.sh), against a trivial C program and a
# trivial C program that links a trivial shared library of its own.
echo "ARM instructions before main ..." >&2
armroot=$work/armroot
"$top/bench/armroot.sh" "$armroot" "$A"
premain() { "$top/bench/premain.sh" -L "$armroot" "$armroot$1"; }
ir_trivial=$(premain /usr/local/bin/trivial)
ir_triviallib=$(premain /usr/local/bin/trivial-lib)
row "arm instr before main, trivial C" "$ir_trivial" "" ""
row "arm instr before main, trivial+lib" "$ir_triviallib" "" "$(ratio "$ir_triviallib" "$ir_trivial")x"
# Norvane against the trivial program with a library, the others against
# the trivial program.
for p in Norvane:$ir_triviallib:1.1 sensorProbe:$ir_trivial:1.03 nvmProg:$ir_trivial:1.03; do
  name=${p%%:*} floor=${p#*:}
  goal=${floor#*:} floor=${floor%%:*}
  n=$(premain /usr/sbin/$name)
  row "arm instr before main, $name" "$n" "$(awk -v t="$floor" -v g="$goal" 'BEGIN { printf "%d", t * g }')" \
    "$(ratio "$n" "$floor")x"
done

# ---- stripped sizes on the board --------------------------------------------------
echo "sizes ..." >&2
for f in src/boardio/libNorvane.so.0:50 src/boardtest/Norvane:50 sensorProbe/sensorProbe:39 src/nvmProg/nvmProg:32; do
  path=${f%%:*}
  arm-linux-gnueabihf-strip -o "$work/stripped" "$A/$path"
  row "size armhf $(basename "$path")" "$(stat -c %s "$work/stripped")" "$((${f##*:} * 1024))" ""
done

printf '%-34s %14s %14s %8s\n' measure value goal/least ratio
cat "$out"
