# The independent SMS codec for the PDU tests: reads one request per line from stdin and
# answers one line each.
#   decode <hex>                     -> type|number|coding|smsc|validity|length|text-hex
#   deliver <number> <7|8> <hex>     -> the SMS-DELIVER PDU (with its centre part) in hex
#   stamp <hex>                      -> the centre's time stamp of a PDU, YYYY-MM-DD HH:MM:SS
# Text is answered as the hex of its bytes, so any character survives the line.
import datetime
import sys

import gammu

for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    try:
        if parts[0] == 'decode':
            d = gammu.DecodePDU(bytes.fromhex(parts[1]), SMSC=True)
            text = d['Text']
            raw = text if isinstance(text, bytes) else text.encode('latin-1')
            print('|'.join([d['Type'], d['Number'], d['Coding'], d['SMSC']['Number'],
                            str(d['SMSC']['Validity']), str(d['Length']), raw.hex().upper()]))
        elif parts[0] == 'stamp':
            d = gammu.DecodePDU(bytes.fromhex(parts[1]), SMSC=True)
            print(d['DateTime'].strftime('%Y-%m-%d %H:%M:%S'))
        elif parts[0] == 'deliver':
            payload = bytes.fromhex(parts[3]) if len(parts) > 3 else b''
            eight = parts[2] == '8'
            when = datetime.datetime(2024, 1, 2, 3, 4, 5)
            m = {'Number': parts[1], 'SMSC': {'Location': 0, 'Number': '+447785016005', 'Validity': 'NA',
                                             'Format': 'Text'},
                 'Coding': '8bit' if eight else 'Default_No_Compression',
                 'Text': payload if eight else payload.decode('latin-1'),
                 'Class': -1, 'Folder': 1, 'InboxFolder': 1, 'Location': 0, 'Memory': 'SM', 'Name': '',
                 'Type': 'Deliver', 'State': 'UnRead', 'UDH': {'Type': 'NoUDH', 'Text': b''},
                 'DateTime': when, 'SMSCDateTime': when}
            print(gammu.EncodePDU(m, 'Deliver').hex().upper())
        else:
            print('error|unknown request')
    except Exception as e:  # one bad request must not end the run
        print('error|' + str(e).replace('\n', ' '))
    sys.stdout.flush()
