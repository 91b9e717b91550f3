#!/usr/bin/env python3
"""Signature CRCs of reflected types, computed with zlib from their signature texts written out by hand.

Each line of signature_cases.txt: the type's full name, a tab, the CRC-32 of its signature text in hexadecimal.
"""
import os
import zlib

primitives = ["bool", "uint8", "sint8", "uint16", "sint16", "uint32", "sint32", "uint64", "sint64", "uint", "int",
              "float", "float32", "float64", "string", "char", "void", "float2", "float3", "float4", "Vector2",
              "Vector3", "Vector4", "Quaternion", "Matrix33", "Matrix43", "Matrix44"]

texts = {name: name + "\n" for name in primitives}
texts.update({
    "char[260]": "char[260]\n",
    "const char*": "const char*\n",
    "uint8[16]": "uint8[16]\n",
    "EntityId": "typedef uint16 EntityId;\n",
    "StringId": "typedef uint32 StringId;\n",
    "MiningResult": "enum MiningResult:int{Unknown,Useless,Updated,Mined,Destroyed};\n",
    "AreaSize": "enum AreaSize:int{Small,Normal,Large,XLarge,XXLarge,Count,Default=0,Min=0,Max=4};\n",
    "LocaString": "struct LocaString{uint32 tagId;};\n",
    "BaseEntityEvent": "typedef uint16 EntityId;\nstruct BaseEntityEvent{EntityId entityId;};\n",
    "GameFrameworkConfig": "struct GameFrameworkConfig{char[260] gamebuild;};\n",
    "DsGuid": "struct DsGuid{uint8[16] data;};\n",
    "SignedSteps": "enum SignedSteps:int{Back=-2,Stay=0,Forward,Far=5,Farther};\n",
    "EventPair": "typedef uint16 EntityId;\nstruct BaseEntityEvent{EntityId entityId;};\n"
                 "struct EventPair{BaseEntityEvent first;BaseEntityEvent second;EntityId owner;};\n",
    "BaseEntityEvent[4]": "typedef uint16 EntityId;\nstruct BaseEntityEvent{EntityId entityId;};\nBaseEntityEvent[4]\n",
})

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "signature_cases.txt"), "w") as f:
    for name in sorted(texts):
        f.write("%s\t%08x\n" % (name, zlib.crc32(texts[name].encode("ascii"))))
