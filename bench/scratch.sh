# Sourced by the bench scripts, with $scratch_name set: a scratch folder in
# $work, and on any exit every process named in $peer, $bg or $pids
# stopped and the folder removed; an interrupt ends the script.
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
