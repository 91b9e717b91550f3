# The request signature of an analytics batch, computed independently of the program: the secret drawn from the seed
# and table (a two-lag multiply-with-carry generator), then the MD5 of the body followed by the secret.
# Arguments: seed (hex), table (64 hex digits), body file. Prints the 32 hex digits.
import hashlib
import sys

seed = int(sys.argv[1], 16)
table = bytes.fromhex(sys.argv[2])
w = (seed >> 32) & 0xFFFFFFFF or 521288629
z = seed & 0xFFFFFFFF or 362436069


def draw():
    global w, z
    z = (36969 * (z & 0xFFFF) + (z >> 16)) & 0xFFFFFFFF
    w = (18000 * (w & 0xFFFF) + (w >> 16)) & 0xFFFFFFFF
    return ((z << 16) + w) & 0xFFFFFFFF


used = [False] * 32
secret = bytearray()
for _ in range(32):
    position = draw() % 32
    while used[position]:
        position = draw() % 32
    used[position] = True
    secret.append((table[position] + (draw() & 0x7F)) & 0xFF)
with open(sys.argv[3], "rb") as body:
    print(hashlib.md5(body.read() + bytes(secret)).hexdigest())
