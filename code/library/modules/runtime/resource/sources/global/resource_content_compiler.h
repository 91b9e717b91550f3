#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/string_range.h"
#include "base/sources/global/text_buffer.h"
#include "resource/sources/global/content_layout_rules.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct ReflectionMember;
    struct ReflectionType;
    struct ResourcePackageBuild;
    struct ContentSourceFile;

    // Turns readable records into a resource package: each source is a JSON text
    //
    //     { "resources": [ { "name": "server_bundle.vxres", "type": "SERB", "value": { ... } }, ... ] }
    //
    // whose values are laid out by the reflected type that the generic resource type table names for the type code,
    // as the resource system will read them in place: the root record at the start of a resident section, arrays,
    // texts and pointed-to records behind it, a first section of initialization data with the pointer to the root
    // and the fix-ups. A reference to another resource (a pointer to a holder of a record pointer, as the handles of
    // the game data are) names the resource and becomes a dependency with a reference fix-up; a ResourceReference
    // value names a resource as { "name", "type" }; both must be resources of the compiled sources.
    //
    // Values: members by name (unknown names are refused, missing ones are zero or their declared default), enums by
    // value name or number, integers in their type's range (a text in a 32-bit unsigned integer is the CRC-32 of the
    // text, or the four characters of a "fourcc"), floats finite and inside a member's declared minimum and maximum,
    // fixed arrays up to their length (a char array also as text), dynamic arrays of any length (a byte array also
    // as text), a struct with one member also as that member's value. Every refusal traces the file, the resource
    // and the path of the member and answers 38 "parse error"; the output is the same bytes for the same sources.
    struct ContentCompiler
    {
        static constexpr uint32_t MaxFormatOverrides = 8u;
        using TypedPointer = ContentLayoutRules::TypedPointer;
        using SelfTypedPointee = ContentLayoutRules::SelfTypedPointee;
        using PackedRecords = ContentLayoutRules::PackedRecords;

        MemoryAllocator* pAllocator;
        TextBuffer sources;       // ContentSourceFile pointers, in the order added
        TextBuffer declarations;  // ContentDeclaration records
        uint32_t formatOverrideTypes[ MaxFormatOverrides ];
        uint32_t formatOverrideFormats[ MaxFormatOverrides ];
        uint32_t formatOverrideCount;
        // Where a record names its own layout (the same rules check the data when it is loaded).
        ContentLayoutRules rules;

        bool create( MemoryAllocator* pAllocator );
        void destroy();

        // Resources of the type are built with this content format instead of their type's signature CRC (for types
        // that are registered against another layout's signature). False when the table is full.
        bool setContentFormat( uint32_t resourceType, uint32_t contentFormat );

        // Values of the pointer member of the struct are written as the reflected type whose signature CRC the
        // struct's 32-bit signature member holds (a component declaration's init data, by its type's CRC): an
        // object of that type, or null. A signature that names no reflected struct refuses a value that is not
        // null. False when the table is full or the struct has no such pointer and 32-bit integer members.
        bool setTypedPointer( const ReflectionType* pStruct, const char* pPointerMember, const char* pSignatureMember );
        // Values of pointers to the base struct are written as the reflected struct, the base or derived from it,
        // whose signature CRC the value's own 32-bit signature member holds; any other CRC is refused. False when
        // the table is full or the base has no such member.
        bool setSelfTypedPointee( const ReflectionType* pBase, const char* pSignatureMember );
        // The same for records whose 32-bit kind member (an integer or an enum) holds a small kind number instead of
        // a CRC: kind k is written as ppTypes[ k ] (each the base or derived from it); other kinds are refused.
        bool setSelfTypedPointeeKinds( const ReflectionType* pBase, const char* pKindMember,
                                       const ReflectionType* const* ppTypes, uint32_t typeCount );
        // Values of the records member of the struct (a dynamic array of a base struct) are a list of objects, each
        // written as the reflected struct, the base or derived from it, that its own 32-bit signature member names;
        // the records lie back to back in one 16-byte aligned block, each at its own alignment, the array's count
        // is the number of records, and the offsets member (a dynamic array of uint32) receives each record's byte
        // offset, so the source does not give it. False when the table is full or the members do not fit.
        bool setPackedRecords( const ReflectionType* pStruct, const char* pRecordsMember, const char* pOffsetsMember,
                               const char* pSignatureMember );
        // The same for records whose signature member holds a small kind number (0, 1, 2, ...) instead of a CRC:
        // kind k is written as ppTypes[ k ] (each the base or derived from it); other kinds are refused.
        bool setPackedRecordKinds( const ReflectionType* pStruct, const char* pRecordsMember,
                                   const char* pOffsetsMember, const char* pKindMember,
                                   const ReflectionType* const* ppTypes, uint32_t typeCount );
        // The same for signature CRCs that may name only the listed types (each derived from the base).
        bool setPackedRecordTypes( const ReflectionType* pStruct, const char* pRecordsMember,
                                   const char* pOffsetsMember, const char* pSignatureMember,
                                   const ReflectionType* const* ppTypes, uint32_t typeCount );

        // Parses one source and takes note of the resources it declares; pFileName names it in every message. A
        // malformed text or declaration, or a resource declared twice, answers 38 after an error trace.
        ErrorId addSource( const char* pFileName, StringRange text );

        // Compiles every declared resource into the package build (see resource_package_writer.h).
        ErrorId compile( ResourcePackageBuild* pBuild );
    };
}
