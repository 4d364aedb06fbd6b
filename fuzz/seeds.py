#!/usr/bin/env python3
"""Writes the seed corpora (fuzz/corpus/<target>/) from the exact examples the
tests use. Run it after changing an example; the files are in the repository.
The first byte of a protocol seed is the target's configuration byte."""
import hashlib
import os
import sys

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def h(text):
    return bytes.fromhex(text.replace(" ", ""))


def s(text):  # a short string value
    b = text.encode("latin-1") if isinstance(text, str) else text
    return bytes([1, len(b)]) + b


seeds = {}


def add(target, *items):
    seeds.setdefault(target, []).extend(items)


# --- protocol: values (config byte: 0 through take(), 1 in place, 2.. windows)
values = [h("00"), h("04 7F"), h("04 80"), h("09 00 80"), h("07 FF FF 7F FF"),
          h("08 00 00 00 00 00 00 00 05"), h("08 FF FF FF FF FF FF FF FE"), h("06 3F C0 00 00"),
          h("05 3F F8 00 00 00 00 00 00"), h("03 00 00 00 00 00 00 00 00"),
          h("03 00 00 00 00 00 00 03 E8"), h("0B"), h("0A"), h("01 00"), h("01 03 D7 E5 EA"),
          h("02 00 00 01 00") + b"y" * 256, h("0C 00 00 00 02 41 42"), h("02 00 00 00 01 41"),
          h("03 FF FF FF FF FA D9 A4 00")]
add("protocol_value", *[bytes([c]) + v for c, v in ((1, b"".join(values)), (0, b"".join(values)),
                                                     (6, b"".join(values[:9])))])
add("protocol_value", *[bytes([1]) + v for v in values[:6]])

# --- protocol: result sets
three = (h("04 03") + s("a") + h("04 0C 09 1F 40 04 00") + s("b") + h("04 04 04 00 04 00") + s("") +
         h("04 5C 04 00 04 00"))
sets = [three + h("04 00") + s("x") + h("04 05 00 04 01"), h("04 FF") + s("no such table"),
        three + h("04 02") + s("broken"), h("04 01") + s("big") + h("04 0C 09 23 28 04 00"),
        h("04 FE"), three + h("04 00 0D"), three + h("04 00") + s("x"),
        h("04 02  01 02 69 64 04 04 04 00 04 00  01 03 73 75 6D 04 06 04 00 04 02") +
        h("04 00  04 01  05 40 04 00 00 00 00 00 00  04 01")]
add("protocol_result_set", *[bytes([c]) + m for m in sets for c in (1, 0x80)])
add("protocol_result_set", bytes([10]) + sets[0])

# --- protocol: batches (config bit 7: long parameter counts)
batches = [h("51 01 00 02  04 2E 00 02 04 0C 01 03 61 62 63  00 02 00 00"),
           h("51 01 00 01 00 05 00 00"), h("51 03 00 01 04 1B 00 00"), h("51 01 00 00"),
           h("51 02 00 01 00 02 00 01") + s("select 1"),
           h("51 07 00 01 00 01 FF FF 00 00 02") + h("04 01 0B")]
add("protocol_batch", *[bytes([c]) + b for b in batches for c in (0x81, 0x00)])

# --- protocol: replies (config: requests in the top 3 bits; then the number)
replies = [(1, 9, h("52 09 00 00 00 00 00 00  00 01  00 02 04 2A 01 02 6F 6B  00 01") +
            h("04 02  01 02 69 64 04 04 04 00 04 00  01 03 73 75 6D 04 06 04 00 04 02") +
            h("04 00  04 01  05 40 04 00 00 00 00 00 00  04 01")),
           (1, 1, h("52 01 00 05 00 01 00 04") + b"oops" + h("00 00")),
           (2, 1, h("52 01 00 00 00 00 00 00 00 01 00 01 04 07 00 00")),
           (1, 1, h("52 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 00")),
           (1, 1, h("52 01 00 00 00 00 00 00 00 01") + h("00 00 00 01 04 01") + s("a") +
            h("04 0C 04 0A 04 00 04 02")),
           (0, 1, h("52 01 00 00 00 00 00 00 00 00"))]
add("protocol_reply", *[bytes([(n << 5) | 1, num]) + r for n, num, r in replies])

# --- driver
frames = [h("B6 29 00 01 10 9C ED"), h("B6 29 00 01 00 AD FF"), h("B6 29 00 02 01 26 35 9D"),
          h("B6 29 00 03 00 45 A0 03 CD")]
add("driver_frame", *frames, b"".join(frames), h("00 B6 29 00 03 00 45 A0 03 CE B6 29 00 00"))
tlvs = [h("31 75 01 00 01 32 75 03 00 41 42 43"), h("32 75 05 00 41 42"),
        h("31 75 01 00 01 33 75 05"), h("36 75 FF FF"),
        h("36 75 02 00 61 1E 37 75 01 00 07 3E 75 01 00 09 36 75 02 00 01 00 40 75 00 00"),
        h("02 39 30"), h("00 D2 04"), h("03 E8 03 00 00")]
add("driver_tlv", *tlvs)
march5 = "18 03 05 0E 07"
add("driver_records",
    h("03 00 01 01 08 " + march5) + b"9999078900012345" + h("D2 04 00 00"),
    b"0000000001001234    " + b"7701234567 \x01" + h("01 02 03"), h("18 0C 1F 05 07"),
    h("01 02 34 12 78 56 34 12 " + march5), h("05 00 10 27 00 00 15 CD 5B 07"),
    h("10 27 00 00 FF FF FF FF"), h("07 00 10 27 00 00 15 CD 5B 07 " + march5),
    h("AA BB " + march5 + " D2 04 00 00 15 CD 5B 07"),
    h("31 75 01 00 01 32 75 03 00 41 42 43 34 75 01 00 44"),
    h("58 75 02 00 6F 66 35 75 01 00 78 36 75 02 00 61 1E 39 75 01 00 05"),
    h("4E 75 01 00 02 50 75 02 00 2C 01"), h("00 03"))

# --- protocol: the client's login (greeting, then the verdict)
greeting = s("ZQ") + h("04 01") + s("1.0.0") + s("s")
add("protocol_login", bytes([1]) + greeting + h("04 00 04 07") + s("welcome"),
    bytes([0]) + s("ZQ") + h("04 05") + s("2.116.0+") + s("seed1234") + h("04 01") + s("denied"),
    bytes([6]) + greeting + h("04 02 07 00 01 00 00") + s(""))

# --- zq-appserver: a client's plain bytes (empty seed and challenge)
def batch(number, requests):
    out = b"Q" + bytes([number]) + len(requests).to_bytes(2, "big")
    for rtype, params in requests:
        out += rtype.to_bytes(2, "big") + len(params).to_bytes(2, "big") + b"".join(params)
    return out

login = s("1.0\rTest\r") + s("") + s("cashier") + s("secret")
add("appserver_connection",
    bytes([0]) + login + batch(1, [(2, [s("create table t (a integer)")]),
                                   (2, [s("insert into t values (42)")])]) +
    batch(2, [(1, [s("select a from t"), h("04 00")]), (4242, [])]),
    bytes([3]) + login + batch(1, [(1051, [h("04 05")])]) +
    h("52 00 00 00 00 00 00 00 00 02 00 01 01 04") + b"done" + h("00 00 00 00 00 00"),
    bytes([1]) + s("1.0\rTest\r") + s("") + s("cashier") + s("guess"))

# --- zq-appserver: change sets and extents
def byte(n):
    return bytes([4, n])

add("appserver_change_set",
    byte(1) + byte(0) + s("t") + s("") + s("") + s("") + s("") + s("") + byte(1) + byte(3) +
    s("id") + byte(4) + byte(1) + h("00") + s("a") + byte(12) + s("x") + h("00") + s("b") +
    byte(4) + byte(2) + h("00"),
    byte(2) + s("t") + s("id") + byte(4) + byte(2) + byte(1) + byte(2),
    byte(1) + byte(1) + s("d") + s("t") + s("t_id") + s("") + s("") + s("") + byte(1) + byte(2) +
    s("id") + byte(4) + h("04 FF 00") + s("t_id") + byte(4) + byte(1) + h("00"))
for n, num, r in replies:
    add("appserver_extent", bytes([(n << 3) | 2, num]) + r)
add("appserver_extent", bytes([4, 0]) + login)

# --- control lines of the two emulators
add("appserver_control",
    b'{"cmd":"ping","id":"a"}\n{"cmd":"faults"}\n{"cmd":"clear-faults","id":2}\n',
    '{"cmd":"fault","kind":"error","type":1,"text":"нет","count":1}\n'.encode(),
    b'{"cmd":"fault","kind":"fire"}\n{"cmd":"clearFaults","id":[3]}\n[1]\n{oops\n',
    b'{"cmd":"execute","sql":"create table t (a)"}\n{"cmd":"query","sql":"select 1, ?","params":[2]}\n',
    b'{"cmd":"push","register":"terminal-fa:com:9","requests":[{"type":1,"params":[1,"a",null]}]}\n',
    b'{"cmd":"add-user","login":"u","password":"p"}\n{"cmd":"stats"}\n{"cmd":"channels"}\n')
add("faemu_control",
    b'{"cmd":"ping"}\n{"cmd":"state"}\n{"cmd":"fault","command":"0x24","kind":"noanswer"}\n',
    b'{"cmd":"patch","state":{"fn":{"warningFlags":4}}}\n{"cmd":"patch","state":{"ffd":"1.3"}}\n',
    b'{"cmd":"clock","advance":3600}\n{"cmd":"clock","set":"2024-03-05 12:00:00"}\n{"cmd":"launch"}\n',
    b'{"cmd":"fn","present":false}\n{"cmd":"oism","reachable":true}\n{"cmd":"link","up":false}\n',
    b'{"cmd":"marking","code":"0104600439931256","result":1,"reason":2}\n{"cmd":"ofd","deliver":true}\n')

# --- fa-emu commands: plain (config bit 3: code, data length, data) and framed
def frame(code, data=b""):
    body = (len(data) + 1).to_bytes(2, "big") + bytes([code]) + data
    crc = 0xFFFF
    for b in body:
        for bit in range(7, -1, -1):
            top = crc & 0x8000
            crc = (crc << 1) & 0xFFFF
            if bool((b >> bit) & 1) != bool(top):
                crc ^= 0x1021
    return b"\xb6\x29" + body + bytes([crc & 0xFF, crc >> 8])

queries = [0x02, 0x03, 0x04, 0x06, 0x07, 0x08, 0x0A, 0x0B, 0x0F, 0x50, 0x75, 0x77, 0x81, 0x83]
shift = [(0x21, b"\x00"), (0x22, b""), (0x23, b""), (0x10, b""), (0x29, b"\x00"), (0x2A, b"")]
add("faemu_commands",
    bytes([8]) + b"".join(bytes([c, 0]) for c in queries),
    bytes([8]) + b"".join(bytes([c, len(d)]) + d for c, d in shift),
    bytes([9]) + b"".join(bytes([c, 0]) for c in queries),
    bytes([0]) + b"".join(frame(c) for c in queries[:6]),
    bytes([0]) + b"".join(frame(c, d) for c, d in shift) + frame(0x30, h("01 00 00 00")))

# --- files
add("common_ini",
    b"; settings\r\n[Common]\r\nHOST = server.local \r\nPort=0x10\r\nLOGIN=\"user name\"\r\n"
    b"EMPTY=\r\nBad=12abc\r\n# note=1\r\n[ other ]\r\nhost=elsewhere\r\n",
    "[Common]\r\nКАССА=Касса №1\r\n".encode(), b"[A]\r\nx=1", b"[A]\nx=1\r\n\r[B]\r\nz=0",
    b"\xef\xbb\xbf[Common]\nHOST=h\nPORT=211\n")
word = "Касса"
add("common_xml", b'<?xml version="1.0"?><root></root>',
    ('<?xml version="1.0" encoding="UTF-8"?><r><c a="' + word + '">' + word + "</c></r>").encode(),
    ('<?xml version="1.0" encoding="windows-1251"?><r><c a="' + word + '">' + word + "</c></r>")
    .encode("cp1251"),
    b'<?xml version="1.0"?><root><cashRegister><type>terminal-fa</type><connection>tcp'
    b"</connection><comPort>0</comPort><host>10.0.0.5</host><port>7778</port></cashRegister>"
    b"</root>", b"<a x='1></a>")
add("service_history",
    b"cashRegister=17000001\r\nfn=9999078900012345\r\nrn=0000000001001234\r\nfd=10000\r\n"
    b"fp=123456789\r\ndt=05.03.2024 14:07:00\r\nshift=3\r\ncheckNumberInShift=7\r\n",
    b"cashRegister=1\nfn=2\nrn=3\nfd=4\nfp=5\ndt=05.03.2024\nshift=6\ncheckNumberInShift=7\n")
add("service_connection_string", b"terminal-fa:com:3", b"terminal-fa:COM:3",
    b"terminal-fa:com:3:00112233", b"terminal-fa:tcp:10.0.0.5:7778", b"terminal-fa:udp:h:1",
    b"terminal-fa:tcp::7778", b'terminal-fa:tcp:"a b:c":1', b" terminal-fa : com : 0 ")

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "..", "manager", "pelmora.xml"), "rb") as f:
    shipped_catalogue = f.read()
add("manager_catalogue", shipped_catalogue,
    ('<?xml version="1.0" encoding="windows-1251"?><services><service><name>a</name>'
     "<caption>Касса</caption><iniFile>c.ini</iniFile><params><param><name>T</name>"
     "<caption>Тип</caption><editor>list</editor><defaultValue>x</defaultValue><mask>000</mask>"
     "<items><item>x</item><item>y</item></items></param></params></service></services>")
    .encode("cp1251"),
    b"<root><SERVICE><Name>a</Name><caption>b</caption><inifile>c</inifile></SERVICE>"
    b"<service><name>x</name></service></root>", b"<root/>")
add("manager_settings",
    b"[Forms]\r\n[Forms  TfmMain]\r\nLeft=120\r\nState=2\r\n[fmMain]\r\n"
    b"chbAutoScrollChecked=True\r\nfocusedService=ZQ\r\n",
    b"Stray=1\r\n[Forms TfmMain]\r\nTop=5\r\n=x\r\nno equals\n[]\r\nafter=1\r\n",
    b"[a]\r\nx=1\r\n[a    b]\r\ny=2\r\n")

wanted = sys.argv[1:]
for target, items in seeds.items():
    if wanted and target not in wanted:
        continue
    folder = os.path.join(root, target)
    os.makedirs(folder, exist_ok=True)
    for item in items:
        name = hashlib.sha1(item).hexdigest()[:16]
        with open(os.path.join(folder, name), "wb") as f:
            f.write(item)
    print(f"{target}: {len(items)} seeds")
