#!/usr/bin/env python3
"""Reads the prices of a cube's price file and its market states, as
docs/cube-format.md lays them out, with Python's standard library alone.

    cube_prices.py PRICEFILE --threads T --states S [--horizons G]
                   [--values V] [--mtm M] [--states-file MKTSTSFILE]

writes CSV to standard output: InstNumber, StateNumber (0 the base case,
else G x (r - 1) + h for the r-th replication at horizon h), then the V
values (missing values as '.'); with --states-file also the state's own
replication number from the market-states file (Replication, empty for
the base case).
"""
import argparse
import math
import struct
import sys


def round8(n):
    return (n + 7) // 8 * 8


def share(states, threads):
    """The states of each thread: the first S mod T threads take one more."""
    q, r = divmod(states, threads)
    return [q + 1 if i < r else q for i in range(threads)]


def read_prices(data, threads, states, horizons, values, mtm):
    """Yields (position, replication, horizon, values), the base case as replication 0, horizon 0."""
    n = struct.unpack_from("<i", data, 0)[0]
    if n <= 0:
        return
    c = round8(n)
    start = 8 + 2 * c
    counts = share(states, threads)
    lengths = [counts[i] * horizons * values + (values + mtm if i == threads - 1 else 0) + horizons * values
               for i in range(threads)]
    expected = start + 8 * n * sum(lengths)
    if len(data) != expected:
        raise ValueError("the price file has %d bytes where the shape gives %d" % (len(data), expected))
    block = start
    first_state = 1
    for i in range(threads):
        for p in range(n):
            row = block + 8 * p * lengths[i]
            for k in range(counts[i]):
                for h in range(horizons):
                    at = row + 8 * (k * horizons + h) * values
                    yield p, first_state + k, h + 1, struct.unpack_from("<%dd" % values, data, at)
            if i == threads - 1:
                at = row + 8 * counts[i] * horizons * values
                yield p, 0, 0, struct.unpack_from("<%dd" % values, data, at)
        block += 8 * n * lengths[i]
        first_state += counts[i]


def read_states(data):
    """The market states' doubles, the base case first."""
    width, count = struct.unpack_from("<ii", data, 0)
    return [struct.unpack_from("<%dd" % width, data, 16 + 8 * width * s) for s in range(count)]


def text(x):
    if math.isnan(x):
        return "."
    return repr(x) if x != int(x) or abs(x) >= 1e15 else str(int(x))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("prices")
    ap.add_argument("--threads", type=int, required=True)
    ap.add_argument("--states", type=int, required=True)
    ap.add_argument("--horizons", type=int, default=1)
    ap.add_argument("--values", type=int, default=1)
    ap.add_argument("--mtm", type=int, default=0)
    ap.add_argument("--states-file")
    a = ap.parse_args()
    with open(a.prices, "rb") as f:
        data = f.read()
    market = None
    if a.states_file:
        with open(a.states_file, "rb") as f:
            market = read_states(f.read())
    out = sys.stdout
    out.write("InstNumber,StateNumber," + ",".join("V%d" % (v + 1) for v in range(a.values)))
    out.write(",Replication\n" if market is not None else "\n")
    for p, r, h, vals in read_prices(data, a.threads, a.states, a.horizons, a.values, a.mtm):
        state = 0 if r == 0 else a.horizons * (r - 1) + h
        line = "%d,%d,%s" % (p + 1, state, ",".join(text(v) for v in vals))
        if market is not None:
            line += "," + ("" if state == 0 else text(market[state][0]))
        out.write(line + "\n")


if __name__ == "__main__":
    main()
