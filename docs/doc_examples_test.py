#!/usr/bin/env python3
"""Runs every program the documents show, as written, and checks that the
root README's table of documents names every document of docs/.

    doc_examples_test.py QUVIREL

The documents are README.md, docs/*.md and the README.md files of
examples/. Two kinds of fenced blocks are programs:

- ```qv FOLDER: a session program. It runs with QUVIREL from a fresh copy
  of FOLDER (a folder of the repository) and must end with exit status 0.
  When FOLDER holds its own program NAME.qv, the block must be a part of
  that file as it stands, so the document shows the program it names.
- ```sh: shell commands. They run with `sh -e` in a fresh folder laid out
  like the repository (a copy of examples/, and build/bin standing for the
  build's programs) and must end with exit status 0.

A command that runs a session program (an indented line with `quvirel`
and `.qv`) shown anywhere else in a document fails the test: it is put in such a
block. Commands for a grid of several machines (GRIDHOST=) are the one
exception; the tests on three test hosts run those.

- ```tavrel: QUERY statements. Each block runs as the statements of a
  QUERY step with `OUTPUT SIMSTAT=` on the cube of the bond portfolio
  example (priced once, on a copy), which must end with exit status 0 and
  write at least one row. client/query/querydocs_test.cpp checks the
  chain each block shows.

The blocks of the method language (```dorvex) are run by
host/compiler/dvx_docs_test.cpp.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


def documents():
    names = ["README.md", "examples/README.md"] + sorted(
        os.path.relpath(p, ROOT) for p in glob.glob(os.path.join(ROOT, "docs", "*.md")))
    names += sorted(os.path.relpath(p, ROOT) for p in glob.glob(os.path.join(ROOT, "examples", "*", "README.md")))
    return names


def blocks(name):
    """(line, kind, argument, text) of each fenced block, and the loose program lines."""
    found, loose = [], []
    fence = None
    for number, line in enumerate(open(os.path.join(ROOT, name), encoding="utf-8"), 1):
        line = line.rstrip("\n")
        if fence is None and line.startswith("```"):
            words = line[3:].split()
            fence = [number, words[0] if words else "", " ".join(words[1:]), ""]
        elif fence is not None and line.startswith("```"):
            found.append(tuple(fence))
            fence = None
        elif fence is not None:
            fence[3] += line + "\n"
        elif re.match(r"( {4}|\t)", line) and re.search(r"quvirel\b.*\.qv\b", line) and "GRIDHOST" not in line:
            loose.append((number, line.strip()))
    return found, loose


def scratch(quvirel):
    """A fresh folder laid out like the repository."""
    work = tempfile.mkdtemp(prefix="doc-examples-")
    shutil.copytree(os.path.join(ROOT, "examples"), os.path.join(work, "examples"))
    os.makedirs(os.path.join(work, "build"))
    os.symlink(os.path.dirname(quvirel), os.path.join(work, "build", "bin"))
    return work


def run_program(quvirel, where, folder, text):
    source = os.path.join(ROOT, folder)
    if not folder or not os.path.isdir(source):
        return "the block names no folder of the repository to run in (```qv FOLDER)"
    own = os.path.join(source, os.path.basename(folder.rstrip("/")) + ".qv")
    if os.path.isfile(own) and text not in open(own, encoding="utf-8").read():
        return "the block is not a part of %s as it stands" % os.path.relpath(own, ROOT)
    work = tempfile.mkdtemp(prefix="doc-program-")
    try:
        copy = os.path.join(work, "copy")
        shutil.copytree(source, copy)
        with open(os.path.join(copy, "doc-example.qv"), "w", encoding="utf-8") as f:
            f.write(text)
        r = subprocess.run([quvirel, "--log", "doc-example.log", "doc-example.qv"], cwd=copy,
                           stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, timeout=600)
        if r.returncode != 0:
            log = open(os.path.join(copy, "doc-example.log"), encoding="utf-8", errors="replace").read()
            return "exit status %d:\n%s" % (r.returncode, log[-3000:])
        return None
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_commands(quvirel, text):
    work = scratch(quvirel)
    try:
        r = subprocess.run(["sh", "-e", "-c", text], cwd=work, capture_output=True, text=True, timeout=600)
        if r.returncode != 0:
            return "exit status %d:\n%s%s" % (r.returncode, r.stdout[-3000:], r.stderr[-3000:])
        return None
    finally:
        shutil.rmtree(work, ignore_errors=True)


QUERY_STEP = """LIBRARY mkt 'data';
TAVREL TASK=QUERY CUBE='cube/bonds';
  OUTPUT SIMSTAT=mkt.docquery;
%sRUN;
QUIT;
EXPORT TABLE mkt.docquery TO 'docquery.csv';
"""

class PricedCube:
    """A copy of the bond portfolio example, priced once, for the query blocks."""

    def __init__(self, quvirel):
        self.quvirel = quvirel
        self.work = None
        self.failure = None

    def folder(self):
        if self.work is None and self.failure is None:
            self.work = tempfile.mkdtemp(prefix="doc-queries-")
            shutil.copytree(os.path.join(ROOT, "examples", "bond-portfolio"), os.path.join(self.work, "bp"))
            r = subprocess.run([self.quvirel, "--log", "price.log", "bond-portfolio.qv"],
                               cwd=os.path.join(self.work, "bp"), stdout=subprocess.DEVNULL,
                               stderr=subprocess.STDOUT, timeout=600)
            if r.returncode != 0:
                self.failure = "the example that the queries run on ended with %d" % r.returncode
        return None if self.failure else os.path.join(self.work, "bp")

    def close(self):
        if self.work is not None:
            shutil.rmtree(self.work, ignore_errors=True)


def run_query(cube, text):
    where = cube.folder()
    if where is None:
        return cube.failure
    with open(os.path.join(where, "docquery.qv"), "w", encoding="utf-8") as f:
        f.write(QUERY_STEP % text)
    out = os.path.join(where, "docquery.csv")
    if os.path.exists(out):
        os.remove(out)
    r = subprocess.run([cube.quvirel, "--log", "docquery.log", "docquery.qv"], cwd=where,
                       stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, timeout=600)
    log = open(os.path.join(where, "docquery.log"), encoding="utf-8", errors="replace").read()
    if r.returncode != 0:
        return "exit status %d:\n%s" % (r.returncode, log[-3000:])
    rows = sum(1 for _ in open(out, encoding="utf-8")) - 1 if os.path.exists(out) else 0
    if rows < 1:
        return "the query wrote no row:\n" + log[-3000:]
    return None


def main():
    quvirel = os.path.abspath(sys.argv[1])
    failures, ran = [], 0
    cube = PricedCube(quvirel)
    for name in documents():
        found, loose = blocks(name)
        for number, line in loose:
            failures.append("%s line %d: a program shown outside a ```sh or ```qv block: %s" % (name, number, line))
        for number, kind, argument, text in found:
            if kind == "qv":
                why = run_program(quvirel, name, argument, text)
            elif kind == "sh":
                why = run_commands(quvirel, text)
            elif kind == "tavrel":
                why = run_query(cube, text)
            else:
                # ```install blocks hold an installed tree's commands: the install test runs them
                continue
            ran += 1
            print("%s line %d (%s): %s" % (name, number, kind, "runs" if why is None else "FAILS"))
            if why is not None:
                failures.append("%s line %d: %s" % (name, number, why))
    cube.close()
    # the root README's table of documents names every document of docs/
    readme = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()
    for path in sorted(glob.glob(os.path.join(ROOT, "docs", "*.md"))):
        if "| `docs/%s` |" % os.path.basename(path) not in readme:
            failures.append("README.md: the table of documents lacks docs/%s" % os.path.basename(path))
    # the documents show at least these programs today; fewer means the blocks were not found
    if ran < 12:
        failures.append("only %d programs found in the documents" % ran)
    for f in failures:
        print("FAIL: " + f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
