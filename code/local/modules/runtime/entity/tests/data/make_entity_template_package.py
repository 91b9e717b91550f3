#!/usr/bin/env python3
"""Writes entity_template_package.json: the description of a resource package with entity templates ("ETSR",
"ETCR") and their registry list ("ETRR"), for the project's package writer.

The bytes are laid out here from the content format alone (little-endian, 8-byte pointers, dynamic arrays as
{pointer, u32 count}), independently of the C++ structs: every pointer is a fix-up into the resource's resident
section 1, and the 8 bytes of the initialization section 0 point at the root struct at the start of section 1.

It also writes the seeds of the fuzz target entity_template_resource: the resident section's length (u16), its bytes,
then the initialization section as the package writer lays it out (data, pointer fix-ups, trailer).
"""
import json, os, struct, zlib

def crc32(text):
    return zlib.crc32(text.encode('ascii')) & 0xFFFFFFFF

def fourcc(text):
    return struct.unpack('<I', text.encode('ascii'))[0]

ENTITY_TEMPLATE_SIGNATURE = 0x1FB4F31D
# The signature text of the registry list's layout, by the rules of the reflection records (an array member
# declares only its element).
REGISTRY_SIGNATURE_TEXT = ('typedef uint32 TemplateCRC;\ntypedef uint32 crc32;\ntypedef uint32 fourcc;\n'
                           'struct ResourceReference{crc32 resourceId;fourcc resourceType;};\n'
                           'struct TemplateResourceLink{TemplateCRC templateCRC;ResourceReference resourceRef;};\n'
                           'struct EntityTemplateRegistryData{TemplateResourceLink[] entityTemplates;};\n')
REGISTRY_SIGNATURE = zlib.crc32(REGISTRY_SIGNATURE_TEXT.encode('ascii')) & 0xFFFFFFFF

# Component types of the tests.
BASE, MOVER, RECORDER, SEND = 0xebd9414a, 0x11110001, 0x11110003, 0xd27b8ea5


class Blob:
    """Section 1 of one resource: bytes and the pointers inside them."""

    def __init__(self):
        self.data = bytearray()
        self.pointers = []  # (offset of the pointer, offset it points at)

    def reserve(self, size, alignment):
        while len(self.data) % alignment:
            self.data.append(0)
        offset = len(self.data)
        self.data.extend(b'\0' * size)
        return offset

    def put(self, offset, fmt, *values):
        struct.pack_into('<' + fmt, self.data, offset, *values)

    def point(self, at, target):
        if target is not None:
            self.pointers.append((at, target))

    def text(self, value):
        offset = self.reserve(len(value) + 1, 1)
        self.data[offset:offset + len(value)] = value.encode('ascii')
        return offset

    def array(self, at, elements, size, alignment, write):
        """A dynamic array at 'at': the element block (none when empty) and the count."""
        if elements:
            first = self.reserve(size * len(elements), alignment)
            for index, element in enumerate(elements):
                write(first + index * size, element)
            self.point(at, first)
        self.put(at + 8, 'I', len(elements))


def entity_template(template):
    blob = Blob()
    root = blob.reserve(112, 8)
    blob.put(root + 0, 'III', template['localMask'], template['remoteMask'], crc32(template['name']))

    def component(offset, declaration):
        type_crc, instance_name, init_data = declaration
        blob.put(offset + 8, 'I', type_crc)
        blob.point(offset + 16, blob.text(instance_name))
        if init_data is not None:
            fail_create, fail_initialize, tag = init_data
            data = blob.reserve(16, 8)
            blob.put(data, 'ii', fail_create, fail_initialize)
            blob.point(data + 8, blob.text(tag))
            blob.point(offset, data)

    def descriptor(offset, value):
        value_type, quantization, bit_count, shift, interpolation, buffer_offset, blob_size, index, name = value
        blob.put(offset, 'IIHHIHHB', value_type, quantization, bit_count, shift, interpolation, buffer_offset,
                 blob_size, index)
        blob.point(offset + 24, blob.text(name))

    blob.array(root + 16, template['components'], 24, 8, component)
    blob.array(root + 32, template['connectors'], 8, 4, lambda offset, b: blob.put(offset, 'IBBBB', *b))
    blob.array(root + 48, template['initSteps'], 3, 1, lambda offset, s: blob.put(offset, 'BBB', *s))
    blob.array(root + 64, [crc32(name) for name in template['hierarchy']], 4, 4,
               lambda offset, crc: blob.put(offset, 'I', crc))
    blob.array(root + 80, template['descriptors'], 32, 8, descriptor)
    blob.put(root + 96, 'IB', template['bufferSize'], template['hasInterpolationData'])
    blob.point(root + 104, blob.text(template['name']))
    return blob


def registry(links):
    blob = Blob()
    root = blob.reserve(16, 8)
    blob.array(root, links, 12, 4,
               lambda offset, link: blob.put(offset, 'III', crc32(link[0]), crc32(link[1]), fourcc(link[2])))
    return blob


def resource(name, rtype, content_format, blob):
    fixups = [[0, 1, 0, 0]] + [[1, 1, at, target] for at, target in blob.pointers]
    return {'name': name, 'type': rtype, 'contentFormat': content_format,
            'sections': [{'kind': 3, 'zeros': 8, 'pointerFixups': fixups},
                         {'kind': 0, 'alignmentShift': 4, 'hex': blob.data.hex()}]}


mover = {
    'name': 'test_mover', 'localMask': 0x11, 'remoteMask': 0x01,
    'components': [(BASE, 'base', None), (MOVER, 'mover', None), (RECORDER, 'recorder', (0, 0, 'packaged')),
                   (SEND, 'send', None)],
    # ServerToClient: the send buffer's connector 0 reads the mover's position.
    'connectors': [(1, 3, 0, 1, 0)],
    # ItemIndex into the mover's slot 1.
    'initSteps': [(4, 1, 1)],
    'hierarchy': ['test_movable'],
    # Vector3, RelativePos, Linear, offset 0, no blob, no interpolation index.
    'descriptors': [(7, 3, 0, 0, 1, 0, 0, 255, 'position')],
    'bufferSize': 16, 'hasInterpolationData': 1,
}
marker = {'name': 'test_client_marker', 'localMask': 0, 'remoteMask': 0, 'components': [(BASE, 'base', None)],
          'connectors': [], 'initSteps': [], 'hierarchy': [], 'descriptors': [], 'bufferSize': 0,
          'hasInterpolationData': 0}
stale = dict(marker, name='test_stale')

# Damaged templates, each reaching outside the memory of its sections in one way.
broken_count = entity_template(dict(marker, name='test_broken_count'))
broken_count.put(16 + 8, 'I', 1000)  # far more components than the section holds
dangling = entity_template(dict(marker, name='test_dangling_name'))
dangling.pointers = [(at, target) for at, target in dangling.pointers if at != 104]
unterminated = entity_template(dict(marker, name='test_unterminated'))
del unterminated.data[-1]  # the name is the last text: without its zero it runs to the end of the section


def dangling_resource():
    # The name points into the initialization section, which is freed once the template is initialized.
    item = resource('test_dangling_name.etsr', 'ETSR', ENTITY_TEMPLATE_SIGNATURE, dangling)
    item['sections'][0]['pointerFixups'].append([1, 0, 104, 0])
    return item


description = {'resources': [
    resource('test_mover.etsr', 'ETSR', ENTITY_TEMPLATE_SIGNATURE, entity_template(mover)),
    resource('test_client_marker.etcr', 'ETCR', ENTITY_TEMPLATE_SIGNATURE, entity_template(marker)),
    # Built against another layout: the resource system refuses it.
    resource('test_stale.etsr', 'ETSR', 0x0BADF00D, entity_template(stale)),
    resource('test_broken_count.etsr', 'ETSR', ENTITY_TEMPLATE_SIGNATURE, broken_count),
    dangling_resource(),
    resource('test_unterminated.etsr', 'ETSR', ENTITY_TEMPLATE_SIGNATURE, unterminated),
    resource('server_entity_templates', 'ETRR', REGISTRY_SIGNATURE, registry([
        ('test_mover', 'test_mover.etsr', 'ETSR'),
        ('test_client_marker', 'test_client_marker.etcr', 'ETCR'),
        ('test_stale', 'test_stale.etsr', 'ETSR'),
        # A link to a resource that is no template.
        ('test_not_a_template', 'server_entity_templates', 'ETRR'),
    ])),
]}

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'entity_template_package.json')
with open(out, 'w') as f:
    json.dump(description, f, indent=1)
    f.write('\n')
print('registry signature %08x' % REGISTRY_SIGNATURE)


def fuzz_seed(blob, fixups):
    init = bytes(8)
    for section, target, at, target_offset in fixups:
        init += struct.pack('<BBHII', section, target, 0, at, target_offset)
    init += struct.pack('<III', 8, len(fixups), 0)
    return struct.pack('<H', len(blob.data)) + bytes(blob.data) + init


seeds = os.path.join(os.path.dirname(os.path.abspath(__file__)), *(['..'] * 7), 'fuzz', 'seeds',
                     'entity_template_resource')
os.makedirs(seeds, exist_ok=True)
for name, blob in [('mover', entity_template(mover)), ('client_marker', entity_template(marker)),
                   ('broken_count', broken_count), ('unterminated', unterminated)]:
    fixups = [[0, 1, 0, 0]] + [[1, 1, at, target] for at, target in blob.pointers]
    with open(os.path.join(seeds, name), 'wb') as f:
        f.write(fuzz_seed(blob, fixups))
