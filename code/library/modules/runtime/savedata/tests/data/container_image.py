#!/usr/bin/env python3
"""An independent reader and writer of save container images, written from the format description alone.

  container_image.py read <image>             prints "ok <n>" and one line "<index> <tag> <size> <hex bytes>" per
                                              blob, or "error <reason>"
  container_image.py write <image> <spec>...  writes an image; each spec is "<index>:<tag>:<hex bytes>"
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
    return "\n".join(lines)


def write(path, specs):
    table = b""
    data = b""
    for spec in specs:
        index, tag, payload = spec.split(":")
        payload = bytes.fromhex(payload)
        table += struct.pack("<III", int(index), int(tag, 16), len(payload))
        data += payload
    header = MAGIC + struct.pack("<IQQ", len(specs), crc64_xz(table), crc64_xz(data))
    open(path, "wb").write(header + table + data)


if __name__ == "__main__":
    if sys.argv[1] == "read":
        print(read(sys.argv[2]))
    else:
        write(sys.argv[2], sys.argv[3:])
