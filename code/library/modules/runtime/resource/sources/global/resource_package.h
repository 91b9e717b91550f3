#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/string_range.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // The key by which every part of the system names a resource: the CRC-32 of its name and its four-character
    // type (first character in the lowest byte). As one 64-bit value the id is the low half.
    struct ResourceReference
    {
        uint32_t resourceId;
        uint32_t resourceType;

        uint64_t getKey() const { return uint64_t( resourceId ) | ( uint64_t( resourceType ) << 32u ); }
        bool operator==( const ResourceReference& other ) const = default;
    };
    static_assert( sizeof( ResourceReference ) == 8 );

    // A package file, little-endian, without gaps: header, resource table, dependency table (references), section
    // table, name pool. The tables are used in place; nothing is copied or converted.
    struct ResourcePackageHeader
    {
        uint32_t magic;
        uint32_t version;
        uint32_t pointerSize;
        uint32_t resourceCount;
        uint32_t dependencyCount;
        uint32_t sectionCount;
        uint32_t nameDataSize;
        uint8_t reserved[ 8 ];
    };
    static_assert( sizeof( ResourcePackageHeader ) == 36 );
    static_assert( offsetof( ResourcePackageHeader, resourceCount ) == 12 &&
                   offsetof( ResourcePackageHeader, nameDataSize ) == 24 );

    constexpr uint32_t ResourcePackageMagic = 0x46504952u;  // "RIPF"
    constexpr uint32_t ResourcePackageSwappedMagic = 0x52495046u;
    constexpr uint32_t ResourcePackageVersion = 6u;
    constexpr uint32_t ResourcePackagePointerSize = 8u;

    struct ResourcePackageEntry
    {
        uint32_t resourceId;
        uint32_t resourceType;
        uint32_t contentFormat;
        uint32_t reserved;
        uint32_t firstDependency;
        uint32_t firstSection;
        uint16_t dependencyCount;
        uint16_t sectionCount;
        uint32_t nameRef;  // bits 8-31: offset into the name pool, bits 0-7: length
    };
    static_assert( sizeof( ResourcePackageEntry ) == 32 );
    static_assert( offsetof( ResourcePackageEntry, firstDependency ) == 16 &&
                   offsetof( ResourcePackageEntry, dependencyCount ) == 24 &&
                   offsetof( ResourcePackageEntry, nameRef ) == 28 );

    struct ResourceSectionEntry
    {
        uint8_t sha1[ 20 ];
        uint32_t size;  // 0: no memory, not loaded
        uint8_t kind;
        uint8_t alignmentShift;
        uint8_t reserved[ 2 ];
    };
    static_assert( sizeof( ResourceSectionEntry ) == 28 );
    static_assert( offsetof( ResourceSectionEntry, size ) == 20 && offsetof( ResourceSectionEntry, kind ) == 24 );

    enum ResourceSectionKind : uint8_t
    {
        ResourceSectionKind_General = 0u,
        ResourceSectionKind_None = 1u,
        ResourceSectionKind_Uninitialized = 2u,  // memory only: nothing is fetched
        ResourceSectionKind_InitData = 3u,       // budgeted, freed once the resource is initialized
        ResourceSectionKind_Discarded = 4u,
    };

    // Only the first sections of a resource are ever allocated or loaded.
    constexpr uint32_t MaxResourceSectionCount = 8u;

    // Writes the address (target section + targetOffset) at (holding section + offset).
    struct ResourcePointerFixup
    {
        uint8_t section;
        uint8_t targetSection;
        uint8_t reserved[ 2 ];
        uint32_t offset;
        uint32_t targetOffset;
    };
    static_assert( sizeof( ResourcePointerFixup ) == 12 );

    // Writes the runtime data address of the resource's dependency dependencyIndex at (holding section + offset).
    struct ResourceReferenceFixup
    {
        uint8_t section;
        uint8_t reserved;
        uint16_t dependencyIndex;
        uint32_t offset;
    };
    static_assert( sizeof( ResourceReferenceFixup ) == 8 );

    // The last 12 bytes of a kind-3 first section.
    struct ResourceInitDataTrailer
    {
        uint32_t dataSize;
        uint32_t pointerFixupCount;
        uint32_t referenceFixupCount;
    };
    static_assert( sizeof( ResourceInitDataTrailer ) == 12 );

    // A kind-3 first section split into its parts; the fix-up tables point into the section.
    struct ResourceInitData
    {
        const void* pData;
        uint32_t dataSize;
        const ResourcePointerFixup* pPointerFixups;
        uint32_t pointerFixupCount;
        const ResourceReferenceFixup* pReferenceFixups;
        uint32_t referenceFixupCount;
    };

    // A bound package image: the positions of its tables. The image stays the caller's.
    struct ResourcePackageView
    {
        const ResourcePackageHeader* pHeader;
        const ResourcePackageEntry* pEntries;
        const ResourceReference* pDependencies;
        const ResourceSectionEntry* pSections;
        const char* pNamePool;
        uint64_t imageSize;
    };

    constexpr uint32_t InvalidResourceEntryIndex = 0xFFFFFFFFu;

    // Checks magic (45 for the bytes in the opposite order, else 12), version (46) and pointer size (12, traced),
    // then that every table, entry range, name and the sort order lie within the image (6 "corrupt data", traced):
    // the tables are used in place, so nothing of a damaged package may be trusted. pFileName is for the traces.
    // The image must be 4-byte aligned.
    ErrorId bindResourcePackage( ResourcePackageView* pView, const void* pImage, uint64_t imageSize,
                                 const char* pFileName );

    // The index of the first entry with the key in table order, or InvalidResourceEntryIndex.
    uint32_t findResourcePackageEntry( const ResourcePackageView& view, ResourceReference key );

    // The debug name (not zero-terminated; empty without a name pool).
    StringRange getResourcePackageEntryName( const ResourcePackageView& view, uint32_t entryIndex );

    // Splits a kind-3 first section: data, then pointer fix-ups from dataSize rounded up to 4, then reference
    // fix-ups, then the trailer. 6 "corrupt data" when the tables do not fit the section or are misaligned.
    ErrorId readResourceInitData( ResourceInitData* pOut, const void* pSection, uint64_t sectionSize );

    // The memory and sizes of a resource's sections (null: no memory).
    struct ResourceSectionBlocks
    {
        void* pMemory[ MaxResourceSectionCount ];
        uint64_t size[ MaxResourceSectionCount ];
    };

    // The bytes from the address to the end of the section that holds it; 0 when no section does. Data read in place
    // from a resource is bounded with it.
    uint64_t getResourceSectionBytesLeft( const ResourceSectionBlocks& sections, const void* pAddress );
    // The size bytes from the address lie in one section (nothing to check for 0 bytes).
    bool isResourceBlockInside( const ResourceSectionBlocks& sections, const void* pAddress, uint64_t size );
    // The text and its terminating zero lie in one section.
    bool isResourceTextInside( const ResourceSectionBlocks& sections, const char* pText );

    // Answers the runtime data address of the resource's dependency (index among its own keys), or null when it has
    // no loaded record: the location then keeps its bytes.
    using ResolveResourceDependency = void* ( * )( void* pContext, uint32_t dependencyIndex );

    // Applies the reference fix-ups, then the pointer fix-ups. A fix-up whose holding or target section has no
    // memory is skipped; one that would write or point outside its sections, or names a dependency the resource
    // does not have, fails the whole resource with 6 before anything is written.
    ErrorId applyResourceFixups( const ResourceSectionBlocks& sections, const ResourceInitData& initData,
                                 uint32_t dependencyCount, ResolveResourceDependency resolve, void* pContext );
}
