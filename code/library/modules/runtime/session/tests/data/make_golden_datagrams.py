#!/usr/bin/python3
"""Independent encoder of session datagrams, written from the packet layout, for the golden tests.

Packet: a bit stream, most significant bit first. Header: sequence number (32), ack requested (1),
message count (7), ack count (8), XXH32 (seed 0) of the bytes from byte 10 to the end (32). Then the
acks (32 bits each) and the messages: channel id (8), bit length (17), payload. Game channels 5 + g + 12 t
with g = 2, 3 (zstd with the channel's dictionary) and g = 4, 5 (snappy) carry a flag bit first, then the
compressed bytes when they are smaller, else the raw bytes. The datagram is the 24-byte nonce followed by
the secret box (tag, then ciphertext) of the packet.

Writes golden_datagrams.txt beside itself. Needs python3-nacl, python3-xxhash, python3-zstandard,
python3-snappy (Debian packages; scripts/setup installs them).
"""

import os

import nacl.secret
import snappy
import xxhash
import zstandard

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, *[".."] * 7))
DICTIONARIES = {2: "GameData", 3: "EntityReplication"}


def dictionary(game_channel):
    with open(os.path.join(ROOT, "data", "dictionaries", DICTIONARIES[game_channel] + ".dict"), "rb") as f:
        return f.read()


def channel_kind(channel_id):
    if channel_id < 5:
        return 0
    game_channel = (channel_id - 5) % 12
    return {2: 1, 3: 1, 4: 2, 5: 2}.get(game_channel, 0)


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, width):
        for shift in range(width - 1, -1, -1):
            self.bits.append((value >> shift) & 1)

    def put_bytes(self, data):
        for byte in data:
            self.put(byte, 8)

    def to_bytes(self):
        padded = self.bits + [0] * ((-len(self.bits)) % 8)
        return bytes(int("".join(map(str, padded[i:i + 8])), 2) for i in range(0, len(padded), 8))


def payload_bits(channel_id, message):
    bits = Bits()
    kind = channel_kind(channel_id)
    if kind == 0:
        bits.put_bytes(message)
        return bits
    if kind == 1:
        game_channel = (channel_id - 5) % 12
        compressor = zstandard.ZstdCompressor(level=4, dict_data=zstandard.ZstdCompressionDict(dictionary(game_channel)),
                                              write_checksum=False, write_content_size=True, write_dict_id=True)
        compressed = compressor.compress(message)
    else:
        compressed = snappy.compress(message)
    if len(compressed) < len(message):
        bits.put(1, 1)
        bits.put_bytes(compressed)
    else:
        bits.put(0, 1)
        bits.put_bytes(message)
    return bits


def encode_packet(sequence, acks, messages, ack_requested):
    body = Bits()
    for ack in acks:
        body.put(ack, 32)
    for channel_id, message in messages:
        payload = payload_bits(channel_id, message)
        body.put(channel_id, 8)
        body.put(len(payload.bits), 17)
        body.bits.extend(payload.bits)
    header = Bits()
    header.put(sequence, 32)
    header.put(ack_requested, 1)
    header.put(len(messages), 7)
    header.put(len(acks), 8)
    rest = body.to_bytes()
    header.put(xxhash.xxh32(rest, seed=0).intdigest(), 32)
    # The header is exactly 80 bits, so the body starts on byte 10.
    return header.to_bytes() + rest


CASES = [
    ("empty", 1, [], [], 0),
    ("acks_only", 0x12345678, [1, 2, 0xFFFFFFFF], [], 0),
    ("raw_messages", 0xFFFFFFFF, [7], [(5, b"login"), (5 + 8 + 12 * 9, b"chat text"), (5 + 1, b"\x00")], 1),
    ("zstd_game_data", 42, [], [(5 + 2, bytes(range(64)) * 4), (5 + 2, b"xy")], 1),
    ("zstd_entity_replication", 43, [100], [(5 + 3 + 12 * 2, bytes([0, 0, 0, 1, 0x12, 0x34] * 30))], 0),
    ("snappy", 44, [], [(5 + 4, bytes(1000)), (5 + 5 + 12 * 17, b"abc")], 1),
    ("empty_payload", 45, [], [(5 + 4, b"")], 0),
]

KEY = bytes(range(0x20, 0x40))


# System messages: one SessionProtocolMessage, four optional parts each behind a presence bit; u32 in 32 bits,
# u64 in 64, a byte in 8, a bool in 1, a repeated field as a 16-bit count and its elements.
def account_bits(bits, data, valid):
    bits.put(len(data), 16)
    bits.put_bytes(data)
    bits.put(1 if valid else 0, 1)


def system_message(bandwidth=None, join=None, kick=None, information=None):
    bits = Bits()
    bits.put(bandwidth is not None, 1)
    if bandwidth is not None:
        bits.put(bandwidth[0], 64)
        bits.put(bandwidth[1], 64)
    bits.put(join is not None, 1)
    if join is not None:
        machine_id, players = join
        bits.put(machine_id, 32)
        bits.put(len(players), 16)
        for data, valid in players:
            account_bits(bits, data, valid)
    bits.put(kick is not None, 1)
    if kick is not None:
        bits.put(kick, 32)
    bits.put(information is not None, 1)
    if information is not None:
        players, machines = information
        bits.put(len(players), 16)
        for handle, machine_id, data, valid in players:
            bits.put(handle, 32)
            bits.put(machine_id, 32)
            account_bits(bits, data, valid)
        bits.put(len(machines), 16)
        for handle, machine_id in machines:
            bits.put(handle, 32)
            bits.put(machine_id, 32)
    return bits


# 127.0.0.1, port 16365 in host (little-endian) order, two zero bytes, user handle 2.
PLAYER_ID = bytes([127, 0, 0, 1, 0xED, 0x3F, 0, 0, 2, 0, 0, 0])
SYSTEM_MESSAGES = [
    ("bandwidth_stats", system_message(bandwidth=(0x0123456789ABCDEF, 1000))),
    ("join_game", system_message(join=(0xA1B2C3D4, [(PLAYER_ID, True), (b"", False)]))),
    ("kick_peer", system_message(kick=0xCAFEBABE)),
    ("session_information", system_message(information=([(6, 0xA1B2C3D4, PLAYER_ID, True), (4, 0, b"", False)],
                                                         [(9, 0xA1B2C3D4), (8, 0)]))),
    ("kicked", system_message()),
]


def main():
    box = nacl.secret.SecretBox(KEY)
    lines = []
    for index, (name, sequence, acks, messages, ack_requested) in enumerate(CASES):
        packet = encode_packet(sequence, acks, messages, ack_requested)
        nonce = bytes((index * 37 + i) & 0xFF for i in range(24))
        datagram = bytes(box.encrypt(packet, nonce))
        assert datagram[:24] == nonce and len(datagram) == len(packet) + 40
        lines.append("case %s" % name)
        lines.append("key %s" % KEY.hex())
        lines.append("nonce %s" % nonce.hex())
        lines.append("sequence %d" % sequence)
        lines.append("ackRequested %d" % ack_requested)
        lines.append("acks %s" % (",".join(str(a) for a in acks) or "-"))
        for channel_id, message in messages:
            lines.append("message %d %s" % (channel_id, message.hex() or "-"))
        lines.append("packet %s" % packet.hex())
        lines.append("datagram %s" % datagram.hex())
        lines.append("end")
    with open(os.path.join(HERE, "golden_datagrams.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(HERE, "golden_system_messages.txt"), "w") as f:
        for name, bits in SYSTEM_MESSAGES:
            f.write("%s %d %s\n" % (name, len(bits.bits), bits.to_bytes().hex()))


if __name__ == "__main__":
    main()
