#!/usr/bin/env python3
"""Stands in for the host system that polls the host point export folder.

    host_poller.py FOLDER STOPFILE

Lists FOLDER over and over and reads every *.ZOF file as soon as it appears or changes,
the way the host picks the files up. Each file must be whole: the header lines in order,
each a quoted type word and key text, ending with the start-time line of six fields. A
file that vanishes between listing and reading counts as missing. When STOPFILE exists
the poller makes one last pass and prints "seen=N read=R bad=M", then one line per bad file.
A poller whose STOPFILE never comes (its test died on the way) gives up after LIMIT
seconds, counting that as a bad pass, so it never outlives its test by long.
"""
import csv
import os
import sys
import time

LIMIT = 300

HEAD = ["SignalStatus:", "DeviceType:QS", "SiteName:", "DeviceNumber:"]


def check(path):
    """None when the file is whole, else what is wrong with it."""
    try:
        with open(path, newline="", encoding="latin-1") as f:
            rows = list(csv.reader(f))
    except FileNotFoundError:
        return "missing"
    if len(rows) < 9:
        return "short: %d lines" % len(rows)
    for want, row in zip(HEAD, rows):
        if len(row) != 2 or not row[1].startswith(want):
            return "bad head line %r" % (row,)
    last = rows[-1]
    if len(last) != 6 or last[0] != "time" or not last[5].startswith("Interval:"):
        return "bad last line %r" % (last,)
    for row in rows:
        if len(row) not in (2, 6):
            return "bad line %r" % (row,)
    return None


def main():
    folder, stop = sys.argv[1], sys.argv[2]
    seen = {}
    reads = 0
    bad = []
    last_pass = False
    deadline = time.monotonic() + LIMIT
    while True:
        if os.path.exists(stop):
            last_pass = True
        elif time.monotonic() > deadline:
            bad.append((stop, "never came"))
            last_pass = True
        try:
            names = os.listdir(folder)
        except FileNotFoundError:
            names = []
        for name in names:
            if not name.upper().endswith(".ZOF"):
                continue
            path = os.path.join(folder, name)
            try:
                st = os.stat(path)
            except FileNotFoundError:
                bad.append((name, "missing"))
                continue
            key = (st.st_ino, st.st_mtime_ns, st.st_size)
            if seen.get(name) == key:
                continue
            seen[name] = key
            reads += 1
            problem = check(path)
            if problem:
                bad.append((name, problem))
        if last_pass:
            break
        time.sleep(0.001)
    print("seen=%d read=%d bad=%d" % (len(seen), reads, len(bad)))
    for name, problem in bad:
        print(name, problem)


if __name__ == "__main__":
    main()
