#!/bin/sh
# ARM instructions a program executes before its main: qemu-arm steps one
# instruction per translated block and logs every block it runs; the lines
# before the first block in main are the count (the loader, the libraries'
# initialisers, the C run time's start). The program needs its symbol table.
#   bench/premain.sh [-L ROOT] PROGRAM [ARGS...]
# ROOT: the ARM system the loader and the libraries come from (default the
# cross libraries in /usr/arm-linux-gnueabihf); a root with its own loader
# cache (bench/armroot.sh) is searched as on the board.
set -eu
root=/usr/arm-linux-gnueabihf
if [ "${1:-}" = -L ]; then
  root=$2
  shift 2
fi
log=$(mktemp /tmp/norvane-premain.XXXXXX)
trap 'rm -f "$log"' EXIT
qemu-arm -L "$root" -singlestep -d exec,nochain -D "$log" "$@" \
  >/dev/null 2>&1 </dev/null || true
awk '/\] main$/ { print NR - 1; found = 1; exit } END { if (!found) { print "no main" > "/dev/stderr"; exit 1 } }' "$log"
