# Reads SMS data-request messages, one hex line each, and answers one line each:
#   k|<identity>|<day>.<month>.<year-1900>
#   n|<identity>|<hour>:<minute>:<second> <day>.<month>.<year-1900>|<samples>
#   j|<identity>   x|<identity>|<duration>|<frequency>|<mask>
# or error|<why> when the frame is not sound: 0x04 first, the record of its letter's
# length, '_' after it, all bytes summing to 0 modulo 256, zero after a block request.
import sys

LENGTHS = {'j': 22, 'k': 24, 'n': 30, 'x': 25}

for line in sys.stdin:
    line = line.strip()
    if not line:
        continue
    m = bytes.fromhex(line)
    letter = chr(m[1]) if len(m) > 1 else '?'
    n = LENGTHS.get(letter)
    if m[0] != 0x04 or n is None or len(m) != n + 3 or m[n + 1] != ord('_') or sum(m) % 256 != 0:
        print('error|not a request frame: ' + line)
        continue
    rec = m[1:n + 1]
    ident = rec[1:21].rstrip(b'\r').decode('latin-1')
    if letter == 'k':
        print('k|%s|%d.%d.%d' % (ident, rec[21], rec[22], rec[23]))
    elif letter == 'n':
        if rec[29] != 0:
            print('error|byte 29 not zero')
            continue
        count = rec[27] | rec[28] << 8
        print('n|%s|%02d:%02d:%02d %d.%d.%d|%d' % (ident, rec[23], rec[22], rec[21], rec[24], rec[25], rec[26], count))
    elif letter == 'x':
        print('x|%s|%d|%d|%d' % (ident, rec[22], rec[23], rec[24]))
    else:
        print('j|%s' % ident)
