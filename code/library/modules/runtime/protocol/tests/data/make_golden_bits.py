#!/usr/bin/env python3
"""Writes golden_bits.txt: the expected wire bits of the codec's test records.

An independent MSB-first bit packer: bit p of the output is bit 7 - (p % 8) of byte p // 8, every value goes most
significant bit first, and the last byte is padded with zero bits. Each line is "<case> <bit count> <hex bytes>"
("-" for no bytes). The record values are repeated by hand in protocol_golden_tests.cpp under the same case names.

Run: python3 make_golden_bits.py > golden_bits.txt
"""
import struct


class BitPacker:
    def __init__(self):
        self.bits = []

    def put(self, value, width):
        """The low `width` bits of value, most significant first."""
        for i in reversed(range(width)):
            self.bits.append((value >> i) & 1)

    def to_line(self, name):
        data = bytearray((len(self.bits) + 7) // 8)
        for position, bit in enumerate(self.bits):
            if bit:
                data[position // 8] |= 0x80 >> (position % 8)
        return "%s %d %s" % (name, len(self.bits), data.hex() if data else "-")


# Codings of one element.
def boolean(p, value):
    p.put(1 if value else 0, 1)


def uint(p, value, width):
    p.put(value & ((1 << width) - 1), width)


def sint(p, value, width):
    p.put(value & ((1 << width) - 1), width)  # two's complement of the width


def float32(p, value):
    p.put(struct.unpack(">I", struct.pack(">f", value))[0], 32)


def text(p, value, capacity):
    data = value.encode("ascii")
    cut = data.split(b"\0")[0][: capacity - 1]
    for byte in cut:
        p.put(byte, 8)
    p.put(0, 8)


def quantized_sint(p, value, n):
    # The sign, then bits n-2 .. 0 of the value.
    p.put(1 if value < 0 else 0, 1)
    p.put(value & ((1 << (n - 1)) - 1), n - 1)


def quantized_uint(p, value, n):
    p.put(value & ((1 << n) - 1), n)


def var_uint(p, value):
    # Groups of 7 bits, least significant group first, each behind a continuation bit.
    groups = []
    while True:
        groups.append(value & 0x7F)
        value >>= 7
        if value == 0:
            break
    for index, group in enumerate(groups):
        p.put(1 if index + 1 < len(groups) else 0, 1)
        p.put(group, 7)


def optional(p, present):
    p.put(1 if present else 0, 1)
    return present


def count(p, n):
    p.put(n, 16)


# The records (field order as in the C++ descriptions).
def scalar_record(p, flag, ratio, s8, u8, s16, u16, s32, u32, s64, u64):
    boolean(p, flag)
    float32(p, ratio)
    sint(p, s8, 8)
    uint(p, u8, 8)
    sint(p, s16, 16)
    uint(p, u16, 16)
    sint(p, s32, 32)
    uint(p, u32, 32)
    sint(p, s64, 64)
    uint(p, u64, 64)


SCALARS = (True, 1.0, -2, 0xAB, -300, 0x1234, -70000, 0xDEADBEEF, -5, 0x0102030405060708)


def optional_record(p, present, value, after):
    if optional(p, present):
        uint(p, value, 16)
    uint(p, after, 8)


def repeated_record(p, values, after):
    count(p, len(values))
    for value in values:
        uint(p, value, 16)
    uint(p, after, 8)


def text_record(p, value, after):
    text(p, value, 32)
    uint(p, after, 8)


def enum_record(p, color, ticks, color_bits=3, ticks_bits=8):
    uint(p, color, color_bits)
    uint(p, ticks, ticks_bits)


def quantized_record(p, small4, tiny1, wide33, level6, full64):
    quantized_sint(p, small4, 4)
    quantized_sint(p, tiny1, 1)
    quantized_sint(p, wide33, 33)
    quantized_uint(p, level6, 6)
    quantized_uint(p, full64, 64)


def array_record(p, move, position):
    for value in move:
        float32(p, value)
    for value in position:
        float32(p, value)


def join_game_data(p, machine_id, players):
    uint(p, machine_id, 32)
    count(p, len(players))
    for provider_data, is_valid in players:
        count(p, len(provider_data))
        for byte in provider_data:
            uint(p, byte, 8)
        boolean(p, is_valid)


def case(name, build):
    p = BitPacker()
    build(p)
    print(p.to_line(name))


def main():
    case("scalars", lambda p: scalar_record(p, *SCALARS))
    case("scalars_bool_two", lambda p: scalar_record(p, *((2,) + SCALARS[1:])))
    case("scalars_zero", lambda p: scalar_record(p, False, 0.0, 0, 0, 0, 0, 0, 0, 0, 0))

    def scalars_from_bit3(p):
        p.put(0b101, 3)
        scalar_record(p, *SCALARS)

    case("scalars_from_bit3", scalars_from_bit3)
    case("optional_present", lambda p: optional_record(p, True, 0xBEEF, 0x5A))
    case("optional_absent", lambda p: optional_record(p, False, 0, 0x5A))
    case("repeated_empty", lambda p: repeated_record(p, [], 0x77))
    case("repeated_three", lambda p: repeated_record(p, [1, 0x8000, 0xFFFF], 0x77))
    case("repeated_full", lambda p: repeated_record(p, [10, 20, 30, 40], 0x77))
    case("text_empty", lambda p: text_record(p, "", 0x11))
    case("text_hello", lambda p: text_record(p, "hello", 0x11))
    case("text_31", lambda p: text_record(p, "a" * 31, 0x11))
    case("text_40_cut", lambda p: text_record(p, "0123456789" * 4, 0x11))
    case("enum_blue_60", lambda p: enum_record(p, 4, 60))
    case("enum_red_10", lambda p: enum_record(p, 0, 10))
    case("enum_unfilled", lambda p: enum_record(p, 4, 60, 0, 0))
    case("quantized_in_range", lambda p: quantized_record(p, -8, -1, -5, 63, 0xFEDCBA9876543210))
    case("quantized_more", lambda p: quantized_record(p, 7, 0, (1 << 32) - 1, 0, 0))
    case("quantized_minus_one", lambda p: quantized_record(p, -1, -1, -(1 << 32), 1, 1))
    # Out of range: the writer sends the sign and the low n-1 bits (9 -> 0 001), a uint its low n bits (64 -> 0).
    case("quantized_cut", lambda p: quantized_record(p, 9, -1, 0, 64, 0))
    for value in (0, 127, 128, 300, 16383, 16384, 0x0FFFFFFF, 0x10000000, 0xFFFFFFFF):
        case("varuint_%d" % value, lambda p, value=value: var_uint(p, value))
    case("arrays", lambda p: array_record(p, (1.0, -2.5, 0.125), (3.0, 1e-3, -0.0)))
    case("join_game_data",
         lambda p: join_game_data(p, 0xC0FFEE01, [(bytes([1, 2, 3]), True), (bytes(range(12)), False)]))
    case("join_game_data_no_players", lambda p: join_game_data(p, 7, []))


if __name__ == "__main__":
    main()
