#!/usr/bin/env python3
"""Runs the bond portfolio example with QUVIREL on a copy, finds its slice
files through the cube's descriptor with docs/cube_nodes.py, reads them
with docs/cube_prices.py (both written from docs/cube-format.md alone) and
checks that the descriptor is whole and gives each file's size, that every
price of the cube is the one the run exported to cube/prices.csv, bit for
bit, and that each state is joined to its row of the states table as the
document says.

    cube_prices_test.py QUVIREL
"""
import csv
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "examples", "bond-portfolio")
sys.path.insert(0, HERE)
import cube_nodes  # noqa: E402


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def slices(copy):
    """The files of the one Captain, by kind, as the descriptor names them, each of the size it gives."""
    with open(os.path.join(copy, "cube", "bonds.rskcdesc"), "rb") as f:
        whole, captains = cube_nodes.nodes(f.read())
    if not whole:
        fail("the descriptor is not marked whole")
    if len(captains) != 1:
        fail("the descriptor names %d Captains" % len(captains))
    files = {}
    for kind, path, size in captains[0][1]:
        full = os.path.join(copy, path)
        if os.path.getsize(full) != size:
            fail("%s has %d bytes, the descriptor says %d" % (path, os.path.getsize(full), size))
        files[kind] = full
    # the descriptor names every slice file the run left, and no other
    left = sorted(glob.glob(os.path.join(copy, "cube", "files_C*")))
    if left != sorted(files.values()):
        fail("the folder holds %s, the descriptor names %s" % (left, sorted(files.values())))
    return files


def main():
    quvirel = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="cube-prices-")
    try:
        copy = os.path.join(work, "bond-portfolio")
        shutil.copytree(EXAMPLE, copy)
        run = subprocess.run([quvirel, "--log", "run.log", "bond-portfolio.qv"], cwd=copy,
                             stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        if run.returncode != 0:
            fail("the example ended with %d:\n%s" % (run.returncode, open(os.path.join(copy, "run.log")).read()))
        # the run's shape, from the program and its tables, as the document says
        program = open(os.path.join(copy, "bond-portfolio.qv")).read()
        threads = int(re.search(r"NTHREADS=(\d+)", program).group(1))
        with open(os.path.join(copy, "data", "states.csv"), newline="") as f:
            rows = list(csv.DictReader(f))
        states = [r for r in rows if not r["ANALYSISNAME"].upper().startswith("BASECASE")]
        horizons = len({r["SIMULATIONTIME"] for r in states})
        with open(os.path.join(copy, "cube", "prices.csv"), newline="") as f:
            exported = list(csv.reader(f))
        header = exported[0]
        names = header[header.index("SimulationReplication") + 1:header.index("InstType")]
        files = slices(copy)
        reader = subprocess.run(
            [sys.executable, os.path.join(HERE, "cube_prices.py"), files["price"],
             "--threads", str(threads), "--states", str(len(states) // horizons), "--horizons", str(horizons),
             "--values", str(len(names)), "--states-file", files["mktsts"]],
            capture_output=True, text=True)
        if reader.returncode != 0:
            fail("the reader failed:\n" + reader.stderr)
        read = list(csv.reader(reader.stdout.splitlines()))
        cube = {(r[0], r[1]): r for r in read[1:]}
        want = {}
        for r in exported[1:]:
            at = dict(zip(header, r))
            want[(at["InstNumber"], at["StateNumber"])] = [at[n] for n in names]
        if len(cube) != len(read) - 1:
            fail("the reader gave a position and state twice")
        if set(cube) != set(want):
            fail("the cube holds %d prices, the export %d; first differences: %s" %
                 (len(cube), len(want), sorted(set(cube) ^ set(want))[:5]))
        wrong = [k for k in want if cube[k][2:2 + len(names)] != want[k]]
        if wrong:
            k = wrong[0]
            fail("%d prices differ, first %s: cube %s, export %s" % (len(wrong), k, cube[k][2:], want[k]))
        # StateNumber k is the k-th state row of the table; the cube keeps the row's own replication
        joins = [k for k in cube if k[1] != "0" and cube[k][-1] != states[int(k[1]) - 1]["SIMULATIONREPLICATION"]]
        if joins:
            k = joins[0]
            fail("%d states do not join, first %s: cube %s" % (len(joins), k, cube[k][-1]))
        print("the cube's %d prices are the exported ones, and every state joins its row" % len(cube))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
