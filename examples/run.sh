#!/usr/bin/env bash
# Runs every example (examples/NAME/NAME.qv) with quvirel on a copy of its
# directory, from that directory, and compares its log, with dates, times,
# durations, a seed drawn for the run and the copy's path masked and the exit
# status added, with the reference NAME.log beside it.
#   examples/run.sh QUVIREL            compare; exit 1 when one differs
#   examples/run.sh --update QUVIREL   write the reference logs anew
set -euo pipefail
update=0
if [ "${1:-}" = "--update" ]; then update=1; shift; fi
quvirel="$(realpath "${1:?usage: examples/run.sh [--update] QUVIREL}")"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/tavrel-examples.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# the nodes' debug records go with the copies instead of /var/tmp
export OSTREL_DEBUG_DIR="${OSTREL_DEBUG_DIR:-$work}"
failed=0
# every example is copied before any runs: an example may read another's
# files (bond-stress reads ../bond-portfolio's), never its results
for dir in "$here"/*/; do cp -r "$dir" "$work/$(basename "$dir")"; done
for dir in "$here"/*/; do
  name="$(basename "$dir")"
  [ -f "$dir/$name.qv" ] || continue
  status=0
  (cd "$work/$name" && "$quvirel" --log "$work/$name.raw" "$name.qv" > /dev/null 2>&1) || status=$?
  { sed -E -e "s#$work/$name#EXAMPLE#g" \
           -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}/YYYY-MM-DD/g' \
           -e 's/[0-9]{1,2}[A-Z]{3}[0-9]{4}/DDMONYYYY/g' \
           -e 's/[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?/HH:MM:SS/g' \
           -e 's/: [0-9]+ ms\./: N ms./' -e 's/(Seconds the pricing run took): [0-9]+/\1: N/' \
           -e 's/^(NOTE: \[975-[6-9]\] The query is complete .*) [0-9]+\.[0-9]+$/\1 N/' \
           -e 's/^(NOTE: \[975-3008\] The scenarios are evaluated \(seconds\)): [0-9.]+$/\1: N/' \
           -e 's/^(NOTE: Generation of [0-9]+ market states at [0-9]+ horizons): [0-9.]+ seconds\.$/\1: N seconds./' \
           -e 's/^(NOTE: \[975-19\] Seed of the market-state simulation \(seed\)): [0-9]+$/\1: N/' "$work/$name.raw"
    echo "exit status $status"; } > "$work/$name.log"
  if [ "$update" = 1 ]; then
    cp "$work/$name.log" "$dir/$name.log"
    echo "wrote $name/$name.log"
  elif diff -u "$dir/$name.log" "$work/$name.log"; then
    echo "example $name: as its reference log"
  else
    echo "example $name: the log differs from $name/$name.log"
    failed=1
  fi
done
exit "$failed"
