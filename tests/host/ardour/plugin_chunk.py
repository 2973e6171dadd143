#!/usr/bin/env python3
"""The plug-in's state inside an Ardour session file.

  plugin_chunk.py set  <session file> <performance name>   puts that name into the stored state
  plugin_chunk.py show <session file>                      prints the stored records (id, size, value)

Ardour keeps a VST 3 plug-in's state as a base64 preset chunk ("VST3" header, a "Comp" entry
with the component state, a "Cont" entry with the controller state). The component state is
the plug-in's blob: a little-endian length word, then records of int32 id, int32 size, value.
"""
import base64
import re
import struct
import sys

CLASS_ID = b"5A454C4B52756469646F640148616C76"
PERFORMANCE_NAME = 1003


def fail(text):
    print("ZELK-FAIL: " + text)
    sys.exit(1)


def find_chunk(xml):
    match = re.search(r'unique-id="5A454C4B52756469646F640148616C76".*?<chunk>([^<]*)</chunk>', xml, re.S)
    if not match:
        fail("no plug-in state in the session file")
    return match


def parse_preset(data):
    if data[:4] != b"VST3" or data[8:40] != CLASS_ID:
        fail("not a preset of the plug-in")
    (list_at,) = struct.unpack_from("<q", data, 40)
    if data[list_at:list_at + 4] != b"List":
        fail("preset without a chunk list")
    (count,) = struct.unpack_from("<i", data, list_at + 4)
    entries = {}
    for i in range(count):
        at = list_at + 8 + i * 20
        ident = data[at:at + 4]
        offset, size = struct.unpack_from("<qq", data, at + 4)
        entries[ident] = data[offset:offset + size]
    return entries


def build_preset(entries):
    out = bytearray(b"VST3" + struct.pack("<i", 1) + CLASS_ID + struct.pack("<q", 0))
    table = []
    for ident in (b"Comp", b"Cont"):
        if ident in entries:
            table.append((ident, len(out), len(entries[ident])))
            out += entries[ident]
    list_at = len(out)
    struct.pack_into("<q", out, 40, list_at)
    out += b"List" + struct.pack("<i", len(table))
    for ident, offset, size in table:
        out += ident + struct.pack("<qq", offset, size)
    return bytes(out)


def parse_state(blob):
    if len(blob) < 4:
        fail("component state shorter than its length word")
    (length,) = struct.unpack_from("<I", blob, 0)
    if len(blob) != 4 + length:
        fail("component state of %d bytes says %d + 4" % (len(blob), length))
    records, at = [], 4
    while at < len(blob):
        ident, size = struct.unpack_from("<ii", blob, at)
        records.append((ident, blob[at + 8:at + 8 + size]))
        at += 8 + size
    return records


def build_state(records):
    payload = b"".join(struct.pack("<ii", i, len(v)) + v for i, v in records)
    return struct.pack("<I", len(payload)) + payload


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("set", "show"):
        print(__doc__)
        sys.exit(2)
    path = sys.argv[2]
    with open(path, encoding="utf-8") as f:
        xml = f.read()
    match = find_chunk(xml)
    entries = parse_preset(base64.b64decode(match.group(1)))
    if b"Comp" not in entries:
        fail("no component state in the preset")
    records = parse_state(entries[b"Comp"])
    if sys.argv[1] == "show":
        for ident, value in records:
            print("%d %d %r" % (ident, len(value), value[:80]))
        return
    name = sys.argv[3].encode("utf-8")
    records = [(i, v) for i, v in records if i != PERFORMANCE_NAME] + [(PERFORMANCE_NAME, name)]
    entries[b"Comp"] = build_state(records)
    chunk = base64.b64encode(build_preset(entries)).decode("ascii")
    with open(path, "w", encoding="utf-8") as f:
        f.write(xml[:match.start(1)] + chunk + xml[match.end(1):])


if __name__ == "__main__":
    main()
