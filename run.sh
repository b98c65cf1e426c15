#!/usr/bin/env bash
# Sets up a fresh Debian machine (packages, configure, build) and runs the
# main job on the embedded default (one machine, no services): the bond
# portfolio example made into a risk environment from its plain files,
# exported and priced under its 313 states into a cube, every price also
# exported as CSV beside the cube, and a summary of the prices printed;
# then the stress example, the same bonds under named scenarios, with the
# profit and loss of each; then the simulation example, the same bonds under
# 10,000 states simulated from the covariance of a history and by the
# delta-normal method, and one table of the portfolio's VaR and ES by the
# three methods. Each run works on a fresh copy of its example in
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
# the simulation example: the same bonds under 10,000 states simulated on the
# grid from the covariance of a history, and the delta-normal method
mc="$build/bond-portfolio-mc"
rm -rf "$mc"
cp -r examples/bond-portfolio-mc "$mc"
mcStatus=0
(cd "$mc" && "$build/bin/quvirel" --log bond-portfolio-mc.log bond-portfolio-mc.qv > /dev/null) || mcStatus=$?
grep -E 'Step ended|highest return code|ERROR|WARNING' "$mc/bond-portfolio-mc.log" || true
# one table: the portfolio's VaR and ES at 95 and 99 % by each method, with its states
printf "%-26s %7s %16s %16s %16s %16s\n" "portfolio VaR and ES" "states" "VaR 95 %" "ES 95 %" "VaR 99 %" "ES 99 %"
for method in "given states:$run/cube/stat95.csv:$run/cube/stat99.csv" \
              "covariance simulation:$mc/cube/mc95.csv:$mc/cube/mc99.csv" \
              "delta-normal:$mc/cube/dn95.csv:$mc/cube/dn99.csv"; do
  IFS=: read -r name t95 t99 <<< "$method"
  [ -f "$t95" ] && [ -f "$t99" ] || { echo "$name: no tables"; continue; }
  awk -F, -v name="$name" '
    FNR == 1 { delete col; for (i = 1; i <= NF; ++i) col[$i] = i; next }
    $col["InstType"] == "+" { n = $col["NRep"]; v[++k] = $col["VaR"]; e[k] = $col["ES"] }
    END { printf "%-26s %7d %16.2f %16.2f %16.2f %16.2f\n", name, n, v[1], e[1], v[2], e[2] }' "$t95" "$t99"
done
echo "simulation log and cubes in $mc (exit status $mcStatus)"
[ "$status" -ne 0 ] || status=$mcStatus
exit "$status"
