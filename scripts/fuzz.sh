#!/bin/sh
# Runs every fuzz target (or the ones named) for SECONDS each, all side by
# side, WORKERS processes per target sharing one working corpus.
#   scripts/fuzz.sh [SECONDS] [TARGET...]      (default 10 s, every target)
# The seeds in fuzz/corpus/<target>/ are read, never written; new inputs
# go to build/fuzz/work/<target>/, findings (crash, leak, timeout) to
# build/fuzz/findings/<target>/. Exit status 1 when a target found something.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-10}
[ $# -gt 0 ] && shift
workers=${WORKERS:-1}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${JOBS:-6}" >/dev/null
out=build/fuzz
targets=${*:-$(ls fuzz/corpus)}

for t in $targets; do
  [ -x "$out/fuzz/fuzz_$t" ] || { echo "no fuzz target $t" >&2; exit 2; }
  mkdir -p "$out/work/$t" "$out/findings/$t" "$out/logs/$t"
  rm -f "$out/logs/$t"/*.log
  w=1
  while [ "$w" -le "$workers" ]; do
    # Standard output of the parsers is closed: they print their messages.
    "$out/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 \
      -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$out/findings/$t/" \
      "$out/work/$t" "fuzz/corpus/$t" >"$out/logs/$t/$w.log" 2>&1 &
    w=$((w + 1))
  done
done
status=0
wait || status=1

printf '%-10s %14s %8s %s\n' target executions corpus findings
for t in $targets; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/logs/$t"/*.log | awk '{s += $1} END {print s + 0}')
  found=$(ls "$out/findings/$t" | wc -l)
  size=$(ls "$out/work/$t" | wc -l)
  printf '%-10s %14s %8s %s\n' "$t" "$runs" "$size" "$found"
  if [ "$found" -gt 0 ]; then
    status=1
    ls "$out/findings/$t" | sed 's/^/  /'
  fi
  if grep -q '^==[0-9]*==ERROR\|^SUMMARY:\|deadly signal' "$out/logs/$t"/*.log; then
    status=1
    echo "  see $out/logs/$t/"
  fi
done
exit $status
