#!/bin/sh
# ARM instructions a program executes before its main: qemu-arm steps one
# instruction per translated block and logs every block it runs; the lines
# before the first block in main are the count (the loader, the libraries'
# initialisers, the C run time's start). The program needs its symbol table.
#   bench/premain.sh PROGRAM [ARGS...]
set -eu
log=$(mktemp /tmp/norvane-premain.XXXXXX)
trap 'rm -f "$log"' EXIT
qemu-arm -L /usr/arm-linux-gnueabihf -singlestep -d exec,nochain -D "$log" "$@" \
  >/dev/null 2>&1 </dev/null || true
awk '/\] main$/ { print NR - 1; found = 1; exit } END { if (!found) { print "no main" > "/dev/stderr"; exit 1 } }' "$log"
