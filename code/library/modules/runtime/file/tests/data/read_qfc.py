#!/usr/bin/env python3
"""An independent qfc reader: prints each named file's size and SHA-1, or "missing".

usage: read_qfc.py <archive path without extension> <relative path>...
"""
import hashlib
import struct
import sys


def crc64(data: bytes) -> int:
    # Reflected ECMA-182 polynomial, initial and final value all ones.
    poly = 0xC96C5795D7870F42
    crc = 0xFFFFFFFFFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ poly if crc & 1 else crc >> 1
    return crc ^ 0xFFFFFFFFFFFFFFFF


def main() -> int:
    base = sys.argv[1]
    directory = open(base + ".qfc_dir", "rb").read()
    data = open(base + ".qfc_data", "rb").read()
    if len(directory) < 24 or directory[:4] != b"QFC0":
        print("corrupt")
        return 1
    files, blocks = struct.unpack_from("<II", directory, 4)
    if len(directory) != 24 + 24 * files + 8 * blocks:
        print("corrupt")
        return 1
    hashes = struct.unpack_from("<%dQ" % files, directory, 24)
    offsets = struct.unpack_from("<%dQ" % blocks, directory, 24 + 24 * files)
    if list(hashes) != sorted(hashes):
        print("unsorted")
        return 1
    for name in sys.argv[2:]:
        key = crc64(name.encode("utf-8"))
        if key not in hashes:
            print(name, "missing")
            continue
        index = hashes.index(key)
        size, _, first, _ = struct.unpack_from("<IIII", directory, 24 + 8 * files + 16 * index)
        content = data[offsets[first]:offsets[first] + size]
        print(name, size, hashlib.sha1(content).hexdigest())
    return 0


if __name__ == "__main__":
    sys.exit(main())
