#!/usr/bin/env python3
"""Writes compressed blocks to fuzz/seeds/block_decompressor/<name> and the bytes they expand to to
code/library/modules/runtime/base/tests/data/block_cases/<name>.raw.

The compressor below is written from the block format alone: a first literal byte, then tag bits (most significant
first, a new tag byte taken from the output stream whenever the bits run out) interleaved with data bytes:
  0            literal byte
  1 1 1 dddd   near byte: the byte d back (1-15), or a zero byte for d = 0
  1 1 0 b      short match: offset b >> 1 (1-127), length 2 + (b & 1); b = 0 ends the block
  1 0 g ...    long match: gamma g; after a literal g = 2 repeats the last offset with a gamma length; otherwise
               offset (g - 3 after a literal, g - 2 after a match) x 256 + next byte, then a gamma length to which
               1 is added from offset 1280 on, 1 more from 32000 on, and 2 below 128.
Gamma numbers (>= 2) are the bits after the leading one, each followed by 1 when more bits follow, else 0. It checks
every block with its own decoder before writing it."""
import hashlib
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
SEEDS = os.path.join(HERE, '..', '..', '..', '..', '..', '..', '..', 'fuzz', 'seeds', 'block_decompressor')


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.tag_index = None
        self.bits_left = 0

    def bit(self, b):
        if self.bits_left == 0:
            self.tag_index = len(self.out)
            self.out.append(0)
            self.bits_left = 8
        self.bits_left -= 1
        if b:
            self.out[self.tag_index] |= 1 << self.bits_left

    def byte(self, v):
        self.out.append(v)

    def gamma(self, v):
        assert v >= 2
        bits = bin(v)[3:]
        for i, c in enumerate(bits):
            self.bit(int(c))
            self.bit(1 if i + 1 < len(bits) else 0)


def adjust(d):
    return (1 if d >= 1280 else 0) + (1 if d >= 32000 else 0) + (2 if d < 128 else 0)


def match_length(data, i, j, limit=1 << 16):
    n = 0
    while i + n < len(data) and n < limit and data[j + n] == data[i + n]:
        n += 1
    return n


def compress(data):
    w = BitWriter()
    w.byte(data[0])
    chains = {}
    last_offset = 0
    last_was_match = False
    i = 1

    def remember(k):
        if k + 3 <= len(data):
            chains.setdefault(bytes(data[k:k + 3]), []).append(k)

    remember(0)
    while i < len(data):
        best_len, best_d = 0, 0
        for j in reversed(chains.get(bytes(data[i:i + 3]), [])[-48:]):
            n = match_length(data, i, j)
            if n > best_len:
                best_len, best_d = n, i - j
        rep = match_length(data, i, i - last_offset) if (last_offset and not last_was_match) else 0
        step = 1
        if rep >= 2 and rep >= best_len:
            w.bit(1); w.bit(0); w.gamma(2); w.gamma(rep)
            step, last_was_match = rep, True
        elif best_len >= 2 + adjust(best_d) and not (best_d < 128 and best_len <= 3):
            d, n = best_d, best_len
            w.bit(1); w.bit(0)
            w.gamma((d >> 8) + (2 if last_was_match else 3))
            w.byte(d & 0xFF)
            w.gamma(n - adjust(d))
            step, last_offset, last_was_match = n, d, True
        elif best_len >= 2 and best_d < 128:
            n = min(best_len, 3)
            w.bit(1); w.bit(1); w.bit(0); w.byte((best_d << 1) | (n - 2))
            step, last_offset, last_was_match = n, best_d, True
        else:
            near = next((d for d in range(1, 16) if d <= i and data[i - d] == data[i]), None)
            if data[i] == 0 or near is not None:
                d = 0 if data[i] == 0 else near
                w.bit(1); w.bit(1); w.bit(1)
                for k in range(3, -1, -1):
                    w.bit((d >> k) & 1)
            else:
                w.bit(0); w.byte(data[i])
            last_was_match = False
        for k in range(i, i + step):
            remember(k)
        i += step
    w.bit(1); w.bit(1); w.bit(0); w.byte(0)
    return bytes(w.out)


def decompress(block):
    pos = [0]
    tag = [0, 0]

    def byte():
        v = block[pos[0]]; pos[0] += 1; return v

    def bit():
        if tag[1] == 0:
            tag[0], tag[1] = byte(), 8
        tag[1] -= 1
        return (tag[0] >> tag[1]) & 1

    def gamma():
        v = 1
        while True:
            v = 2 * v + bit()
            if not bit():
                return v

    out = bytearray([byte()])
    last, lwm = 0, False

    def copy(d, n):
        assert 1 <= d <= len(out)
        for _ in range(n):
            out.append(out[-d])

    while True:
        if not bit():
            out.append(byte()); lwm = False
        elif not bit():
            g = gamma()
            if not lwm and g == 2:
                copy(last, gamma())
            else:
                d = (g - (2 if lwm else 3)) * 256 + byte()
                copy(d, gamma() + adjust(d)); last = d
            lwm = True
        elif not bit():
            b = byte()
            if b >> 1 == 0:
                return bytes(out)
            copy(b >> 1, 2 + (b & 1)); last, lwm = b >> 1, True
        else:
            d = 0
            for _ in range(4):
                d = 2 * d + bit()
            if d:
                copy(d, 1)
            else:
                out.append(0)
            lwm = False


def inputs():
    rng = random.Random(18)
    text = (b'The quick brown fox jumps over the lazy dog. ' * 3 + b'Pack my box with five dozen liquor jugs.\n') * 6
    yield 'text', text
    yield 'single', b'Z'
    yield 'zeros', bytes(300)
    yield 'runs', b''.join(bytes([rng.randrange(256)]) * rng.randrange(1, 40) for _ in range(80))
    yield 'noise', bytes(rng.randrange(256) for _ in range(700))
    # Repeats at long distances: offsets past 1,280 and 32,000 with their length adjustments.
    chunk = bytes(rng.randrange(256) for _ in range(1500))
    far = bytes(rng.randrange(256) for _ in range(33000))
    mixed = bytearray(chunk + far[:2000] + chunk + far[2000:] + chunk[:700] + b'xyz' + chunk[100:600])
    for k in range(0, len(mixed), 97):
        mixed[k] = k & 0xFF
    yield 'far', bytes(mixed)
    words = [hashlib.sha256(bytes([k])).hexdigest()[:rng.randrange(3, 12)].encode() for k in range(40)]
    yield 'words', b' '.join(rng.choice(words) for _ in range(900))


os.makedirs(SEEDS, exist_ok=True)
os.makedirs(os.path.join(HERE, 'block_cases'), exist_ok=True)
for name, data in inputs():
    block = compress(data)
    assert decompress(block) == data, name
    with open(os.path.join(SEEDS, name), 'wb') as f:
        f.write(block)
    with open(os.path.join(HERE, 'block_cases', name + '.raw'), 'wb') as f:
        f.write(data)
    print(name, len(data), len(block))
