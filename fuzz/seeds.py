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
