#!/usr/bin/env python3
# An independent writer of the island state message of the world state tests: the fields in table order, most
# significant bit first (bool 1 bit, uint8 8, uint16 16, uint32 and float32 32, optional = a presence bit, repeated =
# a 16-bit count, enums with their bit count, nested records in place). Prints the bit count and the bytes in hex,
# then the XXH32 (seed 0) of the island description in its 96-byte record form.
import struct
import sys


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, count):
        for shift in range(count - 1, -1, -1):
            self.bits.append((value >> shift) & 1)

    def b(self, value):
        self.put(1 if value else 0, 1)

    def u8(self, value):
        self.put(value, 8)

    def u16(self, value):
        self.put(value, 16)

    def u32(self, value):
        self.put(value, 32)

    def f32(self, value):
        self.put(struct.unpack('>I', struct.pack('>f', value))[0], 32)

    def count(self, value):
        self.put(value, 16)

    def hex(self):
        padded = self.bits + [0] * (-len(self.bits) % 8)
        out = bytearray()
        for index in range(0, len(padded), 8):
            byte = 0
            for bit in padded[index:index + 8]:
                byte = (byte << 1) | bit
            out.append(byte)
        return out.hex()


def xxh32(data, seed=0):
    p1, p2, p3, p4, p5 = 2654435761, 2246822519, 3266489917, 668265263, 374761393
    mask = 0xFFFFFFFF

    def rotl(x, r):
        return ((x << r) | (x >> (32 - r))) & mask

    def round_(acc, lane):
        acc = (acc + lane * p2) & mask
        return (rotl(acc, 13) * p1) & mask

    n = len(data)
    i = 0
    if n >= 16:
        v = [(seed + p1 + p2) & mask, (seed + p2) & mask, seed & mask, (seed - p1) & mask]
        while i + 16 <= n:
            for k in range(4):
                v[k] = round_(v[k], struct.unpack_from('<I', data, i + 4 * k)[0])
            i += 16
        h = (rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18)) & mask
    else:
        h = (seed + p5) & mask
    h = (h + n) & mask
    while i + 4 <= n:
        h = (h + struct.unpack_from('<I', data, i)[0] * p3) & mask
        h = (rotl(h, 17) * p4) & mask
        i += 4
    while i < n:
        h = (h + data[i] * p5) & mask
        h = (rotl(h, 11) * p1) & mask
        i += 1
    h ^= h >> 15
    h = (h * p2) & mask
    h ^= h >> 13
    h = (h * p3) & mask
    h ^= h >> 16
    return h


# The island description of the test.
ISLAND = dict(ref=(0, 1, 2, 3), theme=0x11223344, template=77, width=256, height=128, depth=512, vfx=1, sfx=2,
              disable=True, level=5, discovered=False,
              event=dict(id=9, start=100, end=200, level=2.5, state=1, config=3),
              spawn=(10.5, 20.25, -3.0), orientation=(0.0, 0.5, 0.0, 0.866))


def island_record(island):
    record = bytearray(96)
    record[0:4] = bytes(island['ref'])
    struct.pack_into('<I', record, 4, island['theme'])
    struct.pack_into('<H', record, 8, island['template'])
    struct.pack_into('<III', record, 12, island['width'], island['height'], island['depth'])
    struct.pack_into('<II', record, 24, island['vfx'], island['sfx'])
    record[32] = 1 if island['disable'] else 0
    record[33] = island['level']
    record[34] = 1 if island['discovered'] else 0
    event = island['event']
    if event is not None:
        record[36] = 1
        struct.pack_into('<IIIfI', record, 40, event['id'], event['start'], event['end'], event['level'],
                         event['state'])
        record[60] = event['config']
    struct.pack_into('<fff', record, 64, *island['spawn'])
    struct.pack_into('<ffff', record, 80, *island['orientation'])
    return bytes(record)


def write_island(w, island):
    for value in island['ref']:
        w.u8(value)
    w.u32(island['theme'])
    w.u16(island['template'])
    w.u32(island['width'])
    w.u32(island['depth'])
    w.u32(island['height'])
    w.put(island['vfx'], 2)
    w.put(island['sfx'], 2)
    w.b(island['disable'])
    w.u8(island['level'])
    w.b(island['discovered'])
    event = island['event']
    w.b(event is not None)
    if event is not None:
        w.u32(event['id'])
        w.u32(event['start'])
        w.u32(event['end'])
        w.f32(event['level'])
        w.put(event['state'], 3)
        w.u8(event['config'])
    for value in island['spawn']:
        w.f32(value)
    for value in island['orientation']:
        w.f32(value)


def write_message():
    w = Bits()
    w.u8(7)          # instanceNr
    w.b(False)       # clientToServer
    w.b(True)        # serverToClient
    w.u32(123456)    # serverTimeIndex
    w.u16(2)         # controlledEntityId
    for value in (0.25, 0.5, 0.125, 1.5):
        w.f32(value)
    # selectedPlanetIslandStateData
    w.u32(0xDEADBEEF)
    w.u16(64)
    w.count(3)
    for value in (1, 2, 3):
        w.u8(value)
    w.u8(1)
    w.u8(2)
    w.u8(3)
    w.b(True)        # bossEntityId
    w.u16(0x0105)
    w.b(True)        # useEventWeather
    w.b(False)       # newGiftAvailable
    w.b(True)        # currentIslandData
    write_island(w, ISLAND)
    w.b(True)        # selectedIslandDiscoveryState
    w.u8(1)
    w.u8(2)
    w.u8(3)
    w.count(1)
    w.u32(11)
    w.u32(12)
    w.count(2)
    w.u32(21)
    w.u32(22)
    w.count(0)
    w.count(1)
    w.u32(31)
    w.b(True)
    w.b(False)
    w.u8(2)          # undiscoveredNPCCount
    w.b(True)        # islandSwitchData
    w.u32(999)
    for value in (0, 1, 4, 5):
        w.u8(value)
    w.put(3, 2)
    w.put(0, 2)
    w.count(1)       # interactions
    w.u16(1)
    w.u16(2)
    w.u16(3)
    w.u8(4)
    w.b(True)
    w.b(False)
    w.b(True)
    w.u32(5000)
    w.count(1)       # hitEvents
    w.u16(4)
    w.b(True)
    w.u16(9)
    w.u16(5)
    for value in (1.0, 2.0, 3.0):
        w.f32(value)
    w.u32(0x100)
    w.f32(12.5)
    w.u8(3)
    w.f32(7.0)       # hitStrength: the float's bits in a uint32 field
    w.u32(0xABCDEF01)
    w.u32(42)
    w.u32(43)
    w.u8(1)
    w.u8(2)
    w.u8(128)
    w.put(2, 2)
    w.count(1)       # lockFocusTargetEvents
    w.u16(0)
    w.u16(6)
    w.count(1)       # pickedUpLoot
    w.u16(7)
    w.u16(300)
    w.count(1)       # gameplayEvents
    w.u32(0x12345678)
    w.u32(0xFFFFFFFF)
    w.u16(0)
    w.u16(0xFFFF)
    w.u8(3)
    w.count(1)       # showRewardEvents
    w.u16(1)
    w.put(8, 4)
    w.u32(77)
    w.count(1)       # creditsChangedEvents
    w.u16(2)
    w.u32(500)
    w.b(True)
    return w


def main():
    message = write_message()
    sys.stdout.write('%d %s\n' % (len(message.bits), message.hex()))
    sys.stdout.write('%08x\n' % xxh32(island_record(ISLAND)))


if __name__ == '__main__':
    main()
