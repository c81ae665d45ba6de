#!/bin/sh
# sensorProbe's rows of the bench: a normal run's wall time beside mbpoll on
# the same pty rig, and the CPU time of a run idling on two silent lines.
#
#   bench/sensorprobe.sh BUILD_DIR [RUNS]
#
# BUILD_DIR is a host build tree (its sensorProbe and the tests' libmodbus
# slaves); SENSORPROBE=path measures another sensorProbe binary on the same
# rig (an older build, for a before/after). Prints rows of the bench table
# (measure, value, goal, ratio) on standard output.
set -eu
H=$1
runs=${2:-10}
PROBE=${SENSORPROBE:-$H/sensorProbe/sensorProbe}
MBSLAVE=$H/tests/sensorProbe/mbslave
scratch_name=norvane-bench-probe
. "$(dirname "$0")/common.sh"
row() { printf '%-34s %14s %14s %8s  %s\n' "$@"; }

now() { date +%s%N; }
best() { sort -n | head -1; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "inf"; else printf "%.2f\n", a / b }'; }

# ---- wall time of a normal run, beside mbpoll reading both lines at once ----
# Interleaved, each run on a fresh rig, so a slow moment of the machine
# falls on both tools alike.
echo "sensorProbe wall time ($runs runs each, interleaved with mbpoll) ..." >&2
regs="-R m:53=0 -R m:54=0x41C8 -R h:111=1234 m:243 h:1"
: >"$work/probe.times"
: >"$work/mbpoll.times"
run=0
while [ $run -lt "$runs" ]; do
  run=$((run + 1))
  startpeer $regs
  t0=$(now)
  "$PROBE" -m "$mport" -h "$hport" >"$work/probe.out" || echo "bench: sensorProbe exited $?" >&2
  echo $((($(now) - t0) / 1000)) >>"$work/probe.times"
  stoppeer
  grep -q "Moisture : 25.000000" "$work/probe.out" || echo "bench: sensorProbe read no moisture value" >&2
  grep -q "H2 value : 1234" "$work/probe.out" || echo "bench: sensorProbe read no hydrogen value" >&2

  startpeer $regs
  t0=$(now)
  mbpoll -m rtu -a 243 -b 9600 -P even -t 4 -0 -r 53 -c 2 -1 "$mport" >"$work/mbpoll.m" &
  a=$!
  mbpoll -m rtu -a 1 -b 19200 -P none -t 4 -0 -r 111 -c 1 -1 "$hport" >"$work/mbpoll.h" &
  b=$!
  wait $a $b || true
  echo $((($(now) - t0) / 1000)) >>"$work/mbpoll.times"
  stoppeer
  grep -q "16840" "$work/mbpoll.m" || echo "bench: mbpoll read no moisture registers" >&2
  grep -q "1234" "$work/mbpoll.h" || echo "bench: mbpoll read no hydrogen register" >&2
done
ms() { awk -v u="$1" 'BEGIN { printf "%.1f\n", u / 1000 }'; }
pb=$(best <"$work/probe.times") pm=$(median <"$work/probe.times")
mb=$(best <"$work/mbpoll.times") mm=$(median <"$work/mbpoll.times")

# ---- idle CPU: a run waiting on two silent lines ------------------------------
# Both reads wait out their 10 s time-outs. The window starts 1 s after the
# slaves took both requests (start-up and the sends are behind it) and lasts
# 7 s, well before the time-outs end the run; given per 10 s. Median of 3.
echo "sensorProbe idle CPU (3 runs of 10 s) ..." >&2
: >"$work/idle"
for k in 1 2 3; do
  startpeer m:243:silent h:1:silent
  "$PROBE" -m "$mport" -h "$hport" >/dev/null 2>&1 &
  bg=$!
  waitpeer '^req m 243 03 53 2'
  waitpeer '^req h 1 03 111 1'
  sleep 1
  c0=$(cpuns $bg)
  sleep 7
  c1=$(cpuns $bg)
  if kill -0 $bg 2>/dev/null; then
    awk -v a="$c0" -v b="$c1" 'BEGIN { printf "%.3f\n", (b - a) / 1e6 * 10 / 7 }' >>"$work/idle"
  else
    echo "bench: sensorProbe ended inside the idle window" >&2
  fi
  kill $bg 2>/dev/null || true
  wait $bg 2>/dev/null || true
  bg=
  stoppeer
done
idle=$(median <"$work/idle")

row "wall ms sensorProbe (best of $runs)" "$(ms "$pb")" "" ""
row "wall ms sensorProbe (median)" "$(ms "$pm")" "$(ms $((mm / 2)))" "$(ratio "$pm" "$mm")x"
row "wall ms mbpoll, both lines (best)" "$(ms "$mb")" "" ""
row "wall ms mbpoll, both lines (median)" "$(ms "$mm")" "" ""
# Goal: a fifth of what the 50 ms poll loop took on the same rig (9.0 ms
# per 10 s on the bench machine, measured with this script).
row "cpu ms/10 s sensorProbe idle" "$idle" 1.8 "$(ratio "$idle" 1.8)"
