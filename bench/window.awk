# Loads and stores that a program's own code makes in its 128 KiB register
# window, from `valgrind --tool=lackey --trace-mem=yes --trace-syscalls=yes`:
# between the window's mmap and its munmap, data accesses of instructions of
# the program itself (valgrind loads the main program below the libraries).
function hex(s,   i, c, v) {
  v = 0
  s = tolower(s)
  sub(/^0x/, "", s)
  for (i = 1; i <= length(s); i++) {
    c = index("0123456789abcdef", substr(s, i, 1))
    if (!c) break
    v = v * 16 + c - 1
  }
  return v
}
/sys_mmap \( 0x0, 131072,/ { match($0, /Success\(0x[0-9a-f]+\)/); base = hex(substr($0, RSTART + 8, RLENGTH - 9)); next }
/sys_munmap/ { if (base) done = 1; next }
!base || done { next }
/^I/ { split($2, a, ","); ia = hex(a[1]); next }
/^ [LSM]/ {
  split($2, a, ",")
  da = hex(a[1])
  if (da < base || da >= base + 131072 || ia >= 67108864) next
  if ($1 != "S") loads++
  if ($1 != "L") stores++
}
END { printf "loads %d\nstores %d\n", loads, stores }
