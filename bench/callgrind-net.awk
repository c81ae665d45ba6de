# Instructions of one callgrind profile (--compress-strings=no
# --compress-pos=no): prints "TOTAL SIM", SIM being what the board simulator
# itself executed (its own code and what it called), so TOTAL - SIM is the
# program's own count.
/^ob=/ { ob = substr($0, 4); next }
/^fn=/ { insim = (ob ~ /libboardsim/); next }
/^cob=/ { cob = substr($0, 5); havecob = 1; next }
/^cfn=/ { next }
/^calls=/ { call = 1; next }
/^summary:/ { total = $2; next }
/^totals:/ { if (!total) total = $2; next }
/^[0-9+-]/ {
  if (call) {
    callee = havecob ? cob : ob
    if (insim && callee !~ /libboardsim/) sim += $2
    call = 0; havecob = 0
  } else if (insim) sim += $2
}
END { printf "%d %d\n", total, sim }
