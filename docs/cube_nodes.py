#!/usr/bin/env python3
"""Reads where a cube's slice files are from its descriptor, as
docs/cube-format.md ("The descriptor's node items") and
docs/item-store-format.md lay them out, with Python's standard library
alone.

    cube_nodes.py DESCRIPTOR

writes one line per Captain: its number, its machine, then each file of
the Captain that the run wrote, as KIND=PATH:SIZE.
"""
import struct
import sys

KINDS = ["levmap", "price", "mstore", "dstore", "mktsts", "pos", "result", "bench", "params"]


def root_items(data):
    """The items of the store's root, by name (the root's sub-stores are left out)."""
    if data[:8] != b"QOVITEMS" or struct.unpack_from("<i", data, 8)[0] != 1:
        raise ValueError("not an item store")
    if len(data) - 32 != struct.unpack_from("<q", data, 16)[0]:
        raise ValueError("the store's length does not match its header")
    items = {}

    def member(at, depth):
        kind = data[at]
        n = struct.unpack_from("<i", data, at + 4)[0]
        name = "".join(chr(c) for c in struct.unpack_from("<%dI" % n, data, at + 8))
        at += 8 + 4 * n
        if kind == 1:
            count = struct.unpack_from("<i", data, at)[0]
            at += 4
            for _ in range(count):
                at = member(at, depth + 1)
            return at
        size = struct.unpack_from("<q", data, at)[0]
        if depth == 1:
            items[name] = data[at + 8:at + 8 + size]
        return at + 8 + size

    member(32, 0)
    return items


class Fields:
    """The int32, int64 and text fields of one item, in order."""

    def __init__(self, data):
        self.data, self.at = data, 0

    def i32(self):
        self.at += 4
        return struct.unpack_from("<i", self.data, self.at - 4)[0]

    def i64(self):
        self.at += 8
        return struct.unpack_from("<q", self.data, self.at - 8)[0]

    def text(self):
        n = self.i32()
        self.at += n
        return self.data[self.at - n:self.at].decode()


def nodes(data):
    """(whole, [(machine, [(kind, path, size)]) per Captain], the General's record is empty)."""
    items = root_items(data)
    version = Fields(items["Version"])
    words = [version.i32() for _ in range(len(items["Version"]) // 4)]
    whole = len(words) == 5 and words[2] == 128 and words[4] == 0
    w = Fields(items["NNodes"]).i32()
    records = []
    for j in range(w + 1):
        f = Fields(items["Machine%d" % j])
        machine = f.text()
        paths = [f.text() for _ in KINDS]
        sizes = [f.i64() for _ in KINDS]
        f.i32()
        f.text(), f.text(), f.i32(), f.text()
        if f.at != len(f.data):
            raise ValueError("Machine%d holds %d bytes after its fields" % (j, len(f.data) - f.at))
        records.append((machine, [(k, p, s) for k, p, s in zip(KINDS, paths, sizes) if p]))
    general = records.pop()
    if general[0] or general[1]:
        raise ValueError("the General's record names files")
    return whole, records


def main():
    with open(sys.argv[1], "rb") as f:
        whole, captains = nodes(f.read())
    if not whole:
        print("the cube is not whole")
        sys.exit(1)
    for j, (machine, files) in enumerate(captains):
        print(" ".join([str(j), machine or "-"] + ["%s=%s:%d" % f for f in files]))


if __name__ == "__main__":
    main()
