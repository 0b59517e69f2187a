#!/usr/bin/python3
# Writes message stores byte by byte from the record layouts, for tests: it shares no code
# with the program, so a store the program reads back checks both sides against the layout.
# (Channel archives: container_writer.py.)
#
#   record_store_writer.py stores.json
#
# The file is a JSON object {"files": [...]}; each entry writes one store:
#
#   {"kind": "sms", "path": P, "records": [R, ...]}         220-byte message records
#   {"kind": "long", "path": P, "records": [L, ...]}        5,036-byte long-message records
#
# A record R: "sender", "time" (the time text), "dcs", "type", "extra", "status", "source",
# "battery", "signal", and the data as "text" or as "hex"; "length" overrides the stored data
# length (default: the data's byte count) and "deleted": true marks the place deleted.
# A long record L: "name", "text", "battery", "signal", "start" (6 packed-time bytes).
import json
import struct
import sys

# ---- the record-store file: per record {u16 state, u32 body length} and the body ----------

STATE_LIVE, STATE_DELETED = 0, 1


def record_file(bodies):
    """bodies: (deleted, bytes) pairs in file order."""
    out = bytearray()
    for deleted, body in bodies:
        out += struct.pack('<HI', STATE_DELETED if deleted else STATE_LIVE, len(body))
        out += body
    return bytes(out)


def cstr(text, width):
    """A NUL-padded text field; a text of the full width has no terminator."""
    raw = text.encode('latin-1') if isinstance(text, str) else bytes(text)
    if len(raw) > width:
        raise ValueError('%r does not fit %d bytes' % (text, width))
    return raw + b'\0' * (width - len(raw))


# ---- the message record: 220 bytes, little-endian -----------------------------------------
#  0 time text 22 | 22 dcs | 23 sender 28 | 51 battery | 52 signal | 53 type | 54 type extra
# 55 data length s16 | 57 status | 58 source | 59 data 160 | 219 terminator
SMS_RECORD = struct.Struct('<22sB28sBBBBhBB160sB')
assert SMS_RECORD.size == 220


def sms_record(r):
    if 'hex' in r:
        data = bytes.fromhex(r['hex'])
    else:
        data = r.get('text', '').encode('latin-1')
    if len(data) > 160:
        raise ValueError('more than 160 data bytes')
    body = SMS_RECORD.pack(
        cstr(r.get('time', ''), 22), r.get('dcs', 0), cstr(r.get('sender', ''), 28),
        r.get('battery', 0), r.get('signal', 0), r.get('type', 0), r.get('extra', 0),
        r.get('length', len(data)), r.get('status', 0), r.get('source', 0), cstr(data, 160), 0)
    return body


# ---- the long-message record: 5,036 bytes --------------------------------------------------
# 0 name 28 | 28 battery | 29 signal | 30 start time 6 (packed) | 36 text 5,000
LONG_RECORD = struct.Struct('<28sBB6s5000s')
assert LONG_RECORD.size == 5036


def long_record(r):
    return LONG_RECORD.pack(cstr(r.get('name', ''), 28), r.get('battery', 0), r.get('signal', 0),
                            bytes(r.get('start', [0] * 6)), cstr(r.get('text', ''), 5000))


def main(stores_path):
    with open(stores_path) as f:
        stores = json.load(f)
    for entry in stores["files"]:
        make = {'sms': sms_record, 'long': long_record}[entry['kind']]
        data = record_file((r.get('deleted', False), make(r)) for r in entry['records'])
        with open(entry['path'], 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main(sys.argv[1])
