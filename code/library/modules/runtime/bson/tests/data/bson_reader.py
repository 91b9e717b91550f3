#!/usr/bin/env python3
"""An independent reader of the binary document format, written from its description alone.

  bson_reader.py <file>   prints the document as JSON: documents as objects (members in order, as [key, value]
                          pairs), arrays as lists, each scalar as {"<type name>": value}; "error <reason>" on failure.
"""
import json
import struct
import sys

FIXED = {1: ("f32", "<f", 4), 16: ("i32", "<i", 4), 18: ("i64", "<q", 8), 19: ("u64", "<Q", 8), 20: ("u32", "<I", 4),
         21: ("i8", "<b", 1), 22: ("u8", "<B", 1), 23: ("i16", "<h", 2), 24: ("u16", "<H", 2)}


class Corrupt(Exception):
    pass


def need(data, pos, count):
    if pos + count > len(data):
        raise Corrupt("truncated")


def container(data, pos, is_array):
    need(data, pos, 4)
    length = struct.unpack_from("<i", data, pos)[0]
    if length < 5 or pos + length > len(data):
        raise Corrupt("length")
    end = pos + length - 1
    pos += 4
    items = []
    while pos < end:
        code = data[pos]
        pos += 1
        key_end = data.index(b"\0", pos) if b"\0" in data[pos:] else -1
        if key_end < 0:
            raise Corrupt("key")
        key = data[pos:key_end].decode("latin-1")
        pos = key_end + 1
        value, pos = element(data, pos, code)
        items.append(value if is_array else [key, value])
    if pos != end or data[pos] != 0:
        raise Corrupt("terminator")
    return items, pos + 1


def element(data, pos, code):
    if code in FIXED:
        name, fmt, size = FIXED[code]
        need(data, pos, size)
        value = struct.unpack_from(fmt, data, pos)[0]
        if code == 1:
            value = round(value, 6)
        return {name: value}, pos + size
    if code == 2:
        need(data, pos, 4)
        n = struct.unpack_from("<i", data, pos)[0]
        need(data, pos + 4, n)
        if n < 1 or data[pos + 4 + n - 1] != 0:
            raise Corrupt("string")
        return {"str": data[pos + 4:pos + 4 + n - 1].decode("latin-1")}, pos + 4 + n
    if code in (3, 4):
        return container(data, pos, code == 4)
    if code == 5:
        need(data, pos, 5)
        n = struct.unpack_from("<i", data, pos)[0]
        if data[pos + 4] != 0:
            raise Corrupt("subtype")
        need(data, pos + 5, n)
        return {"bin": data[pos + 5:pos + 5 + n].hex()}, pos + 5 + n
    if code == 8:
        need(data, pos, 1)
        return {"bool": data[pos] != 0}, pos + 1
    if code == 10:
        return {"null": None}, pos
    raise Corrupt("type %d" % code)


if __name__ == "__main__":
    data = open(sys.argv[1], "rb").read()
    try:
        items, end = container(data, 0, False)
        print(json.dumps(items, separators=(",", ":")))
    except (Corrupt, IndexError, UnicodeDecodeError) as error:
        print("error %s" % error)
