#!/bin/sh
# Soak of sensorProbe: RUNS runs in a row (default 1000) against the
# independent libmodbus peer of the tests, on one pair of lines that stays
# up the whole time. Every run must print both readings and end with 0.
# While each run lives, its descriptors and resident memory are sampled;
# the peer's are taken at the start and at the end.
#   scripts/soak-sensorprobe.sh [RUNS] [PRESET]      (PRESET default host)
# The build of PRESET must exist (cmake --build --preset PRESET).
set -eu
cd "$(dirname "$0")/.."
runs=${1:-1000}
preset=${2:-host}
b=build/$preset
probe=$b/sensorProbe/sensorProbe
slave=$b/tests/sensorProbe/mbslave
run=$b/tests/sensorProbe/proberun
[ -x "$probe" ] && [ -x "$slave" ] || { echo "build $preset first" >&2; exit 2; }

tmp=$(mktemp -d)
# Moisture 25.0 in registers 53-54 (low word first), hydrogen 1234 in 111.
"$slave" -R m:53=0 -R m:54=0x41C8 -R h:111=1234 m:243 h:1 >"$tmp/peer.log" 2>&1 &
peer=$!
cleanup() {
  status=$?
  kill "$peer" 2>/dev/null || true
  wait "$peer" 2>/dev/null || true
  rm -rf "$tmp"
  exit "$status"
}
trap cleanup EXIT
# An interrupt ends the soak (the EXIT trap cleans up).
trap 'exit 130' INT
trap 'exit 143' TERM
until grep -q '^ready ' "$tmp/peer.log"; do
  kill -0 "$peer" 2>/dev/null || { cat "$tmp/peer.log" >&2; exit 1; }
  sleep 0.05
done
set -- $(sed -n 's/^ready //p' "$tmp/peer.log")
mport=$1 hport=$2

fds() { ls "/proc/$1/fd" 2>/dev/null | wc -l || true; }
rss() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$1/status" 2>/dev/null || true; }
peerFd0=$(fds "$peer") peerRss0=$(rss "$peer")

printf '2\nH2 value : 1234\nMoisture : 25.000000\n' >"$tmp/want"
failed=0 i=1
: >"$tmp/samples"
while [ "$i" -le "$runs" ]; do
  # A pty keeps no parity, and glibc refuses a second even-parity set-up of
  # a pty whose settings are already those asked for: each run starts from
  # the settings of a fresh line, as a real port with parity would let it.
  stty -F "$mport" sane
  "$run" "$probe" -m "$mport" -h "$hport" >"$tmp/out" 2>&1 &
  pid=$!
  maxFd=0 maxRss=0
  # Sample until the run has ended (the wrapper execs the program itself).
  while kill -0 "$pid" 2>/dev/null; do
    f=$(fds "$pid") r=$(rss "$pid")
    [ -n "$r" ] || break
    [ "$f" -gt "$maxFd" ] && maxFd=$f
    [ "$r" -gt "$maxRss" ] && maxRss=$r
  done
  status=0
  wait "$pid" || status=$?
  { wc -l <"$tmp/out" | tr -d ' '; sort "$tmp/out"; } >"$tmp/got"
  if [ "$status" -ne 0 ] || ! cmp -s "$tmp/got" "$tmp/want"; then
    failed=$((failed + 1))
    echo "run $i: status $status" >&2
    sed 's/^/  /' "$tmp/out" >&2
  fi
  echo "$i $maxFd $maxRss" >>"$tmp/samples"
  i=$((i + 1))
done
peerFd1=$(fds "$peer") peerRss1=$(rss "$peer")

# First and last tenth of the runs side by side: growth shows there.
tenth=$(( runs / 10 > 0 ? runs / 10 : 1 ))
summary() {
  awk -v from="$1" -v to="$2" '$1 >= from && $1 <= to && $2 > 0 {
      n++; fd = $2 > fd ? $2 : fd; r += $3; if ($3 > mr) mr = $3 }
    END { printf "max %d descriptors, resident %d kB mean, %d kB max (%d sampled)", fd, n ? r / n : 0, mr, n }' "$tmp/samples"
}
echo "sensorProbe soak ($preset): $runs runs, $failed failed"
echo "  runs 1-$tenth: $(summary 1 "$tenth")"
echo "  runs $((runs - tenth + 1))-$runs: $(summary $((runs - tenth + 1)) "$runs")"
echo "  peer: $peerFd0 -> $peerFd1 descriptors, $peerRss0 -> $peerRss1 kB resident"
[ "$failed" -eq 0 ]
