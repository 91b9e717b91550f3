#!/usr/bin/env python3
"""Writes lan_golden.txt: reference datagrams of the LAN protocol, encoded here independently of the C++ codec.

Wire rules: bits most significant first; Bool 1 bit; uint8/16/32 in 8/16/32 bits; an enum in its bit count; a
string as its bytes and a zero byte; an optional field after one presence bit; a repeated field after a 16-bit
count; a fixed array as its elements. A datagram is one kind byte (0 protocol, 1 game) and the message padded with
zero bits to a whole byte; a game message is a 16-bit big-endian length and the payload.
"""
import os
import struct


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, count):
        for i in range(count - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def text(self, s):
        for b in s.encode() + b"\0":
            self.put(b, 8)

    def tobytes(self):
        bits = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


TYPES = ["Ping", "SearchRequest", "JoinRequest", "LeaveRequest", "SessionDataAck", "SearchResponse", "JoinResponse",
         "SessionData", "CloseSession"]
# Optional bodies in wire order and the type each belongs to.
BODIES = ["SearchRequest", "SearchResponse", "JoinRequest", "JoinResponse", "LeaveRequest", "SessionData",
          "SessionDataAck"]
JOIN_RESULTS = {"Full": 0, "WrongId": 1, "Failed": 2, "Accepted": 3}


def player_id(w, pid):
    if pid is None:
        data, valid = bytes(12), 0
    else:
        ip, port, handle = pid
        data = bytes(ip) + struct.pack("<H", port) + b"\0\0" + struct.pack("<I", handle)
        valid = 1
    for b in data:
        w.put(b, 8)
    w.put(valid, 1)


def game_parameters(w, gp):
    w.put(gp["class"], 32)
    w.put(gp["level"], 8)
    w.put(gp["size"], 8)
    w.put(gp["mode"], 8)
    w.put(gp["build"], 32)
    w.put(gp["dedicated"], 1)
    w.put(gp["credentials"], 1)


def protocol(type_name, body=None):
    w = Bits()
    w.put(0, 8)
    w.put(TYPES.index(type_name), 4)
    for name in BODIES:
        present = name == type_name
        w.put(1 if present else 0, 1)
        if not present:
            continue
        if name == "SearchRequest":
            w.put(body["responsePort"], 16)
        elif name == "SearchResponse":
            w.put(body["serverId"], 32)
            w.text(body["serverName"])
            w.put(body["maxSlots"], 8)
            w.put(body["freeSlots"], 8)
            game_parameters(w, body["gp"])
        elif name == "JoinRequest":
            w.put(body["serverId"], 32)
            w.put(len(body["players"]), 16)
            for pname, handle in body["players"]:
                w.text(pname)
                w.put(handle, 32)
        elif name == "JoinResponse":
            w.put(JOIN_RESULTS[body["result"]], 2)
            w.put(len(body["players"]), 16)
            for pid in body["players"]:
                player_id(w, pid)
        elif name == "LeaveRequest":
            w.put(len(body["players"]), 16)
            for pid in body["players"]:
                player_id(w, pid)
        elif name == "SessionData":
            w.put(body["sessionStateId"], 32)
            w.put(body["slotCount"], 8)
            w.put(body["playerCount"], 8)
            w.put(body["hostPlayerIndex"], 8)
            w.put(len(body["players"]), 16)
            for dname, pid in body["players"]:
                w.text(dname)
                player_id(w, pid)
            game_parameters(w, body["gp"])
        elif name == "SessionDataAck":
            w.put(body["sessionStateId"], 32)
    return w.tobytes()


def game(payload):
    return bytes([1]) + struct.pack(">H", len(payload)) + payload


GP = {"class": 0x11223344, "level": 7, "size": 2, "mode": 1, "build": 0x00010203, "dedicated": 1, "credentials": 1}
LOOP = (127, 0, 0, 1)
LONG = [("%c" % (ord("A") + i)) * 127 for i in range(4)]

CASES = [
    ("ping", protocol("Ping")),
    ("close_session", protocol("CloseSession")),
    ("session_data_ack", protocol("SessionDataAck", {"sessionStateId": 0x01020304})),
    ("search_request", protocol("SearchRequest", {"responsePort": 16365})),
    ("search_response", protocol("SearchResponse", {"serverId": 0xDEADBEEF, "serverName": "Servername",
                                                    "maxSlots": 4, "freeSlots": 3, "gp": GP})),
    ("join_request", protocol("JoinRequest", {"serverId": 0xCAFEBABE,
                                              "players": [("Alice", 0x101), ("Bob", 0x202)]})),
    ("join_response", protocol("JoinResponse", {"result": "Accepted", "players": [(LOOP, 16365, 0x101)]})),
    ("join_response_full", protocol("JoinResponse", {"result": "Full", "players": []})),
    ("leave_request", protocol("LeaveRequest", {"players": [(LOOP, 40000, 0x202), None]})),
    ("session_data_full", protocol("SessionData", {
        "sessionStateId": 5, "slotCount": 4, "playerCount": 4, "hostPlayerIndex": 255,
        "players": [(LONG[i], ((10, 0, 0, i + 1), 16365 + i, 0x100 + i)) for i in range(4)], "gp": GP})),
    ("session_data_mixed", protocol("SessionData", {
        "sessionStateId": 9, "slotCount": 4, "playerCount": 2, "hostPlayerIndex": 255,
        "players": [("Host", (LOOP, 16365, 1)), ("", None), ("Guest", (LOOP, 40001, 2)), ("", None)], "gp": GP})),
    ("game_small", game(b"hello")),
    ("game_max", game(bytes(i % 251 for i in range(2048)))),
]

if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "lan_golden.txt"), "w") as out:
        for name, data in CASES:
            out.write("%s %d %s\n" % (name, len(data), data.hex()))
