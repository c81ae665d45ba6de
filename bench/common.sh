# Sourced by the bench scripts, with $scratch_name set: a scratch folder in
# $work, and on any exit every process named in $peer, $bg or $pids
# stopped and the folder removed; an interrupt ends the script. Then the
# Modbus peer ($MBSLAVE) the serial rows run against, and CPU time.
work=$(mktemp -d "/tmp/$scratch_name.XXXXXX")
peer=
bg=
pids=
cleanup() {
  status=$?
  for p in $peer $bg $pids; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Waits until the peer's output holds a line matching $1 (the peer prints as
# it serves); gives up after about 20 s.
waitpeer() {
  tries=0
  while ! grep -qs "$1" "$work/peer.out"; do
    tries=$((tries + 1))
    if [ $tries -gt 400 ]; then
      echo "bench: the peer never said $1" >&2
      exit 1
    fi
    sleep 0.05
  done
}
# A fresh peer whose pty pairs stand for the lines ($mport, $hport); a pty
# keeps no parity, and the line settings one tool leaves behind can make
# the next one refuse the line.
startpeer() {
  rm -f "$work/peer.out"
  "$MBSLAVE" "$@" >"$work/peer.out" 2>&1 &
  peer=$!
  waitpeer '^ready'
  set -- $(grep '^ready' "$work/peer.out")
  mport=$2 hport=$3
}
stoppeer() {
  kill "$peer" 2>/dev/null || true
  wait "$peer" 2>/dev/null || true
  peer=
}
# CPU time of all threads of process $1 so far, in ns, from the scheduler.
cpuns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { print s + 0 }'; }
