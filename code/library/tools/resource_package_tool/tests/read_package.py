#!/usr/bin/env python3
"""An independent reader of "RIPF" resource packages, written from the format description alone.

usage: read_package.py <package file> <content folder>

Checks the layout (header, tables without gaps, entries sorted by id, every range inside its table, names inside the
name pool), checks that every section's content file exists, has the stored size and hashes to its name, splits
kind-3 first sections into data, fix-ups and trailer, and prints one line per resource:
  <id hex>:<type> format=<hex> name=<name> deps=[<id>:<type>,...] sections=[<kind>/<size>/<shift>,...] init=<...>
Exits 1 with a message on the first problem.
"""
import hashlib, os, struct, sys

def fail(message):
    print('error: ' + message)
    sys.exit(1)

def fourcc(value):
    return struct.pack('<I', value).decode('latin-1')

def main():
    package_path, content_folder = sys.argv[1], sys.argv[2]
    image = open(package_path, 'rb').read()
    if len(image) < 36:
        fail('shorter than the header')
    magic, version, pointer_size, resources, dependencies, sections, names = struct.unpack_from('<7I', image, 0)
    if magic != 0x46504952:
        fail('magic %08x' % magic)
    if version != 6 or pointer_size != 8:
        fail('version %d pointer size %d' % (version, pointer_size))
    entries_at = 36
    dependencies_at = entries_at + 32 * resources
    sections_at = dependencies_at + 8 * dependencies
    names_at = sections_at + 28 * sections
    if names_at + names != len(image):
        fail('tables end at %d, file has %d bytes' % (names_at + names, len(image)))
    previous_id = -1
    for index in range(resources):
        rid, rtype, fmt, _, first_dep, first_sec, dep_count, sec_count, name_ref = \
            struct.unpack_from('<6I2HI', image, entries_at + 32 * index)
        if rid < previous_id:
            fail('entries not sorted by id')
        previous_id = rid
        if first_dep + dep_count > dependencies or first_sec + sec_count > sections:
            fail('ranges of entry %d outside their tables' % index)
        name_offset, name_length = name_ref >> 8, name_ref & 0xFF
        if name_offset + name_length > names:
            fail('name of entry %d outside the name pool' % index)
        name = image[names_at + name_offset:names_at + name_offset + name_length].decode('latin-1')
        deps = []
        for d in range(first_dep, first_dep + dep_count):
            did, dtype = struct.unpack_from('<2I', image, dependencies_at + 8 * d)
            deps.append('%08x:%s' % (did, fourcc(dtype)))
        secs, init = [], '-'
        for position, s in enumerate(range(first_sec, first_sec + sec_count)):
            at = sections_at + 28 * s
            sha1 = image[at:at + 20]
            size, kind, shift = struct.unpack_from('<IBB', image, at + 20)
            secs.append('%d/%d/%d' % (kind, size, shift))
            if size == 0 or kind in (1, 2, 4) or kind > 4:
                continue
            path = os.path.join(content_folder, sha1.hex())
            if not os.path.exists(path):
                fail('content file %s missing' % sha1.hex())
            content = open(path, 'rb').read()
            if hashlib.sha1(content).digest() != sha1 or len(content) != size:
                fail('content file %s does not match its entry' % sha1.hex())
            if position == 0 and kind == 3:
                data_size, pointer_count, reference_count = struct.unpack_from('<3I', content, size - 12)
                pointers_at = (data_size + 3) // 4 * 4
                references_at = pointers_at + 12 * pointer_count
                if references_at + 8 * reference_count + 12 != size:
                    fail('initialization data tables do not fill the section')
                pointers = [struct.unpack_from('<BBxxII', content, pointers_at + 12 * p) for p in range(pointer_count)]
                references = [struct.unpack_from('<BxHI', content, references_at + 8 * r) for r in range(reference_count)]
                init = 'data=%s ptr=%s ref=%s' % (content[:data_size].hex(),
                    ','.join('%d>%d@%d:%d' % p for p in pointers), ','.join('%d:%d@%d' % r for r in references))
        print('%08x:%s format=%08x name=%s deps=[%s] sections=[%s] init=%s' %
              (rid, fourcc(rtype), fmt, name, ','.join(deps), ','.join(secs), init))

main()
