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
cmake --build --preset "$hostPreset" -j "$jobs" --target $programs boardsim_preload boardsim_tool mbslave >/dev/null
cmake --preset "$boardPreset" >/dev/null
cmake --build --preset "$boardPreset" -j "$jobs" --target $programs >/dev/null
H=$top/build/$hostPreset
A=$top/build/$boardPreset
SIM=$H/sim/libboardsim.so
BOARDSIM=$H/sim/boardsim
MBSLAVE=$H/tests/sensorProbe/mbslave
work=$(mktemp -d /tmp/norvane-bench.XXXXXX)
peer=
# Every process the bench starts is remembered here and stopped at the end.
pids=
cleanup() {
  status=$?
  for p in $peer $pids; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
# An interrupt ends the bench (the EXIT trap cleans up).
trap 'exit 130' INT
trap 'exit 143' TERM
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
  for kind in gpio:"^gpio " i2c:"^i2c-3 " spi:"^/dev/spidev"; do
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
board
(cd "$work" && onboard valgrind -q --tool=lackey --trace-mem=yes --trace-syscalls=yes \
  --log-file="$work/lackey" "$H/src/nvmProg/nvmProg" -nic=1 -dump >/dev/null 2>&1)
awk -f "$top/bench/window.awk" "$work/lackey" >"$work/window"
loads=$(awk '$1 == "loads" { print $2 }' "$work/window")
stores=$(awk '$1 == "stores" { print $2 }' "$work/window")
row "bus nvmProg -nic=1 -dump (reads)" "$loads" 65 "$(ratio "$loads" 65)"
row "bus nvmProg -nic=1 -dump (writes)" "$stores" 0 "$(ratio "$stores" 0)"

# ---- instructions: Norvane -l sys=y beside a shell script -----------------
# Counted with callgrind over the whole process tree. What the simulator
# executes is left out: inside main, its code and what it calls; outside main
# (the loader, also relocating the preloaded simulator, the C run time's
# start and exit), by taking that part of each program from a plain run
# without the simulator. The toggle is main itself: it collects main and
# everything main calls, exit handlers included.
# Both counts include every process's start-up. Norvane's includes the
# board's bring-up (initHardware, at every command); the script does none:
# it relies on the board having been brought up before (as here, by one
# Norvane run), so it has no bring-up work to count.
echo "instructions ..." >&2
CG="valgrind -q --tool=callgrind --compress-strings=no --compress-pos=no"
net() { awk -f "$top/bench/callgrind-net.awk" "$1"; }
# Instructions of PROGRAM before and after its C run time's start routine.
outside() {
  (cd "$work" && $CG --callgrind-out-file="$work/o.all" "$@" >/dev/null 2>&1 || true)
  (cd "$work" && $CG --collect-atstart=no --toggle-collect=main \
    --callgrind-out-file="$work/o.main" "$@" >/dev/null 2>&1 || true)
  echo $(($(net "$work/o.all" | cut -d' ' -f1) - $(net "$work/o.main" | cut -d' ' -f1)))
}
# Both on a board that was brought up once (lines exported, LED controller
# awake), as the script needs it.
tree() {
  rm -rf "$work/cg"
  mkdir "$work/cg"
  board
  onboard "$H/src/boardtest/Norvane" >/dev/null
  (cd "$work" && onboard $CG --trace-children=yes --collect-atstart=no --toggle-collect=main \
    --callgrind-out-file="$work/cg/p.%p" "$@" >/dev/null)
  sum=0
  for f in "$work"/cg/p.*; do
    prog=$(sed -n 's/^cmd: *\([^ ]*\).*/\1/p' "$f")
    set -- $(net "$f")
    case $prog in
      */Norvane) o=$norvane_out ;;
      */i2ctransfer) o=$i2c_out ;;
      *) o=$sh_out ;;
    esac
    sum=$((sum + $1 - $2 + o))
  done
  echo $sum
}
norvane_out=$(outside "$H/src/boardtest/Norvane")
i2c_out=$(outside i2ctransfer -y 3 w1@0x40 0)
sh_out=$(outside /bin/sh -c :)
ir_norvane=$(tree "$H/src/boardtest/Norvane" -l sys=y)
ir_script=$(tree /bin/sh "$top/bench/led-sys-yellow.sh")
row "instr Norvane -l sys=y" "$ir_norvane" "" ""
row "instr shell script (i2ctransfer)" "$ir_script" "" "$(ratio "$ir_script" "$ir_norvane")x"

# ---- CPU time over 10 s -------------------------------------------------------
# Summed over the process's threads, in ms, from the scheduler's own counts.
# The process must still run at the end ("ended" otherwise); it is stopped
# by the caller (stop), the shell that started it.
cputime() {
  sleep 10
  if ! ns=$(cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { print s + 0 }') ||
     ! kill -0 "$1" 2>/dev/null; then
    echo ended
    return
  fi
  awk -v n="$ns" 'BEGIN { printf "%.2f\n", n / 1e6 }'
}
stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
# A Modbus peer whose pty pairs stand for the lines (or a quiet serial port).
startpeer() {
  rm -f "$work/peer.out"
  "$MBSLAVE" "$@" >"$work/peer.out" 2>&1 &
  peer=$!
  i=0
  while ! grep -qs '^ready' "$work/peer.out"; do
    i=$((i + 1))
    [ $i -gt 100 ] && { echo "peer did not start" >&2; exit 1; }
    sleep 0.1
  done
  set -- $(grep '^ready' "$work/peer.out")
  mport=$2 hport=$3
}
stoppeer() {
  kill "$peer" 2>/dev/null || true
  wait "$peer" 2>/dev/null || true
  peer=
}

echo "CPU time (2 x 10 s) ..." >&2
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

# ---- sensorProbe: idle CPU on silent lines, wall time beside mbpoll ----------------
# Both reads wait out their 10 s time-outs, which end the run: the CPU time
# is taken at 9 s, while it still runs, and given per 10 s.
echo "sensorProbe CPU time (10 s) ..." >&2
startpeer m:243:silent h:1:silent
"$H/sensorProbe/sensorProbe" -m "$mport" -h "$hport" >/dev/null 2>&1 &
bg=$!
pids="$pids $bg"
sleep 9
idle=ended
if ns=$(cat /proc/"$bg"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { print s + 0 }') && kill -0 "$bg" 2>/dev/null; then
  idle=$(awk -v n="$ns" 'BEGIN { printf "%.2f\n", n / 1e6 * 10 / 9 }')
fi
stop $bg
stoppeer
row "cpu ms/10 s sensorProbe (silent)" "$idle" 10 ""

# A reply is taken as soon as it is whole, so a run takes the 50 ms poll
# period of the description plus start-up (both reads are in flight
# together); at most 80 ms. Best and median of 10 runs: the poll thread's
# phase against the replies makes the runs differ.
echo "wall time ..." >&2
now() { date +%s%N; }
best() { sort -n | head -1; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Each tool on a fresh peer: a pty keeps no parity, and the line settings
# that one tool leaves behind can make the other refuse the line.
regs="-R m:53=0 -R m:54=0x41C8 -R h:111=1234 m:243 h:1"
startpeer $regs
for i in 1 2 3 4 5 6 7 8 9 10; do
  t0=$(now)
  "$H/sensorProbe/sensorProbe" -m "$mport" -h "$hport" >"$work/probe.out"
  echo $((($(now) - t0) / 1000000))
done >"$work/probe.times"
stoppeer
grep -q "Moisture : 25.000000" "$work/probe.out" || echo "sensorProbe read no moisture value" >&2
grep -q "H2 value : 1234" "$work/probe.out" || echo "sensorProbe read no hydrogen value" >&2
for i in 1 2 3 4 5 6 7 8 9 10; do
  startpeer $regs
  t0=$(now)
  mbpoll -m rtu -a 243 -b 9600 -P even -t 4 -0 -r 53 -c 2 -1 "$mport" >"$work/mbpoll.m" &
  a=$!
  mbpoll -m rtu -a 1 -b 19200 -P none -t 4 -0 -r 111 -c 1 -1 "$hport" >"$work/mbpoll.h" &
  b=$!
  wait $a $b
  echo $((($(now) - t0) / 1000000)) >>"$work/mbpoll.times"
  stoppeer
done
grep -q "16840" "$work/mbpoll.m" || echo "mbpoll read no moisture registers" >&2
row "wall ms sensorProbe (best of 10)" "$(best <"$work/probe.times")" 80 ""
row "wall ms sensorProbe (median of 10)" "$(median <"$work/probe.times")" 80 ""
row "wall ms mbpoll, both lines (best)" "$(best <"$work/mbpoll.times")" "" ""
row "wall ms mbpoll, both lines (median)" "$(median <"$work/mbpoll.times")" "" ""

# ---- ARM instructions before main ----------------------------------------------------
# What a command costs before its main on the board's processor
# (bench/premain.sh, qemu-arm), against a trivial dynamically linked C
# program built by the board's compiler.
echo "ARM instructions before main ..." >&2
printf 'int main(void) { return 0; }\n' >"$work/trivial.c"
arm-linux-gnueabihf-gcc -mcpu=cortex-a9 -mfpu=neon -mfloat-abi=hard -Os "$work/trivial.c" -o "$work/trivial"
ir_trivial=$("$top/bench/premain.sh" "$work/trivial")
row "arm instr before main, trivial C" "$ir_trivial" "" ""
for p in src/boardtest/Norvane:1.3 sensorProbe/sensorProbe:1.05 src/nvmProg/nvmProg:1.05; do
  path=${p%%:*}
  n=$("$top/bench/premain.sh" "$A/$path")
  row "arm instr before main, $(basename "$path")" "$n" \
    "$(awk -v t="$ir_trivial" -v g="${p##*:}" 'BEGIN { printf "%d", t * g }')" "$(ratio "$n" "$ir_trivial")x"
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
