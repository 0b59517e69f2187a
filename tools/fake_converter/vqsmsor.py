#!/usr/bin/python3
# A stand-in for the external SMS converter, for tests. Copied into a test's program folder
# under the converter's name, it is started the way the real one is.
#
# Every start appends one JSON line to "converter_calls.jsonl" in the working folder: the
# argument vector, the working folder, the open descriptors (with what they name), the pid,
# process group and session.
#
# What it writes comes from "converter_plan.json" in the working folder, by the sender of
# -t (the key "*" serves any sender):
#   {"result": 0, "blocks": [...], "cut": 0, "sleep": 0, "none": false, "raw": "", "link": ""}
# blocks: {"time": [day, month, year, hour, minute], "interval": s, "channel": 1-based,
#          "unit": kind, "a": A, "b": B, "c": C, "samples": [...], "n": count (default: len)}
# cut drops that many bytes from the end; none writes nothing; raw (hex) is written as it
# stands; link makes the output a symbolic link to that path; sleep waits before writing;
# wait_for waits until that path exists before writing.
import json
import os
import struct
import sys
import time


def main():
    args = sys.argv[1:]
    opts = {}
    for a in args:
        if len(a) >= 2 and a[0] == '-':
            opts[a[1]] = a[2:]
    fds = {}
    for name in os.listdir('/proc/self/fd'):
        try:
            fds[name] = os.readlink('/proc/self/fd/' + name)
        except OSError:
            pass
    call = {
        'argv': sys.argv,
        'cwd': os.getcwd(),
        'fds': fds,
        'pid': os.getpid(),
        'pgid': os.getpgid(0),
        'sid': os.getsid(0),
    }
    with open('converter_calls.jsonl', 'a') as log:
        log.write(json.dumps(call) + '\n')

    sender = opts.get('t', '')
    plan = {}
    try:
        with open('converter_plan.json') as f:
            plans = json.load(f)
        plan = plans.get(sender, plans.get('*', {}))
    except (OSError, ValueError):
        pass

    if plan.get('sleep'):
        time.sleep(plan['sleep'])
    if plan.get('wait_for'):
        while not os.path.exists(plan['wait_for']):
            time.sleep(0.01)
    if plan.get('none'):
        return 0
    os.makedirs('fen_sms', exist_ok=True)
    path = os.path.join('fen_sms', sender)
    if plan.get('link'):
        os.symlink(plan['link'], path)
        return 0
    if plan.get('raw') is not None and plan.get('raw') != '':
        data = bytes.fromhex(plan['raw'])
    else:
        blocks = plan.get('blocks', [])
        data = bytes([plan.get('result', 0) & 0xFF, len(blocks) & 0xFF]) + bytes(46)
        for b in blocks:
            d, m, y, h, mi = b['time']
            samples = b.get('samples', [])
            data += struct.pack('<5BHBBBhhhi', d, m, y, h, mi, b['interval'], 0, b['channel'], b.get('unit', 0),
                                b.get('a', 1), b.get('b', 1), b.get('c', 0), b.get('n', len(samples)))
            data += struct.pack('<%dh' % len(samples), *samples)
    cut = plan.get('cut', 0)
    if cut:
        data = data[:-cut]
    with open(path, 'wb') as f:
        f.write(data)
    return 0


if __name__ == '__main__':
    sys.exit(main())
