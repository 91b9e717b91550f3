#!/usr/bin/env python3
"""Writes value_coding_cases.txt: component values, the bits they code to and what reading the bits gives back.

An independent coder of the component value coding, written from its rules: bits most significant first within each
byte and every value most significant bit first; single-precision arithmetic (each operation of two floats computed
in double and rounded to float, which is exact for + - * / and sqrt); half floats through struct's 'e' format (round
to nearest even).

Each line: <case> <value type> <quantization> <bitCount> <shift> <blobSize> <reference x,y,z as float32 hex>
<value bytes hex> <bit count> <bits hex or -> <decoded value bytes hex>. Value bytes are the little-endian image
bytes of the value (16 bytes for Vector3 and Quaternion); decoding goes into a zeroed image.

Run: python3 make_value_coding_cases.py > value_coding_cases.txt
"""
import math
import struct

UINT8, UINT16, UINT32, FLOAT, VECTOR3, BOOL, QUATERNION, BLOB = 0, 1, 2, 6, 7, 8, 9, 11
NONE, ANGLE, POSITION, RELATIVEPOS, PERCENTAGE, QUAT, QUATNORM = 0, 1, 2, 3, 4, 5, 6
TWO_PI = struct.unpack("<f", struct.pack("<f", 6.2831855))[0]


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def f32_bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def bits_f32(b):
    return struct.unpack("<f", struct.pack("<I", b & 0xFFFFFFFF))[0]


def half_bits(x):
    return struct.unpack("<H", struct.pack("<e", x))[0]


def half_value(h):
    return f32(struct.unpack("<e", struct.pack("<H", h))[0])


class Bits:
    def __init__(self, data=b"", count=0):
        self.bits = [(data[i // 8] >> (7 - i % 8)) & 1 for i in range(count)]
        self.pos = 0

    def put(self, value, width):
        for i in reversed(range(width)):
            self.bits.append((value >> i) & 1)

    def get(self, width):
        value = 0
        for _ in range(width):
            value = (value << 1) | self.bits[self.pos]
            self.pos += 1
        return value

    def hex(self):
        data = bytearray((len(self.bits) + 7) // 8)
        for i, bit in enumerate(self.bits):
            if bit:
                data[i // 8] |= 0x80 >> (i % 8)
        return data.hex() if data else "-"


def quantize_float(value, quant, bit_count):
    n = f32(2.0 ** bit_count)
    if quant == ANGLE:
        a = f32(value + f32(1.0 / f32(2.0 * n)))
        if a < 0:
            a = f32(a + TWO_PI)
        elif a >= TWO_PI:
            a = f32(a - TWO_PI)
        if not (0 <= a < TWO_PI):
            negative = a < 0
            a = f32(math.fmod(a, TWO_PI))
            if negative:
                a = f32(a + TWO_PI)
        return int(f32(a / f32(TWO_PI / n))) % (1 << bit_count) if bit_count < 32 else int(f32(a / f32(TWO_PI / n)))
    if quant == PERCENTAGE:
        m = (1 << bit_count) - 2
        p = int(f32(f32(m) * value))  # trunc toward zero
        low = p & 0xFFFFFFFF
        return low if m >= 0 and low <= m else m & 0xFFFFFFFF
    return f32_bits(value)


def dequantize_float(code, quant, bit_count):
    if quant == ANGLE:
        return f32(f32(TWO_PI / f32(2.0 ** bit_count)) * code)
    if quant == PERCENTAGE:
        if bit_count == 1:
            return f32(code)
        return f32(f32(code) / f32((1 << bit_count) - 2))
    return bits_f32(code)


def quantize_relative(d):
    if abs(d) > 100:
        scaled = min(max(f32(4 * d), -32767.0), 32768.0)
        return 0x10000 | (int(scaled) & 0xFFFF)
    return half_bits(d)


def dequantize_relative(code):
    low = code & 0xFFFF
    if code & 0x10000:
        return f32((low if low <= 32768 else low - 65536) * 0.25)
    return half_value(low)


def encode(value_type, quant, bit_count, shift, blob_size, ref, value):
    bits = Bits()
    if value_type in (UINT8, UINT16, UINT32):
        bits.put((value >> shift) & ((1 << bit_count) - 1), bit_count)
    elif value_type == FLOAT:
        bits.put(quantize_float(value, quant, bit_count) & ((1 << bit_count) - 1), bit_count)
    elif value_type == VECTOR3:
        for axis in range(3):
            if quant == RELATIVEPOS:
                bits.put(quantize_relative(f32(value[axis] - ref[axis])), 17)
            else:
                bits.put(f32_bits(value[axis]), 32)
    elif value_type == BOOL:
        bits.put(1 if value else 0, 1)
    elif value_type == QUATERNION:
        if quant == QUATNORM:
            x, y, z, w = value
            squared = f32(f32(f32(f32(x * x) + f32(y * y)) + f32(z * z)) + f32(w * w))
            if squared == 0:
                x, y, z, w = 0.0, 0.0, 0.0, 1.0
            else:
                length = f32(math.sqrt(squared))
                x, y, z, w = (f32(c / length) for c in (x, y, z, w))
            for c in (x, y, z):
                bits.put(half_bits(c), 16)
            bits.put(1 if w > 0 else 0, 1)
        else:
            for c in value:
                bits.put(f32_bits(c), 32)
    elif value_type == BLOB:
        for byte in value[:blob_size]:
            bits.put(byte, 8)
    return bits


def decode(value_type, quant, bit_count, shift, blob_size, ref, bits):
    if value_type in (UINT8, UINT16, UINT32):
        width = {UINT8: 1, UINT16: 2, UINT32: 4}[value_type]
        return ((bits.get(bit_count) << shift) & ((1 << (8 * width)) - 1)).to_bytes(width, "little")
    if value_type == FLOAT:
        return struct.pack("<f", dequantize_float(bits.get(bit_count), quant, bit_count))
    if value_type == VECTOR3:
        if quant == RELATIVEPOS:
            xyz = [f32(dequantize_relative(bits.get(17)) + ref[axis]) for axis in range(3)]
        else:
            xyz = [bits_f32(bits.get(32)) for _ in range(3)]
        return struct.pack("<4f", *xyz, 0.0)
    if value_type == BOOL:
        return bytes([bits.get(1)])
    if value_type == QUATERNION:
        if quant == QUATNORM:
            x, y, z = (half_value(bits.get(16)) for _ in range(3))
            positive = bits.get(1)
            squared = f32(f32(f32(x * x) + f32(y * y)) + f32(z * z))
            w = f32(math.sqrt(f32(1.0 - min(max(squared, 0.0), 1.0))))
            return struct.pack("<4f", x, y, z, w if positive else -w)
        return struct.pack("<4I", *(bits.get(32) for _ in range(4)))
    return bytes(bits.get(8) for _ in range(blob_size))


def value_bytes(value_type, blob_size, value):
    if value_type == UINT8:
        return struct.pack("<B", value)
    if value_type == UINT16:
        return struct.pack("<H", value)
    if value_type == UINT32:
        return struct.pack("<I", value)
    if value_type == FLOAT:
        return struct.pack("<f", value)
    if value_type == VECTOR3:
        return struct.pack("<4f", *value, 0.0)
    if value_type == BOOL:
        return bytes([value])
    if value_type == QUATERNION:
        return struct.pack("<4f", *value)
    return bytes(value[:blob_size])


ORIGIN = (0.0, 0.0, 0.0)
CASES = [
    ("uint16_12_shift4", UINT16, NONE, 12, 4, 0, ORIGIN, 0xABCD),
    ("uint8_5_shift1", UINT8, NONE, 5, 1, 0, ORIGIN, 0xF3),
    ("uint32_32", UINT32, NONE, 32, 0, 0, ORIGIN, 0xDEADBEEF),
    ("uint32_20_shift8", UINT32, NONE, 20, 8, 0, ORIGIN, 0x12345678),
    ("uint32_0", UINT32, NONE, 0, 0, 0, ORIGIN, 0x12345678),
    ("angle8_zero", FLOAT, ANGLE, 8, 0, 0, ORIGIN, 0.0),
    ("angle8_one", FLOAT, ANGLE, 8, 0, 0, ORIGIN, 1.0),
    ("angle8_minus_tenth", FLOAT, ANGLE, 8, 0, 0, ORIGIN, f32(-0.1)),
    ("angle8_almost_two_pi", FLOAT, ANGLE, 8, 0, 0, ORIGIN, f32(TWO_PI - 0.001)),
    ("angle8_three_turns", FLOAT, ANGLE, 8, 0, 0, ORIGIN, f32(3 * TWO_PI + 0.5)),
    ("angle8_minus_three_turns", FLOAT, ANGLE, 8, 0, 0, ORIGIN, f32(-3 * TWO_PI - 0.5)),
    ("angle16_three", FLOAT, ANGLE, 16, 0, 0, ORIGIN, 3.0),
    ("percentage8_one", FLOAT, PERCENTAGE, 8, 0, 0, ORIGIN, 1.0),
    ("percentage8_half", FLOAT, PERCENTAGE, 8, 0, 0, ORIGIN, 0.5),
    ("percentage8_one_and_half", FLOAT, PERCENTAGE, 8, 0, 0, ORIGIN, 1.5),
    ("percentage8_minus_half", FLOAT, PERCENTAGE, 8, 0, 0, ORIGIN, -0.5),
    ("percentage1", FLOAT, PERCENTAGE, 1, 0, 0, ORIGIN, 0.7),
    ("percentage10", FLOAT, PERCENTAGE, 10, 0, 0, ORIGIN, f32(0.3)),
    ("float32_none", FLOAT, NONE, 32, 0, 0, ORIGIN, f32(-1234.5678)),
    ("float16_position_low_bits", FLOAT, POSITION, 16, 0, 0, ORIGIN, f32(1.5)),
    ("vector3_relative_worked", VECTOR3, RELATIVEPOS, 0, 0, 0, (10.0, 20.0, 30.0), (11.5, -180.0, 130.0)),
    ("vector3_relative_clamped", VECTOR3, RELATIVEPOS, 0, 0, 0, ORIGIN, (9000.0, -9000.0, 100.25)),
    ("vector3_relative_small", VECTOR3, RELATIVEPOS, 0, 0, 0, (1.0, 2.0, 3.0), (1.0001, f32(2.3), -97.0)),
    ("vector3_position", VECTOR3, POSITION, 16, 0, 0, ORIGIN, (1.25, -2.5, 1e6)),
    ("vector3_none", VECTOR3, NONE, 0, 0, 0, ORIGIN, (f32(0.1), f32(0.2), f32(0.3))),
    ("bool_true", BOOL, NONE, 0, 0, 0, ORIGIN, 7),
    ("bool_false", BOOL, NONE, 0, 0, 0, ORIGIN, 0),
    ("quaternion_normalized", QUATERNION, QUATNORM, 0, 0, 0, ORIGIN, (f32(0.1), f32(0.2), f32(0.3), f32(0.9))),
    ("quaternion_normalized_negative_w", QUATERNION, QUATNORM, 0, 0, 0, ORIGIN, (0.5, -0.5, 0.5, -0.5)),
    ("quaternion_normalized_zero_w", QUATERNION, QUATNORM, 0, 0, 0, ORIGIN, (0.0, 1.0, 0.0, 0.0)),
    ("quaternion_normalized_unnormalized", QUATERNION, QUATNORM, 0, 0, 0, ORIGIN, (0.0, 0.0, 3.0, 4.0)),
    ("quaternion_zero_length", QUATERNION, QUATNORM, 0, 0, 0, ORIGIN, (0.0, 0.0, 0.0, 0.0)),
    ("quaternion_plain", QUATERNION, QUAT, 0, 0, 0, ORIGIN, (f32(0.1), -2.0, 3.5, 1e-3)),
    ("blob3", BLOB, NONE, 24, 0, 3, ORIGIN, b"\x01\xfe\x80"),
]

for name, value_type, quant, bit_count, shift, blob_size, ref, value in CASES:
    ref = tuple(f32(c) for c in ref)
    bits = encode(value_type, quant, bit_count, shift, blob_size, ref, value)
    decoded = decode(value_type, quant, bit_count, shift, blob_size, ref, Bits(bytes.fromhex(bits.hex()) if bits.bits else b"", len(bits.bits)))
    reference_hex = ",".join("%08x" % f32_bits(c) for c in ref)
    print("%s %d %d %d %d %d %s %s %d %s %s" % (name, value_type, quant, bit_count, shift, blob_size, reference_hex,
                                                 value_bytes(value_type, blob_size, value).hex(), len(bits.bits),
                                                 bits.hex(), decoded.hex()))
