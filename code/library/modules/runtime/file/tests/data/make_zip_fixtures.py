#!/usr/bin/env python3
"""Writes the damaged and special zip archives the zip directory tests read, into the folder given.

Made with python3's zipfile and by patching its output; the normal archives come from Info-ZIP's zip.
"""
import os
import struct
import sys
import zipfile
import zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def path(name):
    return os.path.join(out, name)


def write(name, entries, **options):
    with zipfile.ZipFile(path(name), "w", **options) as archive:
        for entry_name, data, method in entries:
            info = zipfile.ZipInfo(entry_name, date_time=(2017, 12, 31, 23, 59, 58))
            info.compress_type = method
            archive.writestr(info, data)
    return path(name)


five_thousand = bytes((i * 7 + i // 13) % 251 for i in range(5000))
write("python.zip", [("big/five.bin", five_thousand, zipfile.ZIP_DEFLATED), ("small.txt", b"small", zipfile.ZIP_STORED)])
# Every size and offset in the zip64 extra block, after another extra block: written by hand.
content = b"forced zip64 content"
name = b"forced.txt"
crc = zlib.crc32(content)
local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0xBF7D, 0x4B9F, crc, len(content), len(content), len(name), 0)
extra = struct.pack("<HH4s", 0xCAFE, 4, b"abcd") + struct.pack("<HHQQQ", 1, 24, len(content), len(content), 0)
central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 0, 0xBF7D, 0x4B9F, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                      len(name), len(extra), 0, 0, 0, 0, 0xFFFFFFFF) + name + extra
body = local + name + content
end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(body), 0)
open(path("forced64.zip"), "wb").write(body + central + end)
with zipfile.ZipFile(path("comment.zip"), "w") as archive:
    archive.writestr("c.txt", b"comment archive")
    archive.comment = b"x" * 65535
write("clash.zip", [("Data/File.TXT", b"one", zipfile.ZIP_STORED), ("data/file.txt", b"two", zipfile.ZIP_STORED)])
write("names.zip", [("n" * 259, b"long", zipfile.ZIP_STORED)])
write("name260.zip", [("n" * 260, b"longer", zipfile.ZIP_STORED)])
write("dates.zip", [("dated.txt", b"dated", zipfile.ZIP_STORED)])

# Compression method 12 in the central directory.
data = bytearray(open(write("method12.zip", [("m.txt", b"method", zipfile.ZIP_STORED)]), "rb").read())
central = data.rfind(b"PK\x01\x02")
struct.pack_into("<H", data, central + 10, 12)
open(path("method12.zip"), "wb").write(data)

# Date 0 in the central directory.
data = bytearray(open(path("dates.zip"), "rb").read())
central = data.rfind(b"PK\x01\x02")
struct.pack_into("<HH", data, central + 12, 0, 0)
open(path("date0.zip"), "wb").write(data)

# Corrupt deflate data: the compressed bytes overwritten.
data = bytearray(open(write("corrupt.zip", [("bad.bin", five_thousand, zipfile.ZIP_DEFLATED)]), "rb").read())
start = 30 + len("bad.bin")
for i in range(start + 10, start + 60):
    data[i] = 0xFF
open(path("corrupt.zip"), "wb").write(data)

# Only an end record.
open(path("empty.zip"), "wb").write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0, 0, 0, 0, 0))
# An end record on disk 1.
open(path("disk1.zip"), "wb").write(struct.pack("<IHHHHIIH", 0x06054B50, 1, 0, 0, 0, 0, 0, 0))
open(path("short.zip"), "wb").write(b"PK\x05\x06" + bytes(10))
# 46 bytes: a zip64 end record signature, an empty end record and a zip64 locator naming offset 0, where a 56-byte
# zip64 end record would run past the archive's end.
open(path("tiny64.zip"), "wb").write(b"PK\x06\x06" + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0, 0, 0, 0, 0) +
                                   struct.pack("<IIQI", 0x07064B50, 0, 0, 1))
# A central directory cut short.
data = open(path("python.zip"), "rb").read()
central = data.find(b"PK\x01\x02")
end = data.rfind(b"PK\x05\x06")
open(path("truncated.zip"), "wb").write(data[:central + 20] + data[end:])
# 0xFFFFFFFF sizes without a zip64 extra block.
data = bytearray(open(write("ffff.zip", [("f.txt", b"ffff", zipfile.ZIP_STORED)]), "rb").read())
central = data.rfind(b"PK\x01\x02")
struct.pack_into("<II", data, central + 20, 0xFFFFFFFF, 0xFFFFFFFF)
open(path("ffff.zip"), "wb").write(data)
