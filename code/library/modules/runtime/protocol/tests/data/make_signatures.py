#!/usr/bin/env python3
"""Writes signatures.txt: the expected protocol signatures of the signature tests' descriptions.

A signature is the CRC-32 (zlib's) of one text: a message's name, then per field "name type cppType maxElementCount
quantizationBitCount" in decimal, each field followed by the text of its nested message or enum; an enum's name,
then "name value " per value. The descriptions are repeated here by hand from test_messages.cpp and
protocol_signature_tests.cpp. Each line is "<case> <crc as 8 hex digits>".

Run: python3 make_signatures.py > signatures.txt
"""
import zlib

# Wire codings and element types by number.
BOOL, FLOAT32, SINT8, UINT8, SINT16, UINT16, SINT32, UINT32, SINT64, UINT64 = 0, 1, 3, 4, 5, 6, 7, 8, 9, 10
STRING, MESSAGE, ENUM, QSINT, QUINT, VARUINT = 11, 12, 13, 14, 15, 16
CPP_MESSAGE, CPP_ENUM, CPP_STRING = 11, 12, 13


def enum(name, values):
    return name + "".join("%s %d " % (value_name, value) for value_name, value in values)


def message(name, fields):
    """fields: (name, type, cppType, maxElementCount, bits, nested text or None)."""
    text = name
    for field_name, wire, cpp, count, bits, nested in fields:
        text += "%s %d %d %d %d" % (field_name, wire, cpp, count, bits)
        if nested is not None:
            text += nested
    return text


def scalar(name, wire, count=1):
    return (name, wire, wire, count, 0, None)


COLOR = enum("TestColor", [("TestColor_Red", 0), ("TestColor_Green", 1), ("TestColor_Blue", 4)])
TICKS = enum("TestTicks", [("TestTicks_60", 60), ("TestTicks_30", 30), ("TestTicks_20", 20), ("TestTicks_15", 15),
                           ("TestTicks_10", 10)])
SIGNED = enum("SignedEnum", [("SignedEnum_Minus", -5), ("SignedEnum_Big", 1 << 40),
                             ("SignedEnum_Min", -(1 << 63))])
SINGLE = enum("E", [("E_A", 0)])

SCALARS = message("ScalarRecord", [
    scalar("flag", BOOL), scalar("ratio", FLOAT32), scalar("s8", SINT8), scalar("u8", UINT8),
    scalar("s16", SINT16), scalar("u16", UINT16), scalar("s32", SINT32), scalar("u32", UINT32),
    scalar("s64", SINT64), scalar("u64", UINT64)])
ACCOUNT = message("SessionMessageAccountId", [scalar("providerData", UINT8, 12), scalar("isValid", BOOL)])
JOIN = message("SessionMessageJoinGameData", [
    scalar("machineId", UINT32), ("players", MESSAGE, CPP_MESSAGE, 2, 0, ACCOUNT)])
ARRAYS = message("ArrayRecord", [
    scalar("moveVector.x", FLOAT32), scalar("moveVector.y", FLOAT32), scalar("moveVector.z", FLOAT32),
    scalar("position", FLOAT32, 3)])
MIXED = message("MixedRecord", [
    ("arrays", MESSAGE, CPP_MESSAGE, 1, 0, ARRAYS),
    scalar("health", UINT16),
    scalar("items", UINT16, 4),
    ("name", STRING, CPP_STRING, 16, 0, None),
    ("color", ENUM, CPP_ENUM, 1, 3, COLOR),
    ("ticks", ENUM, CPP_ENUM, 1, 8, TICKS),
    ("offset", QSINT, SINT16, 1, 10, None),
    ("level", QUINT, UINT32, 1, 20, None),
    ("sequence", VARUINT, UINT32, 1, 0, None),
    ("tag", STRING, CPP_STRING, 8, 0, None),
    ("games", MESSAGE, CPP_MESSAGE, 2, 0, JOIN),
    ("scalars", MESSAGE, CPP_MESSAGE, 1, 0, SCALARS)])
# A capacity beyond 32 bits is written in full.
WIDE = message("WideRecord", [scalar("big", UINT8, 5000000000), ("bits", QSINT, SINT64, 1, 64, None)])
# 1,015 characters of name and " 4 4 1 0" fill the 1,024-byte text buffer exactly, terminator included.
LONGEST = message("Longest", [scalar("f" * 1015, UINT8)])
LONGEST_ENUM = enum("LongestEnum", [("v" * 1020, 0)])

CASES = [
    ("SingleLetterEnum", SINGLE),
    ("TestColor", COLOR),
    ("TestTicks", TICKS),
    ("SignedEnum", SIGNED),
    ("ScalarRecord", SCALARS),
    ("JoinGameData", JOIN),
    ("MixedRecord", MIXED),
    ("WideRecord", WIDE),
    ("Longest", LONGEST),
    ("LongestEnum", LONGEST_ENUM),
    # A protocol: its messages in order, then its enums.
    ("Protocol", SCALARS + JOIN + COLOR + TICKS),
    # MixedRecord continued from the signature of TestColor.
    ("ColorThenMixed", COLOR + MIXED),
]

if __name__ == "__main__":
    for name, text in CASES:
        print("%s %08x" % (name, zlib.crc32(text.encode("ascii")) & 0xFFFFFFFF))
