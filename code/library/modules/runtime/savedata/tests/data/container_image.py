#!/usr/bin/env python3
"""An independent reader and writer of save container images, written from the format description alone.

  container_image.py read <image>             prints "ok <n>" and one line "<index> <tag> <size> <hex bytes>" per
                                              blob, or "error <reason>"; blobs of change records behind the image
                                              replace those of the same key, and "records <k>" says how many
                                              records were applied when there are any
  container_image.py write <image> <spec>...  writes an image; each spec is "<index>:<tag>:<hex bytes>"
  container_image.py append <image> <spec>... appends a change record behind the image and its records

A change record: "QSA1", u32 count n, u64 link, n table entries as the image's, the blobs' bytes. The link is the
CRC-64/XZ of the count, the table and the bytes, continued from the previous record's link; the first record
continues from the CRC-64/XZ of the image's 24-byte header. A record that does not check ends the records.
"""
import struct
import sys

MAGIC = b"QSC1"


def crc64_xz(data, crc=0):
    # CRC-64/XZ: reflected ECMA-182 polynomial, initial value and final XOR all ones.
    poly = 0xC96C5795D7870F42
    crc ^= 0xFFFFFFFFFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (poly if crc & 1 else 0)
    return crc ^ 0xFFFFFFFFFFFFFFFF


def read(path):
    image = open(path, "rb").read()
    if len(image) < 8 or image[:4] != MAGIC:
        return "error magic"
    count = struct.unpack_from("<I", image, 4)[0]
    if len(image) <= 24:
        return "ok 0" if count == 0 else "error size"
    table_end = 24 + 12 * count
    if table_end >= len(image):
        return "error size"
    table_crc, data_crc = struct.unpack_from("<QQ", image, 8)
    if crc64_xz(image[24:table_end]) != table_crc:
        return "error table crc"
    lines = ["ok %d" % count]
    cursor = table_end
    for i in range(count):
        index, tag, size = struct.unpack_from("<III", image, 24 + 12 * i)
        if cursor + size > len(image):
            return "error size"
        lines.append("%d %08x %d %s" % (index, tag, size, image[cursor:cursor + size].hex()))
        cursor += size
    if crc64_xz(image[table_end:cursor]) != data_crc:
        return "error data crc"
    blobs = {}
    for line in lines[1:]:
        index, tag = line.split(" ")[:2]
        blobs[(index, tag)] = line
    records, cursor, link = walk_records(image, cursor)
    for record in records:
        for index, tag, payload in record:
            blobs[("%d" % index, "%08x" % tag)] = "%d %08x %d %s" % (index, tag, len(payload), payload.hex())
    if not records:
        return "\n".join(lines)
    return "\n".join(["ok %d" % len(blobs), "records %d" % len(records)] + list(blobs.values()))


def image_end(image):
    count = struct.unpack_from("<I", image, 4)[0]
    cursor = 24 + 12 * count
    for i in range(count):
        cursor += struct.unpack_from("<I", image, 24 + 12 * i + 8)[0]
    return cursor


def walk_records(data, cursor):
    """The sound records from cursor on, each a list of (index, tag, bytes); where they end; the last link."""
    link = crc64_xz(data[:24])
    records = []
    while cursor + 16 <= len(data) and data[cursor:cursor + 4] == b"QSA1":
        count, stored = struct.unpack_from("<IQ", data, cursor + 4)
        table = cursor + 16
        end = table + 12 * count
        if end > len(data):
            break
        entries = []
        for i in range(count):
            index, tag, size = struct.unpack_from("<III", data, table + 12 * i)
            entries.append((index, tag, data[end:end + size]))
            end += size
        if end > len(data):
            break
        computed = crc64_xz(data[table:end], crc64_xz(data[cursor + 4:cursor + 8], link))
        if computed != stored:
            break
        records.append(entries)
        link = computed
        cursor = end
    return records, cursor, link


def append(path, specs):
    data = open(path, "rb").read()
    _, cursor, link = walk_records(data, image_end(data))
    table, payloads = pack(specs)
    count = struct.pack("<I", len(specs))
    record_link = crc64_xz(table + payloads, crc64_xz(count, link))
    record = b"QSA1" + count + struct.pack("<Q", record_link) + table + payloads
    open(path, "wb").write(data[:cursor] + record)


def pack(specs):
    """The table entries and the bytes behind them of "<index>:<tag>:<hex bytes>" specs."""
    table = b""
    data = b""
    for spec in specs:
        index, tag, payload = spec.split(":")
        payload = bytes.fromhex(payload)
        table += struct.pack("<III", int(index), int(tag, 16), len(payload))
        data += payload
    return table, data


def write(path, specs):
    table, data = pack(specs)
    header = MAGIC + struct.pack("<IQQ", len(specs), crc64_xz(table), crc64_xz(data))
    open(path, "wb").write(header + table + data)


if __name__ == "__main__":
    if sys.argv[1] == "read":
        print(read(sys.argv[2]))
    elif sys.argv[1] == "append":
        append(sys.argv[2], sys.argv[3:])
    else:
        write(sys.argv[2], sys.argv[3:])
