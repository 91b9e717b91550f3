#pragma once

#include "base/sources/global/error.h"
#include "savedata/sources/global/savedata_types.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct SaveDataSystem;
    struct SaveDataContainer;

    // A container image: header {magic "QSC1", u32 blob count n, CRC-64 of the table, CRC-64 of the blob data},
    // the table of n entries {u32 index, u32 tag, u32 size}, then the blobs' compressed bytes back to back. All
    // little-endian.
    constexpr uint32_t SaveContainerImageMagic = 0x31435351u;  // "QSC1"
    constexpr uint64_t SaveContainerImageHeaderSize = 24u;
    constexpr uint64_t SaveContainerImageEntrySize = 12u;

    struct SaveContainerImageHeader
    {
        uint32_t magic;
        uint32_t blobCount;
        uint64_t tableCrc;
        uint64_t dataCrc;
    };
    static_assert( sizeof( SaveContainerImageHeader ) == SaveContainerImageHeaderSize );
    static_assert( offsetof( SaveContainerImageHeader, blobCount ) == 4u );
    static_assert( offsetof( SaveContainerImageHeader, tableCrc ) == 8u );
    static_assert( offsetof( SaveContainerImageHeader, dataCrc ) == 16u );

    struct SaveContainerImageEntry
    {
        uint32_t index;
        uint32_t tag;
        uint32_t size;
    };
    static_assert( sizeof( SaveContainerImageEntry ) == SaveContainerImageEntrySize );
    static_assert( offsetof( SaveContainerImageEntry, tag ) == 4u );
    static_assert( offsetof( SaveContainerImageEntry, size ) == 8u );

    struct SaveContainerImage
    {
        uint8_t* pImage;  // one allocation (alignment 16) of exactly size bytes; the caller's
        uint64_t size;
    };

    // The image of every blob of the container in table order; {null, 0} when the memory is not there. The caller
    // holds the container's mutex.
    SaveContainerImage buildContainerImage( MemoryAllocator* pAllocator, SaveDataContainer* pContainer );

    // What is wrong with the bytes of a container file, by the first check of the loader that fails.
    enum SaveContainerImageProblem : uint32_t
    {
        SaveContainerImageProblem_None = 0,
        SaveContainerImageProblem_NoImage,         // too short for a header, or another magic
        SaveContainerImageProblem_Truncated,       // the table or the blobs run past the end
        SaveContainerImageProblem_TableChecksum,   // the blob table does not match its CRC-64
        SaveContainerImageProblem_DataChecksum,    // the blob data does not match its CRC-64
        SaveContainerImageProblem_NotExpected,     // sound, but refused by what its container's user expects
    };
    // The problem in words, for an operator: "is not a save container", "is cut short", ...
    const char* getSaveContainerImageProblemText( SaveContainerImageProblem problem );

    // Whether the bytes are a complete, undamaged image, and what is wrong when not (every check of the loader,
    // nothing allocated).
    SaveContainerImageProblem checkContainerImage( const void* pImage, uint64_t size );

    // Adds the image's blobs to the container as compressed blobs (copied; the caller keeps its buffer). A damaged
    // image answers ErrorId_CorruptData and leaves the container without blobs. The caller holds the container's
    // mutex.
    ErrorId loadContainerImage( SaveDataSystem* pSystem, SaveDataContainer* pContainer, const void* pImage,
                                uint64_t size );

    // Changes appended to a container file behind its image (a reader of the image alone ignores bytes after the
    // last blob): so that a container of which a few blobs changed is written with those blobs, not whole. Each
    // change record is {magic "QSA1", u32 blob count n, CRC-64 link}, then a table of n entries as the image's and
    // the blobs' bytes; a blob in a record replaces the one of the same key. The link is the CRC-64 of the count,
    // the table and the bytes, continued from the previous record's link (the first from the CRC-64 of the image's
    // 24-byte header): a record counts only behind the image and the records it was written after, so bytes left
    // over from an append that a crash cut short are never read as a change.
    constexpr uint32_t SaveContainerChangeMagic = 0x31415351u;  // "QSA1"
    constexpr uint64_t SaveContainerChangeHeaderSize = 16u;

    struct SaveContainerChangeHeader
    {
        uint32_t magic;
        uint32_t blobCount;
        uint64_t link;
    };
    static_assert( sizeof( SaveContainerChangeHeader ) == SaveContainerChangeHeaderSize );
    static_assert( offsetof( SaveContainerChangeHeader, blobCount ) == 4u );
    static_assert( offsetof( SaveContainerChangeHeader, link ) == 8u );

    // The link the first change record behind an image continues from.
    uint64_t getContainerImageLink( const void* pImage );

    struct SaveContainerChangeRecord
    {
        uint8_t* pRecord;  // one allocation (alignment 16) of exactly size bytes; the caller's
        uint64_t size;
        uint64_t link;     // the record's link: where the next record continues
        uint32_t blobCount;
    };

    // The record of every blob whose change stamp is at least the given one, continuing the given link; {null, 0}
    // when the memory is not there. The blobs must be compressed. The caller holds the container's mutex.
    SaveContainerChangeRecord buildContainerChangeRecord( MemoryAllocator* pAllocator, SaveDataContainer* pContainer,
                                                          uint64_t sinceStamp, uint64_t link );

    // What the load of a container file found.
    struct SaveContainerFileLoad
    {
        ErrorId error;        // the image's, as loadContainerImage answers it
        uint64_t imageSize;   // where the image ends
        uint64_t usedSize;    // where the last sound change record ends
        uint32_t recordCount; // the change records applied
        bool tailIgnored;     // bytes after the last sound record (an append cut short) were passed over
    };

    // The image and the sound change records behind it, in order, into the container. A damaged image fails as in
    // loadContainerImage; the first record that is cut short or damaged ends the changes, and what follows it is
    // passed over (the file is as it was before that append). The caller holds the container's mutex.
    SaveContainerFileLoad loadContainerFile( SaveDataSystem* pSystem, SaveDataContainer* pContainer, const void* pBytes,
                                             uint64_t size );

    // The blobs of a container file as a load would leave them, without a save-data system: calls the visitor with
    // each key and its compressed bytes (pointing into the file's bytes) in table order, later records' blobs after
    // (a key may come more than once: the last call holds its bytes). False when the image is damaged.
    template< typename Visitor >
    bool forEachContainerFileBlob( const void* pBytes, uint64_t size, Visitor&& visit );

    namespace detail
    {
        // The image's end; 0 when the image is damaged, the size for a header of an empty container (24 bytes or
        // fewer).
        uint64_t getContainerImageEnd( const uint8_t* pBytes, uint64_t size );
        // The end of the sound change record at offset (link updated), 0 when none is there.
        uint64_t checkContainerChangeRecord( const uint8_t* pBytes, uint64_t size, uint64_t offset, uint64_t* pLink );
        uint32_t readLittleUint32( const uint8_t* pBytes );
    }

    template< typename Visitor >
    bool forEachContainerFileBlob( const void* pFileBytes, uint64_t size, Visitor&& visit )
    {
        const uint8_t* pBytes = static_cast< const uint8_t* >( pFileBytes );
        const uint64_t imageEnd = detail::getContainerImageEnd( pBytes, size );
        if( imageEnd == 0u )
        {
            return false;
        }
        // The image's table, then each record's, all the same way: entries, then the bytes behind them.
        auto visitTable = [ & ]( uint64_t tableStart, uint32_t count )
        {
            uint64_t cursor = tableStart + SaveContainerImageEntrySize * uint64_t( count );
            for( uint32_t i = 0u; i < count; ++i )
            {
                const uint8_t* pEntry = pBytes + tableStart + SaveContainerImageEntrySize * i;
                const uint32_t blobSize = detail::readLittleUint32( pEntry + 8 );
                visit( makeSaveBlobId( detail::readLittleUint32( pEntry + 4 ), detail::readLittleUint32( pEntry ) ),
                       pBytes + cursor, uint64_t( blobSize ) );
                cursor += blobSize;
            }
        };
        if( imageEnd <= SaveContainerImageHeaderSize )
        {
            return true;  // an empty container's header: no blobs, nothing behind it
        }
        visitTable( SaveContainerImageHeaderSize, detail::readLittleUint32( pBytes + 4 ) );
        uint64_t link = getContainerImageLink( pBytes );
        uint64_t offset = imageEnd;
        for( ;; )
        {
            const uint64_t end = detail::checkContainerChangeRecord( pBytes, size, offset, &link );
            if( end == 0u )
            {
                break;
            }
            visitTable( offset + SaveContainerChangeHeaderSize, detail::readLittleUint32( pBytes + offset + 4 ) );
            offset = end;
        }
        return true;
    }
}
