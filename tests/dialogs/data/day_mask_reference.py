# Counts a report day's missing and map-only seconds the slow, plain way: every second of a
# gap marked in a mask of the day's 86,400 seconds, runs found by walking the masks.
#
# One day a line on standard input:
#   <day start> <interval> | <first>,<last> ... (map gaps) | <first>,<last> ... (read gaps)
# One answer a line on standard output:
#   <missing> <map-only> | <first>-<last> ... (missing runs) | <first>-<last> ... (map-only runs)
# A gap covers the seconds from its first sample up to one interval after its last; a
# second in both kinds of gap counts as missing only. Runs are given in seconds.
import sys

DAY = 86400


def mark(gaps, day_start, interval):
    mask = bytearray(DAY)
    for first, last in gaps:
        if first - day_start >= DAY or last + interval - day_start < 0:
            continue
        lo = max(first - day_start, 0)
        hi = min(last + interval - day_start, DAY)
        if hi > lo:
            mask[lo:hi] = b'\1' * (hi - lo)
    return mask


def runs(mask):
    out, at = [], mask.find(1)
    while at >= 0:
        end = mask.find(0, at)
        if end < 0:
            end = DAY
        out.append((at, end - 1))
        at = mask.find(1, end)
    return out


def parse_gaps(text):
    return [tuple(int(v) for v in g.split(',')) for g in text.split()]


for line in sys.stdin:
    if not line.strip():
        continue
    head, map_text, read_text = line.split('|')
    day_start, interval = (int(v) for v in head.split())
    read = mark(parse_gaps(read_text), day_start, interval)
    mapped = mark(parse_gaps(map_text), day_start, interval)
    missing_runs = runs(read)
    for lo, hi in missing_runs:
        mapped[lo:hi + 1] = bytes(hi + 1 - lo)
    show = lambda rs: ' '.join('%d-%d' % (day_start + lo, day_start + hi) for lo, hi in rs)
    print('%d %d | %s | %s' % (read.count(1), mapped.count(1), show(missing_runs), show(runs(mapped))))
