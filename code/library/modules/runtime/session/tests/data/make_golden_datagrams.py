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


if __name__ == "__main__":
    main()
