#!/usr/bin/env python3
"""Writes data/sample.rip: a small resource package laid out as the loader expects, from an independent writer.

Resources (sorted by id; two share an id with different types; one has 9 sections and a dependency on another):
the names and ids are printed so the C++ test can check them.
"""
import hashlib, os, struct, zlib

def fourcc(text):
    return struct.unpack('<I', text.encode('ascii'))[0]

def crc32(text):
    return zlib.crc32(text.encode('ascii')) & 0xFFFFFFFF

resources = [
    # name, type, format, dependencies (name, type), sections (content bytes, kind, alignment shift)
    ('alpha', 'CSRB', 0x1234, [('beta', 'TEMP')], [(b'alpha-data', 0, 3)]),
    ('beta', 'TEMP', 0, [], [(b'', 0, 0), (b'beta-init', 3, 2)]),
    ('beta', 'OTHR', 7, [], [(bytes(range(i, i + 4)), 0, 0) for i in range(9)]),
    ('gamma', 'SERB', 0, [('alpha', 'CSRB'), ('beta', 'TEMP')], []),
]
resources.sort(key=lambda r: crc32(r[0]))

entries, dependencies, sections, names = b'', b'', b'', b''
for name, rtype, fmt, deps, secs in resources:
    name_ref = (len(names) << 8) | len(name)
    entries += struct.pack('<IIIIIIHHI', crc32(name), fourcc(rtype), fmt, 0, len(dependencies) // 8,
                           len(sections) // 28, len(deps), len(secs), name_ref)
    names += name.encode('ascii')
    for dep_name, dep_type in deps:
        dependencies += struct.pack('<II', crc32(dep_name), fourcc(dep_type))
    for content, kind, shift in secs:
        sections += hashlib.sha1(content).digest() + struct.pack('<IBBH', len(content), kind, shift, 0)

header = struct.pack('<IIIIIII8s', 0x46504952, 6, 8, len(entries) // 32, len(dependencies) // 8,
                     len(sections) // 28, len(names), b'\0' * 8)
image = header + entries + dependencies + sections + names
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'data', 'sample.rip')
with open(out, 'wb') as f:
    f.write(image)
for name, rtype, *_ in resources:
    print(name, rtype, '%08x' % crc32(name))
