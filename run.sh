#!/usr/bin/env bash
# Sets up a fresh Debian machine (packages, configure, build) and runs the
# main job on the embedded default (one machine, no services): the bond
# portfolio example made into a risk environment from its plain files,
# exported and priced under its 313 states into a cube, every price also
# exported as CSV beside the cube, and a summary of the prices printed;
# then the stress example, the same bonds under named scenarios, with the
# profit and loss of each. Each run works on a fresh copy of its example in
# the build directory, from that directory.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
tavrel_install_deps
tavrel_build
build="$(cd "${TAVREL_BUILD_DIR:-build}" && pwd)"
run="$build/bond-portfolio"
rm -rf "$run"
cp -r examples/bond-portfolio "$run"
rm -f "$run/bond-portfolio.log"
status=0
(cd "$run" && "$build/bin/quvirel" --log bond-portfolio.log bond-portfolio.qv > /dev/null) || status=$?
grep -E 'Environment imported|Table imported|project store is written|Cube written|Step ended|highest return code|ERROR' \
  "$run/bond-portfolio.log" || true
if [ -f "$run/cube/prices.csv" ]; then
  examples/bond-portfolio/summary.sh "$run/cube/prices.csv" || status=$?
  echo "every price of every bond and state: $run/cube/prices.csv"
fi
for table in stat95 stat99; do
  [ -f "$run/cube/$table.csv" ] || continue
  awk -F, -v table="$table" '
    NR == 1 { for (i = 1; i <= NF; ++i) col[$i] = i
              printf "%s: %-14s %6s %16s %16s %16s %16s\n", table, "rows", "Alpha", "VaR", "ES", "Mean", "Std"; next }
    { name = $col["InstType"] == "+" ? "portfolio" : $col["InstType"]
      printf "%s: %-14s %6s %16.2f %16.2f %16.2f %16.2f\n", table, name, $col["Alpha"], $col["VaR"], $col["ES"],
             $col["Mean"], $col["Std"] }' "$run/cube/$table.csv"
done
echo "log, stores and cube in $run (exit status $status)"
# the stress example: the same bonds under named scenarios (examples/bond-stress,
# reading the first example's files from the copy beside it)
stress="$build/bond-stress"
rm -rf "$stress"
cp -r examples/bond-stress "$stress"
stressStatus=0
(cd "$stress" && "$build/bin/quvirel" --log bond-stress.log bond-stress.qv > /dev/null) || stressStatus=$?
grep -E 'Step ended|highest return code|ERROR|WARNING' "$stress/bond-stress.log" || true
if [ -f "$stress/cube/stresspl.csv" ]; then
  awk -F, '
    NR == 1 { for (i = 1; i <= NF; ++i) col[$i] = i
              printf "stress: %-14s %-12s %18s %18s %10s\n", "rows", "scenario", "Value", "P/L", "P/L %"; next }
    { name = $col["InstType"] == "+" ? "portfolio" : $col["InstType"]
      scen = $col["ResultName"]; sub(/^ *[0-9]+\. */, "", scen); sub(/: P\/L$/, "", scen)
      printf "stress: %-14s %-12s %18.2f %18.2f %10.4f\n", name, scen, $col["Value"], $col["PL"], $col["PLPct"] }' \
    "$stress/cube/stresspl.csv"
fi
echo "stress log and cube in $stress (exit status $stressStatus)"
[ "$status" -ne 0 ] || status=$stressStatus
exit "$status"
