#!/usr/bin/env bash
# Prints the summary of a PRICE run's table of all prices exported as CSV
# (columns InstNumber, StateNumber and VALUE by their names in the header):
# the positions priced, the states, the total base value and the worst
# state, the one whose portfolio value is lowest, with its loss.
#   summary.sh PRICES.csv
set -euo pipefail
csv="${1:?usage: summary.sh PRICES.csv}"
awk -F, '
NR == 1 {
  for (i = 1; i <= NF; ++i) col[$i] = i
  if (!("InstNumber" in col) || !("StateNumber" in col) || !("VALUE" in col)) {
    print "summary.sh: the table has no InstNumber, StateNumber and VALUE columns" > "/dev/stderr"
    bad = 1
    exit 1
  }
  next
}
{
  inst = $col["InstNumber"]; state = $col["StateNumber"] + 0; value = $col["VALUE"]
  ++rows
  if (!(inst in seen)) { seen[inst] = 1; ++positions }
  if (value == "." || value == "") { ++missing; next }
  if (state == 0) base += value
  else { if (!(state in total)) ++states; total[state] += value }
}
END {
  if (bad) exit 1
  worst = -1
  for (s in total) if (worst < 0 || total[s] < total[worst] || (total[s] == total[worst] && s + 0 < worst + 0)) worst = s
  printf "prices: %d rows, %d positions priced under the base case and %d states\n", rows, positions, states
  printf "total base value: %.2f\n", base
  if (worst >= 0) printf "worst state: %d, portfolio value %.2f (%.2f against the base case)\n", worst, total[worst], total[worst] - base
  if (missing) printf "missing values: %d\n", missing
}' "$csv"
