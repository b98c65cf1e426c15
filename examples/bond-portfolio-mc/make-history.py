#!/usr/bin/env python3
"""Writes data/history.csv: daily zero rates of the three curves of
../bond-portfolio (EUR, USD, GBP, pillars 3M to 30Y), one row per day
for DAYS days ending on the base date, from a seeded random walk, so the
table is the same on every machine; and data/current.csv, the current
market data: the history's last day (the first example's base case)
without its date. Both end with the FX spots of the first example (EUR
per USD and per GBP), the same on every day of the history.

    make-history.py [SEED]          (default seed 20261231)

Each day every rate moves by the sum of its curve's level change (5 basis
points a day, the three curves' levels correlated 0.6), its curve's slope
change (2 basis points a day at the long end, -(t - 5)/25 scaled) and a
change of its own (0.5 basis points a day). The walk is run backwards
from the base case, so the last row holds the base case's rates."""
import math
import random
import sys

SEED = int(sys.argv[1]) if len(sys.argv) > 1 else 20261231
DAYS = 520
BASE_DATE = 23742          # the base case's date (days since 1 January 1960)
TENORS = [0.25, 0.5, 1, 2, 3, 5, 7, 10, 20, 30]
PILLARS = ["3M", "6M", "1Y", "2Y", "3Y", "5Y", "7Y", "10Y", "20Y", "30Y"]
CURVES = ["EUR", "USD", "GBP"]
BASE = [0.019, 0.0195, 0.02, 0.021, 0.022, 0.0235, 0.0248, 0.0262, 0.028, 0.0285,
        0.043, 0.0425, 0.0415, 0.04, 0.0392, 0.0388, 0.0391, 0.0398, 0.042, 0.0425,
        0.04, 0.0395, 0.0385, 0.037, 0.0365, 0.0368, 0.0375, 0.039, 0.0415, 0.042]
FX_SPOTS = [("USDEUR", 0.92), ("GBPEUR", 1.17)]
LEVEL, SLOPE, OWN, RHO = 0.0005, 0.0002, 0.00005, 0.6


def change(rng):
    common = rng.gauss(0, 1)
    out = []
    for c in range(len(CURVES)):
        level = LEVEL * (math.sqrt(RHO) * common + math.sqrt(1 - RHO) * rng.gauss(0, 1))
        slope = SLOPE * rng.gauss(0, 1)
        for t in TENORS:
            out.append(level + slope * (t - 5) / 25 + OWN * rng.gauss(0, 1))
    return out


def main():
    rng = random.Random(SEED)
    rows = [list(BASE)]
    for _ in range(DAYS - 1):
        d = change(rng)
        rows.append([r - x for r, x in zip(rows[-1], d)])
    rows.reverse()
    names = ["%s_Z%s" % (c, p) for c in CURVES for p in PILLARS]
    with open("data/history.csv", "w") as f:
        f.write("DATE," + ",".join(names + [n for n, _ in FX_SPOTS]) + "\n")
        for k, r in enumerate(rows):
            f.write("%d,%s\n" % (BASE_DATE - (DAYS - 1) + k,
                                 ",".join([repr(round(x, 12)) for x in r] + [repr(v) for _, v in FX_SPOTS])))
    with open("data/current.csv", "w") as f:
        f.write(",".join(names + [n for n, _ in FX_SPOTS]) + "\n" +
                ",".join([repr(round(x, 12)) for x in rows[-1]] + [repr(v) for _, v in FX_SPOTS]) + "\n")


if __name__ == "__main__":
    main()
