/*
 * Checks a resource package image in place and reads it: bindResourcePackage validates the header
 * and table bounds and fills a ResourcePackageView, which findResourcePackageEntry and
 * getResourcePackageEntryName then read without further checks. The image holds the header, then
 * 32-byte resource entries, 8-byte dependencies, 28-byte section entries and the name pool.
 * readResourceInitData finds the fix-up tables through a trailer at the end of an initialization
 * section. applyResourceFixups takes that result and the loaded section blocks and writes 8-byte
 * addresses into them. The remaining helpers measure how many section bytes lie after an address.
 */
#include "resource/sources/global/resource_package.h"

#include "base/sources/global/trace.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Every damage refusal goes through here, so each one is traced with the file name and
        // answers ErrorId_CorruptData.
        ErrorId refuseDamagedPackage( const char* pFileName, const char* pReason )
        {
            traceError( "[resource] Package '%s' is damaged: %s\n", pFileName, pReason );
            return ErrorId_CorruptData;
        }

        // Returns the text of the first problem it finds, or null when every entry passes; it is
        // called only after the tables are known to fit inside the image.
        const char* checkEntries( const ResourcePackageView& view )
        {
            const ResourcePackageHeader& header = *view.pHeader;
            for( uint32_t index = 0u; index < header.resourceCount; ++index )
            {
                const ResourcePackageEntry& entry = view.pEntries[ index ];
                // Only a strictly smaller id is refused, so equal ids may repeat; this sorted
                // order is what the binary search in findResourcePackageEntry relies on.
                if( index != 0u && entry.resourceId < view.pEntries[ index - 1u ].resourceId )
                {
                    return "resource table not sorted by id";
                }
                // The sum is formed in 64 bits so it cannot wrap: first 0xFFFFFFFF with count 2
                // gives 0x100000001 and is refused, where 32-bit arithmetic would give 1 and pass.
                if( uint64_t( entry.firstDependency ) + entry.dependencyCount > header.dependencyCount )
                {
                    return "dependency range outside the dependency table";
                }
                if( uint64_t( entry.firstSection ) + entry.sectionCount > header.sectionCount )
                {
                    return "section range outside the section table";
                }
                // The upper 24 bits hold the pool offset and the low 8 bits the length, e.g.
                // 0x00012A05 is offset 298, length 5; an empty name is not bounds-checked.
                const uint64_t nameOffset = entry.nameRef >> 8u;
                const uint64_t nameLength = entry.nameRef & 0xFFu;
                if( nameLength != 0u && nameOffset + nameLength > header.nameDataSize )
                {
                    return "name outside the name pool";
                }
            }
            return nullptr;
        }
    }

    // The view is cleared first, so a refused image leaves it empty; on success it points into
    // pImage, which must stay alive and unchanged while the view is used.
    ErrorId bindResourcePackage( ResourcePackageView* pView, const void* pImage, uint64_t imageSize,
                                 const char* pFileName )
    {
        memset( pView, 0, sizeof( *pView ) );
        const char* pName = pFileName == nullptr ? "" : pFileName;
        if( pImage == nullptr || imageSize < sizeof( ResourcePackageHeader ) )
        {
            return refuseDamagedPackage( pName, "shorter than its header" );
        }
        // The header and tables are read in place, so the image must be 4-byte aligned.
        if( reinterpret_cast< uintptr_t >( pImage ) % 4u != 0u )
        {
            return refuseDamagedPackage( pName, "image not aligned" );
        }
        const ResourcePackageHeader* pHeader = static_cast< const ResourcePackageHeader* >( pImage );
        if( pHeader->magic != ResourcePackageMagic )
        {
            // A byte-swapped magic is told apart as WrongEndianness; neither this answer nor the
            // version answer traces anything.
            return pHeader->magic == ResourcePackageSwappedMagic ? ErrorId_WrongEndianness : ErrorId_IncompatibleData;
        }
        if( pHeader->version != ResourcePackageVersion )
        {
            return ErrorId_WrongVersion;
        }
        if( pHeader->pointerSize != ResourcePackagePointerSize )
        {
            traceError( "[resource] Wrong pointer size in package '%s': %d (expected: %d)\n", pName,
                        pHeader->pointerSize, ResourcePackagePointerSize );
            return ErrorId_IncompatibleData;
        }
        // With 2 resources, 3 dependencies and 1 section, the dependencies start 64 bytes after
        // the header, the sections at 88 and the names at 116; 64-bit products keep large counts
        // from wrapping.
        const uint64_t entriesOffset = sizeof( ResourcePackageHeader );
        const uint64_t dependenciesOffset = entriesOffset + uint64_t( pHeader->resourceCount ) * 32u;
        const uint64_t sectionsOffset = dependenciesOffset + uint64_t( pHeader->dependencyCount ) * 8u;
        const uint64_t namesOffset = sectionsOffset + uint64_t( pHeader->sectionCount ) * 28u;
        // This one check covers every table and the name pool, which is what lets checkEntries
        // index the entries freely.
        if( namesOffset + pHeader->nameDataSize > imageSize )
        {
            return refuseDamagedPackage( pName, "tables larger than the file" );
        }
        const uint8_t* pBytes = static_cast< const uint8_t* >( pImage );
        ResourcePackageView view;
        view.pHeader = pHeader;
        view.pEntries = reinterpret_cast< const ResourcePackageEntry* >( pBytes + entriesOffset );
        view.pDependencies = reinterpret_cast< const ResourceReference* >( pBytes + dependenciesOffset );
        view.pSections = reinterpret_cast< const ResourceSectionEntry* >( pBytes + sectionsOffset );
        // An empty pool is stored as null, which makes getResourcePackageEntryName answer an empty
        // range.
        view.pNamePool = pHeader->nameDataSize != 0u ? reinterpret_cast< const char* >( pBytes + namesOffset ) : nullptr;
        view.imageSize = imageSize;
        const char* pProblem = checkEntries( view );
        if( pProblem != nullptr )
        {
            return refuseDamagedPackage( pName, pProblem );
        }
        *pView = view;
        return ErrorId_Ok;
    }

    // A lower-bound binary search finds the first entry whose id is not below the key, then the
    // run of equal ids is scanned for the type; with ids 3, 5, 5, 9 and key 5 it stops at index 1
    // and tries 1 and 2.
    uint32_t findResourcePackageEntry( const ResourcePackageView& view, ResourceReference key )
    {
        if( view.pHeader == nullptr )
        {
            return InvalidResourceEntryIndex;
        }
        uint32_t low = 0u;
        uint32_t high = view.pHeader->resourceCount;
        while( low < high )
        {
            // Halving the distance keeps low + high from overflowing.
            const uint32_t middle = low + ( high - low ) / 2u;
            if( view.pEntries[ middle ].resourceId < key.resourceId )
            {
                low = middle + 1u;
            }
            else
            {
                high = middle;
            }
        }
        for( uint32_t index = low;
             index < view.pHeader->resourceCount && view.pEntries[ index ].resourceId == key.resourceId; ++index )
        {
            if( view.pEntries[ index ].resourceType == key.resourceType )
            {
                return index;
            }
        }
        return InvalidResourceEntryIndex;
    }

    // The range covers exactly the stored length and has no terminator of its own; an unbound view
    // or an index that is out of range gives an empty range.
    StringRange getResourcePackageEntryName( const ResourcePackageView& view, uint32_t entryIndex )
    {
        if( view.pHeader == nullptr || entryIndex >= view.pHeader->resourceCount || view.pNamePool == nullptr )
        {
            return StringRange{ "", "" };
        }
        const uint32_t nameRef = view.pEntries[ entryIndex ].nameRef;
        const char* pBegin = view.pNamePool + ( nameRef >> 8u );
        return StringRange{ pBegin, pBegin + ( nameRef & 0xFFu ) };
    }

    // Data starts at the section start, pointer fix-ups at the data size rounded up to 4 (12 bytes
    // each), then reference fix-ups (8 bytes each), then the trailer: data size 10 with 2 pointer
    // and 1 reference fix-up puts them at 12 and 36 and needs the trailer at 44 or later.
    ErrorId readResourceInitData( ResourceInitData* pOut, const void* pSection, uint64_t sectionSize )
    {
        memset( pOut, 0, sizeof( *pOut ) );
        if( pSection == nullptr || sectionSize < sizeof( ResourceInitDataTrailer ) ||
            reinterpret_cast< uintptr_t >( pSection ) % 4u != 0u )
        {
            return ErrorId_CorruptData;
        }
        const uint8_t* pBytes = static_cast< const uint8_t* >( pSection );
        ResourceInitDataTrailer trailer;
        // The section size may leave the trailer unaligned, and memcpy reads it without needing
        // alignment.
        memcpy( &trailer, pBytes + sectionSize - sizeof( trailer ), sizeof( trailer ) );
        const uint64_t pointerFixupsOffset = ( uint64_t( trailer.dataSize ) + 3u ) & ~uint64_t( 3u );
        const uint64_t referenceFixupsOffset = pointerFixupsOffset + uint64_t( trailer.pointerFixupCount ) * 12u;
        const uint64_t trailerOffset = referenceFixupsOffset + uint64_t( trailer.referenceFixupCount ) * 8u;
        // The subtraction cannot wrap because the size was checked against the trailer above; the
        // tables may end before the trailer but not run into it.
        if( trailerOffset > sectionSize - sizeof( trailer ) )
        {
            return ErrorId_CorruptData;
        }
        pOut->pData = pSection;
        pOut->dataSize = trailer.dataSize;
        pOut->pPointerFixups = reinterpret_cast< const ResourcePointerFixup* >( pBytes + pointerFixupsOffset );
        pOut->pointerFixupCount = trailer.pointerFixupCount;
        pOut->pReferenceFixups = reinterpret_cast< const ResourceReferenceFixup* >( pBytes + referenceFixupsOffset );
        pOut->referenceFixupCount = trailer.referenceFixupCount;
        return ErrorId_Ok;
    }

    namespace
    {
        // An index beyond the block array and a section without memory both count as absent.
        bool hasMemory( const ResourceSectionBlocks& sections, uint32_t index )
        {
            return index < MaxResourceSectionCount && sections.pMemory[ index ] != nullptr;
        }

        // The 8-byte location lies inside its section.
        bool fitsPointer( const ResourceSectionBlocks& sections, uint32_t index, uint64_t offset )
        {
            // Testing the size first keeps size - 8 from wrapping for sections smaller than a
            // pointer.
            return sections.size[ index ] >= 8u && offset <= sections.size[ index ] - 8u;
        }

        // The 8-byte location overlaps the fix-up tables, which lie in the initialization section itself: a fix-up
        // written there would change the fix-ups that come after it once they have been checked.
        bool overlapsFixupTables( const ResourceSectionBlocks& sections, const ResourceInitData& initData,
                                  uint32_t index, uint64_t offset )
        {
            const uintptr_t location = reinterpret_cast< uintptr_t >( sections.pMemory[ index ] ) + offset;
            const uintptr_t first = reinterpret_cast< uintptr_t >( initData.pPointerFixups );
            const uintptr_t end = reinterpret_cast< uintptr_t >( initData.pReferenceFixups ) +
                                  uint64_t( initData.referenceFixupCount ) * sizeof( ResourceReferenceFixup );
            // This is a half-open overlap test of the 8 written bytes against the span from the
            // first pointer fix-up to the end of the reference fix-ups.
            return location < end && location + 8u > first;
        }
    }

    // Returns the bytes from the address to the end of the section that holds it, or 0 when no
    // section does; a section at 0x1000 of size 0x100 leaves 16 bytes at 0x10F0.
    uint64_t getResourceSectionBytesLeft( const ResourceSectionBlocks& sections, const void* pAddress )
    {
        const uintptr_t address = reinterpret_cast< uintptr_t >( pAddress );
        for( uint32_t index = 0u; index < MaxResourceSectionCount; ++index )
        {
            const uintptr_t start = reinterpret_cast< uintptr_t >( sections.pMemory[ index ] );
            if( start != 0u && address >= start && address - start < sections.size[ index ] )
            {
                return sections.size[ index ] - ( address - start );
            }
        }
        return 0u;
    }

    bool isResourceBlockInside( const ResourceSectionBlocks& sections, const void* pAddress, uint64_t size )
    {
        // A zero-sized block is accepted at any address, null included.
        return size == 0u || getResourceSectionBytesLeft( sections, pAddress ) >= size;
    }

    bool isResourceTextInside( const ResourceSectionBlocks& sections, const char* pText )
    {
        const uint64_t left = getResourceSectionBytesLeft( sections, pText );
        // The search is bounded by the section end, so the text counts as inside only when its
        // terminator also lies in the section.
        return left != 0u && memchr( pText, 0, left ) != nullptr;
    }

    // Fix-ups whose sections have no memory are skipped rather than refused; reference fix-ups are
    // written before pointer fix-ups.
    ErrorId applyResourceFixups( const ResourceSectionBlocks& sections, const ResourceInitData& initData,
                                 uint32_t dependencyCount, ResolveResourceDependency resolve, void* pContext )
    {
        // Everything is checked before the first write, so a damaged table leaves the sections as they arrived.
        for( uint32_t index = 0u; index < initData.referenceFixupCount; ++index )
        {
            const ResourceReferenceFixup& fixup = initData.pReferenceFixups[ index ];
            // The dependency index is checked even for a fix-up whose section is absent.
            if( fixup.dependencyIndex >= dependencyCount ||
                ( hasMemory( sections, fixup.section ) &&
                  ( !fitsPointer( sections, fixup.section, fixup.offset ) ||
                    overlapsFixupTables( sections, initData, fixup.section, fixup.offset ) ) ) )
            {
                return ErrorId_CorruptData;
            }
        }
        for( uint32_t index = 0u; index < initData.pointerFixupCount; ++index )
        {
            const ResourcePointerFixup& fixup = initData.pPointerFixups[ index ];
            if( !hasMemory( sections, fixup.section ) || !hasMemory( sections, fixup.targetSection ) )
            {
                continue;
            }
            if( !fitsPointer( sections, fixup.section, fixup.offset ) ||
                overlapsFixupTables( sections, initData, fixup.section, fixup.offset ) ||
                fixup.targetOffset > sections.size[ fixup.targetSection ] )
            {
                return ErrorId_CorruptData;
            }
        }

        for( uint32_t index = 0u; index < initData.referenceFixupCount; ++index )
        {
            const ResourceReferenceFixup& fixup = initData.pReferenceFixups[ index ];
            if( !hasMemory( sections, fixup.section ) )
            {
                continue;
            }
            // With no resolver, or a null answer, the 8 stored bytes stay as they were.
            void* pTarget = resolve != nullptr ? resolve( pContext, fixup.dependencyIndex ) : nullptr;
            if( pTarget != nullptr )
            {
                // The location need not be 8-aligned, so the address is copied bytewise.
                memcpy( static_cast< uint8_t* >( sections.pMemory[ fixup.section ] ) + fixup.offset, &pTarget, 8u );
            }
        }
        for( uint32_t index = 0u; index < initData.pointerFixupCount; ++index )
        {
            const ResourcePointerFixup& fixup = initData.pPointerFixups[ index ];
            if( !hasMemory( sections, fixup.section ) || !hasMemory( sections, fixup.targetSection ) )
            {
                continue;
            }
            // The stored value is an absolute address: the target section's base plus the offset.
            void* pTarget = static_cast< uint8_t* >( sections.pMemory[ fixup.targetSection ] ) + fixup.targetOffset;
            memcpy( static_cast< uint8_t* >( sections.pMemory[ fixup.section ] ) + fixup.offset, &pTarget, 8u );
        }
        return ErrorId_Ok;
    }
}
