#!/usr/bin/python3
"""Writes container files from the file format alone, for tests: it shares no code with
the program, so a file the program reads back checks both sides against the format.

A container: a 32-bit sum of every byte from offset 4 on, the signature block
{0x81, 0, 31} holding the file's length and "MARVEK FOR WINDOWS V1.0", then blocks
{tag, sub, u16 length with the 4-byte head, payload}. Sample data are blocks {0x22, kind};
a one-block kind keeps one block of at most 64,000 bytes per file, and a series goes on
in files whose 3-digit number stands seven characters before the end of the name.

  container_writer.py lookup FOLDER NAME [--scales S0 S1] [--x-value V] [--y-value V]
                      [--per-file N] X,Y ...
      FOLDER/LOOKUP/L<NAME>001.00H with blocks 'D'/1, 'D'/3, 'D'/4 as given, and
      FOLDER/LOOKUP/L<NAME>001.00D (and continuation files) with kind-33 points.
  container_writer.py meter FOLDER NUMBER NAME [--format 0|1|none] TIME:VALUE ...
      FOLDER/V<NUMBER>001.01H with 'F'/1 = NAME and 'F'/2 = format (left out with
      "none"), and FOLDER/V<NUMBER>001.01D with kind-2 records: 8 bytes {int32 time,
      int32 value} in format 0 and none, 12 bytes {int32 time, float64 value} in format 1.
  container_writer.py channel FOLDER LETTER NUMBER CHANNEL --start SECONDS
                      [--interval S] [--words N] [--set FIRST:COUNT:MASK ...]
      A channel's header FOLDER/<LETTER><NUMBER>001.<CHANNEL>H with its start 'B'/0
      (packed time), interval 'A'/31 {s, m, h} and data kind 'A'/64 = 4, and its status
      series FOLDER/<LETTER><NUMBER>001.<CHANNEL>S of kind-4 words: N zero words, then
      the mask bits set over each range (the series grows to hold them).
  container_writer.py blocks PATH [--unsealed] TAG:SUB:HEX ...
      A container with exactly these blocks (tag and sub as numbers or one character,
      payload as hex), sealed with the right length and sum unless --unsealed.
"""

import argparse
import os
import struct
import sys
import time

SIGNATURE = b"MARVEK FOR WINDOWS V1.0"
MAX_SAMPLE_PAYLOAD = 64000


def block(tag, sub, payload):
    if len(payload) + 4 > 0xFFFF:
        raise ValueError("block too long")
    return struct.pack("<BBH", tag, sub, len(payload) + 4) + payload


def container(blocks, sealed=True):
    body = block(0x81, 0, struct.pack("<I", 0) + SIGNATURE) + b"".join(blocks)
    data = bytearray(struct.pack("<I", 0) + body)
    if sealed:
        struct.pack_into("<I", data, 8, len(data))
        struct.pack_into("<I", data, 0, sum(data[4:]) & 0xFFFFFFFF)
    return bytes(data)


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def series_path(first, number):
    # The file number stands seven characters before the end of the path.
    return first[:-7] + "%03d" % number + first[-4:]


def write_series(first, kind, payload, per_file_bytes):
    """One block of the kind per file, at most per_file_bytes each."""
    number = 1
    chunks = [payload[i:i + per_file_bytes] for i in range(0, len(payload), per_file_bytes)] or []
    for chunk in chunks:
        write(series_path(first, number), container([block(0x22, kind, chunk)]))
        number += 1


def byte_value(text):
    if len(text) == 1 and not text.isdigit():
        return ord(text)
    return int(text, 0)


def cmd_lookup(a):
    base = os.path.join(a.folder, "LOOKUP", "L" + a.name + "001.00")
    blocks = []
    if a.scales:
        blocks.append(block(ord("D"), 1, struct.pack("<ff", *a.scales)))
    if a.x_value is not None:
        blocks.append(block(ord("D"), 3, struct.pack("<f", a.x_value)))
    if a.y_value is not None:
        blocks.append(block(ord("D"), 4, struct.pack("<f", a.y_value)))
    write(base + "H", container(blocks))
    points = b""
    for p in a.points:
        x, y = p.split(",")
        points += struct.pack("<ff", float(x), float(y))
    per_file = min(a.per_file, MAX_SAMPLE_PAYLOAD // 8) * 8
    if points:
        write_series(base + "D", 33, points, per_file)


def cmd_meter(a):
    base = os.path.join(a.folder, "V%04d001.01" % a.number)
    name = a.name.encode("latin-1")
    if len(name) > 10:
        raise ValueError("a meter name has at most 10 characters")
    blocks = [block(ord("F"), 1, name + b"\0" * (11 - len(name)))]
    if a.format != "none":
        blocks.append(block(ord("F"), 2, bytes([int(a.format)])))
    write(base + "H", container(blocks))
    records = b""
    for r in a.records:
        t, v = r.split(":")
        if a.format == "1":
            records += struct.pack("<id", int(t), float(v))
        else:
            records += struct.pack("<ii", int(t), int(v))
    if records:
        write_series(base + "D", 2, records, MAX_SAMPLE_PAYLOAD)


def packed_time(seconds):
    """{second, minute, hour, day, month, year modulo 100} of program seconds."""
    t = time.gmtime(max(seconds, 0))
    return bytes([t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon, t.tm_year % 100])


def cmd_channel(a):
    base = os.path.join(a.folder, "%s%04d001.%02d" % (a.letter, a.number, a.channel))
    iv = a.interval
    write(base + "H", container([block(ord("B"), 0, packed_time(a.start)),
                                 block(ord("A"), 31, bytes([iv % 60, iv // 60 % 60, iv // 3600])),
                                 block(ord("A"), 64, bytes([4]))]))
    words = [0] * a.words
    for r in a.ranges:
        first, count, mask = (int(x, 0) for x in r.split(":"))
        words += [0] * max(0, first + count - len(words))
        for i in range(first, first + count):
            words[i] |= mask
    write_series(base + "S", 4, struct.pack("<%dH" % len(words), *words), MAX_SAMPLE_PAYLOAD)


def cmd_blocks(a):
    blocks = []
    for spec in a.blocks:
        tag, sub, hexdata = spec.split(":", 2)
        blocks.append(block(byte_value(tag), byte_value(sub), bytes.fromhex(hexdata)))
    write(a.path, container(blocks, sealed=not a.unsealed))


def main(argv):
    p = argparse.ArgumentParser(description="Writes container files for tests.")
    sub = p.add_subparsers(dest="cmd", required=True)

    lk = sub.add_parser("lookup")
    lk.add_argument("folder")
    lk.add_argument("name")
    lk.add_argument("--scales", nargs=2, type=float)
    lk.add_argument("--x-value", type=float)
    lk.add_argument("--y-value", type=float)
    lk.add_argument("--per-file", type=int, default=MAX_SAMPLE_PAYLOAD // 8, help="points per data file")
    lk.add_argument("points", nargs="*")
    lk.set_defaults(run=cmd_lookup)

    mt = sub.add_parser("meter")
    mt.add_argument("folder")
    mt.add_argument("number", type=int)
    mt.add_argument("name")
    mt.add_argument("--format", choices=["0", "1", "none"], default="0")
    mt.add_argument("records", nargs="*")
    mt.set_defaults(run=cmd_meter)

    ch = sub.add_parser("channel")
    ch.add_argument("folder")
    ch.add_argument("letter")
    ch.add_argument("number", type=int)
    ch.add_argument("channel", type=int)
    ch.add_argument("--start", type=int, required=True)
    ch.add_argument("--interval", type=int, default=900)
    ch.add_argument("--words", type=int, default=0)
    ch.add_argument("--set", dest="ranges", action="append", default=[], metavar="FIRST:COUNT:MASK")
    ch.set_defaults(run=cmd_channel)

    bl = sub.add_parser("blocks")
    bl.add_argument("path")
    bl.add_argument("--unsealed", action="store_true")
    bl.add_argument("blocks", nargs="*")
    bl.set_defaults(run=cmd_blocks)

    a = p.parse_args(argv)
    a.run(a)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
