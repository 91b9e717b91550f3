/*
 * Turns a save-data container's blobs into a flat, little-endian image and reads such images back.
 * An image is a 24-byte header with two CRC-64s, a 12-byte entry per blob, then the compressed
 * bytes. buildContainerImage writes an image and loadContainerImage reads one back;
 * checkContainerImage runs the same checks in the same order without allocating. Change records
 * append only the blobs stamped since a given point, and each record's CRC continues from the
 * previous one, starting at getContainerImageLink. loadContainerFile loads the image, then applies
 * records in file order until the first unsound one. Every field goes through the byte helpers, so
 * the layout does not depend on host byte order or alignment.
 */
#include "savedata/sources/global/savedata_image.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "savedata/sources/global/savedata_system.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Builds the value from single bytes, lowest first, so the pointer need not be aligned;
        // bytes 01 02 03 04 give 0x04030201.
        uint32_t readUint32( const uint8_t* pData )
        {
            return uint32_t( pData[ 0 ] ) | ( uint32_t( pData[ 1 ] ) << 8u ) | ( uint32_t( pData[ 2 ] ) << 16u ) |
                   ( uint32_t( pData[ 3 ] ) << 24u );
        }

        uint64_t readUint64( const uint8_t* pData )
        {
            // The first four bytes are the low word and the next four the high word, matching
            // writeUint64.
            return uint64_t( readUint32( pData ) ) | ( uint64_t( readUint32( pData + 4 ) ) << 32u );
        }

        void writeUint32( uint8_t* pData, uint32_t value )
        {
            for( uint32_t i = 0u; i < 4u; ++i )
            {
                // Byte i takes bits 8i to 8i+7, so 0x04030201 is written as 01 02 03 04, the order
                // readUint32 expects.
                pData[ i ] = uint8_t( value >> ( 8u * i ) );
            }
        }

        void writeUint64( uint8_t* pData, uint64_t value )
        {
            writeUint32( pData, uint32_t( value ) );
            writeUint32( pData + 4, uint32_t( value >> 32u ) );
        }

        // Shared by every size check of loadContainerImage, so they all report the same message.
        void traceNotBigEnough() { traceError( "[savedata] Could not load container, because data not big enough.\n" ); }
    }

    // Sizes the image in one pass over the blobs, then fills it in two more passes: first the
    // entry table, then the data. Entry i describes the i-th run of bytes only because forEach
    // visits the blobs in the same order on every pass.
    SaveContainerImage buildContainerImage( MemoryAllocator* pAllocator, SaveDataContainer* pContainer )
    {
        const uint64_t count = pContainer->blobs.count;
        // For example, two blobs of 100 and 50 compressed bytes give 24 + 12 * 2 + 150 = 198
        // bytes.
        uint64_t size = SaveContainerImageHeaderSize + SaveContainerImageEntrySize * count;
        pContainer->blobs.forEach( [ &size ]( SaveDataBlob* pBlob ) { size += pBlob->compressedSize; } );

        uint8_t* pImage = static_cast< uint8_t* >(
            pAllocator->allocate( size, 16u, AllocationFlag_NoOutOfMemoryReport, "SaveContainerImage" ) );
        if( pImage == nullptr )
        {
            // The allocation asks for no out-of-memory report, so a failure shows up only as this
            // empty result.
            return SaveContainerImage{ nullptr, 0u };
        }
        writeUint32( pImage, SaveContainerImageMagic );
        // The header and each entry hold 32-bit fields, so the count and sizes are narrowed here.
        writeUint32( pImage + 4, uint32_t( count ) );

        uint8_t* pEntry = pImage + SaveContainerImageHeaderSize;
        pContainer->blobs.forEach(
            [ &pEntry ]( SaveDataBlob* pBlob )
            {
                writeUint32( pEntry, pBlob->getIndex() );
                writeUint32( pEntry + 4, pBlob->getTag() );
                writeUint32( pEntry + 8, uint32_t( pBlob->compressedSize ) );
                pEntry += SaveContainerImageEntrySize;
            } );
        // The table CRC covers only the entries, from byte 24 to the table's end; the header
        // itself is not covered. It is computed once the table is complete and stored at offset 8.
        writeUint64( pImage + 8, computeCrc64( pImage + SaveContainerImageHeaderSize, uint64_t( pEntry - pImage ) -
                                                                                          SaveContainerImageHeaderSize ) );

        uint8_t* pData = pEntry;
        pContainer->blobs.forEach(
            [ &pData ]( SaveDataBlob* pBlob )
            {
                // An empty blob copies nothing, so its source pointer is never read.
                if( pBlob->compressedSize != 0u )
                {
                    memcpy( pData, pBlob->pCompressed, pBlob->compressedSize );
                }
                pData += pBlob->compressedSize;
            } );
        // The data CRC covers the blob bytes back to back, from the table's end to the last byte
        // written; it is stored at offset 16.
        writeUint64( pImage + 16, computeCrc64( pEntry, uint64_t( pData - pEntry ) ) );
        return SaveContainerImage{ pImage, size };
    }

    // Each text reads as a predicate, such as "is cut short: ...", so it can follow a file's name
    // in a message.
    const char* getSaveContainerImageProblemText( SaveContainerImageProblem problem )
    {
        switch( problem )
        {
        case SaveContainerImageProblem_None:
            return "is sound";
        case SaveContainerImageProblem_NoImage:
            return "is not a save container image";
        case SaveContainerImageProblem_Truncated:
            return "is cut short: its blobs run past the end of the file";
        case SaveContainerImageProblem_TableChecksum:
            return "has a damaged blob table (checksum mismatch)";
        case SaveContainerImageProblem_DataChecksum:
            return "has damaged blob data (checksum mismatch)";
        case SaveContainerImageProblem_NotExpected:
            return "does not hold what its container holds";
        }
        // Reached only for a value outside the enum, since every listed case returns.
        return "is damaged";
    }

    // Returns the first failing check in the loader's order, reading only the given bytes and
    // never allocating.
    SaveContainerImageProblem checkContainerImage( const void* pImageBytes, uint64_t size )
    {
        const uint8_t* pImage = static_cast< const uint8_t* >( pImageBytes );
        if( pImage == nullptr || size < 8u || readUint32( pImage ) != SaveContainerImageMagic )
        {
            return SaveContainerImageProblem_NoImage;
        }
        const uint32_t count = readUint32( pImage + 4 );
        // An 8 to 24 byte file with count 0 is a sound empty container, and its CRC fields are
        // never read. With a nonzero count, the table cannot fit.
        if( size <= SaveContainerImageHeaderSize )
        {
            return count == 0u ? SaveContainerImageProblem_None : SaveContainerImageProblem_Truncated;
        }
        // Computed in 64 bits, so even a count of 2^32 - 1 times 12 cannot overflow.
        const uint64_t tableEnd = SaveContainerImageHeaderSize + SaveContainerImageEntrySize * uint64_t( count );
        if( tableEnd >= size )
        {
            return SaveContainerImageProblem_Truncated;
        }
        // Reached only when tableEnd is below size, so every table read stays inside the buffer.
        if( computeCrc64( pImage + SaveContainerImageHeaderSize, tableEnd - SaveContainerImageHeaderSize ) !=
            readUint64( pImage + 8 ) )
        {
            return SaveContainerImageProblem_TableChecksum;
        }
        uint64_t cursor = tableEnd;
        for( uint32_t i = 0u; i < count; ++i )
        {
            const uint32_t blobSize = readUint32( pImage + SaveContainerImageHeaderSize + SaveContainerImageEntrySize * i + 8 );
            // Compares the size against the bytes that remain, so cursor + blobSize is never
            // formed and cannot overflow. Bytes after the last blob are allowed, since change
            // records may follow.
            if( uint64_t( blobSize ) > size - cursor )
            {
                return SaveContainerImageProblem_Truncated;
            }
            cursor += blobSize;
        }
        // The data CRC stops at the last blob, so any trailing change records do not affect it.
        return computeCrc64( pImage + tableEnd, cursor - tableEnd ) == readUint64( pImage + 16 )
                   ? SaveContainerImageProblem_None
                   : SaveContainerImageProblem_DataChecksum;
    }

    // Runs the same checks as checkContainerImage, adding traces and turning failures into
    // ErrorIds. Blobs are copied and inserted one at a time. The data CRC is known only after the
    // last copy, so a mismatch then, like any failure after the table check, frees every blob of
    // the container.
    ErrorId loadContainerImage( SaveDataSystem* pSystem, SaveDataContainer* pContainer, const void* pImageBytes,
                                uint64_t size )
    {
        const uint8_t* pImage = static_cast< const uint8_t* >( pImageBytes );
        // Too short for the magic and the count: nothing can be looked at.
        if( pImage == nullptr || size < 8u )
        {
            traceNotBigEnough();
            return ErrorId_CorruptData;
        }
        const uint32_t magic = readUint32( pImage );
        if( magic != SaveContainerImageMagic )
        {
            traceError( "[savedata] Could not load container with invalid magic 0x%08x != 0x%08x.\n", magic,
                        SaveContainerImageMagic );
            return ErrorId_CorruptData;
        }
        const uint32_t count = readUint32( pImage + 4 );
        if( size <= SaveContainerImageHeaderSize )
        {
            if( count == 0u )
            {
                // A sound empty header adds nothing and leaves the container as it was.
                return ErrorId_Ok;
            }
            traceNotBigEnough();
            return ErrorId_CorruptData;
        }
        const uint64_t tableEnd = SaveContainerImageHeaderSize + SaveContainerImageEntrySize * uint64_t( count );
        if( tableEnd >= size )
        {
            traceNotBigEnough();
            return ErrorId_CorruptData;
        }
        const uint64_t storedTableCrc = readUint64( pImage + 8 );
        const uint64_t storedDataCrc = readUint64( pImage + 16 );
        const uint64_t tableCrc =
            computeCrc64( pImage + SaveContainerImageHeaderSize, tableEnd - SaveContainerImageHeaderSize );
        if( tableCrc != storedTableCrc )
        {
            traceError( "[savedata] Could not load container with corrupt header crc 0x%016llx != 0x%016llx.\n",
                        tableCrc, storedTableCrc );
            return ErrorId_CorruptData;
        }

        MemoryAllocator* pAllocator = pSystem->pAllocator;
        uint64_t cursor = tableEnd;
        // Continued across each copied blob in file order and compared with the stored value only
        // after the loop.
        uint64_t dataCrc = 0u;
        for( uint32_t i = 0u; i < count; ++i )
        {
            const uint8_t* pEntry = pImage + SaveContainerImageHeaderSize + SaveContainerImageEntrySize * i;
            const uint32_t index = readUint32( pEntry );
            const uint32_t tag = readUint32( pEntry + 4 );
            const uint32_t blobSize = readUint32( pEntry + 8 );
            if( uint64_t( blobSize ) > size - cursor )
            {
                traceNotBigEnough();
                SaveDataSystem::freeAllBlobs( pSystem, pContainer );
                return ErrorId_CorruptData;
            }
            uint8_t* pCopy = static_cast< uint8_t* >( pAllocator->allocate(
                blobSize == 0u ? 1u : blobSize, 16u, AllocationFlag_NoOutOfMemoryReport, "SaveDataBlob" ) );
            if( pCopy == nullptr )
            {
                traceError( "[savedata] Could not allocate %u for blob %08x:%k.\n", blobSize, index,
                            FormattedSaveBlobTag{ tag } );
                SaveDataSystem::freeAllBlobs( pSystem, pContainer );
                return ErrorId_OutOfMemory;
            }
            // Copies out of the caller's buffer, so the container keeps no pointer into it.
            memcpy( pCopy, pImage + cursor, blobSize );
            dataCrc = continueCrc64( dataCrc, pCopy, blobSize );

            const SaveBlobId id = makeSaveBlobId( tag, index );
            // Two table entries with the same tag and index: the earlier blob is removed and
            // freed, so the second entry's bytes remain.
            SaveDataBlob* pOld = pContainer->blobs.find( &id );
            if( pOld != nullptr )
            {
                // A repeated key: the later entry wins.
                pContainer->blobs.remove( pOld );
                SaveDataSystem::freeBlob( pSystem, pContainer, pOld );
            }
            SaveDataBlob* pBlob = SaveDataSystem::takeBlobRecord( pSystem );
            if( pBlob == nullptr )
            {
                // pCopy is not yet held by any blob record, so it is freed directly before the
                // container is emptied.
                pAllocator->free( pCopy, 0u );
                SaveDataSystem::freeAllBlobs( pSystem, pContainer );
                return ErrorId_OutOfMemory;
            }
            pBlob->id = id;
            pBlob->pCompressed = pCopy;
            pBlob->compressedSize = blobSize;
            if( !pContainer->blobs.insert( pBlob ) )
            {
                // pBlob already holds pCopy at this point, so it goes to freeBlob instead of
                // freeing the copy on its own.
                SaveDataSystem::freeBlob( pSystem, pContainer, pBlob );
                SaveDataSystem::freeAllBlobs( pSystem, pContainer );
                return ErrorId_OutOfMemory;
            }
            cursor += blobSize;
        }
        // Checked after all blobs are in the container, so a mismatch undoes an otherwise complete
        // load.
        if( dataCrc != storedDataCrc )
        {
            traceError( "[savedata] Could not load container with corrupt data crc 0x%016llx != 0x%016llx.\n", dataCrc,
                        storedDataCrc );
            SaveDataSystem::freeAllBlobs( pSystem, pContainer );
            return ErrorId_CorruptData;
        }
        return ErrorId_Ok;
    }

    namespace detail
    {
        // Gives the header's template access to the little-endian reader.
        uint32_t readLittleUint32( const uint8_t* pBytes ) { return readUint32( pBytes ); }

        // The full check runs first, so the sizes summed below are known to lie inside the buffer.
        // With the two blobs above, the result is 24 + 24 + 150 = 198.
        uint64_t getContainerImageEnd( const uint8_t* pBytes, uint64_t size )
        {
            if( checkContainerImage( pBytes, size ) != SaveContainerImageProblem_None )
            {
                return 0u;
            }
            if( size <= SaveContainerImageHeaderSize )
            {
                // Covers 8 to 24 bytes with count 0, the only short input that passes the check.
                return size;  // an empty container's header (or less): nothing can follow it
            }
            const uint32_t count = readUint32( pBytes + 4 );
            uint64_t end = SaveContainerImageHeaderSize + SaveContainerImageEntrySize * uint64_t( count );
            for( uint32_t i = 0u; i < count; ++i )
            {
                end += readUint32( pBytes + SaveContainerImageHeaderSize + SaveContainerImageEntrySize * i + 8 );
            }
            return end;
        }

        // The link covers the count field, the table and the blob bytes, continued from *pLink;
        // the magic and the stored link are not covered. *pLink changes only when the record is
        // sound, so the caller's chain stays on the last good record.
        uint64_t checkContainerChangeRecord( const uint8_t* pBytes, uint64_t size, uint64_t offset, uint64_t* pLink )
        {
            // Tests offset > size first, so size - offset cannot underflow.
            if( offset > size || size - offset < SaveContainerChangeHeaderSize ||
                readUint32( pBytes + offset ) != SaveContainerChangeMagic )
            {
                return 0u;
            }
            const uint64_t count = readUint32( pBytes + offset + 4 );
            const uint64_t tableStart = offset + SaveContainerChangeHeaderSize;
            // Compares against the remaining space rather than adding to tableStart, so a huge
            // count cannot overflow the sum.
            if( SaveContainerImageEntrySize * count > size - tableStart )
            {
                return 0u;
            }
            uint64_t end = tableStart + SaveContainerImageEntrySize * count;
            for( uint64_t i = 0u; i < count; ++i )
            {
                const uint32_t blobSize = readUint32( pBytes + tableStart + SaveContainerImageEntrySize * i + 8 );
                // The same remaining-space test as the image's, so end never passes size.
                if( uint64_t( blobSize ) > size - end )
                {
                    return 0u;
                }
                end += blobSize;
            }
            // Continues first over the 4 count bytes at offset + 4, then over everything after the
            // 16-byte header, as buildContainerChangeRecord does.
            const uint64_t link = continueCrc64( continueCrc64( *pLink, pBytes + offset + 4, 4u ), pBytes + tableStart,
                                                 end - tableStart );
            if( link != readUint64( pBytes + offset + 8 ) )
            {
                return 0u;
            }
            *pLink = link;
            return end;
        }
    }

    // Hashes the whole header, both stored CRCs included, so an image with other contents starts
    // another chain and records left behind an older image no longer match.
    uint64_t getContainerImageLink( const void* pImage )
    {
        return computeCrc64( pImage, SaveContainerImageHeaderSize );
    }

    // Makes two passes with the same stamp filter: the first counts and sizes the record, the
    // second writes it. Because the count is known before writing, the data start (pEntry + 12 *
    // count) is fixed in advance, so each entry and its bytes are written together.
    SaveContainerChangeRecord buildContainerChangeRecord( MemoryAllocator* pAllocator, SaveDataContainer* pContainer,
                                                          uint64_t sinceStamp, uint64_t link )
    {
        uint32_t count = 0u;
        uint64_t size = SaveContainerChangeHeaderSize;
        pContainer->blobs.forEach(
            [ &count, &size, sinceStamp ]( SaveDataBlob* pBlob )
            {
                // A blob whose stamp equals sinceStamp is included.
                if( pBlob->changeStamp >= sinceStamp )
                {
                    ++count;
                    size += SaveContainerImageEntrySize + pBlob->compressedSize;
                }
            } );
        uint8_t* pRecord = static_cast< uint8_t* >(
            pAllocator->allocate( size, 16u, AllocationFlag_NoOutOfMemoryReport, "SaveContainerChangeRecord" ) );
        if( pRecord == nullptr )
        {
            // On failure the incoming link is returned, so the caller's chain still continues from
            // the previous record.
            return SaveContainerChangeRecord{ nullptr, 0u, link, 0u };
        }
        writeUint32( pRecord, SaveContainerChangeMagic );
        writeUint32( pRecord + 4, count );
        uint8_t* pEntry = pRecord + SaveContainerChangeHeaderSize;
        uint8_t* pData = pEntry + SaveContainerImageEntrySize * count;
        pContainer->blobs.forEach(
            [ &pEntry, &pData, sinceStamp ]( SaveDataBlob* pBlob )
            {
                if( pBlob->changeStamp < sinceStamp )
                {
                    return;
                }
                writeUint32( pEntry, pBlob->getIndex() );
                writeUint32( pEntry + 4, pBlob->getTag() );
                writeUint32( pEntry + 8, uint32_t( pBlob->compressedSize ) );
                pEntry += SaveContainerImageEntrySize;
                if( pBlob->compressedSize != 0u )
                {
                    memcpy( pData, pBlob->pCompressed, pBlob->compressedSize );
                }
                pData += pBlob->compressedSize;
            } );
        // With no changed blobs the record is 16 bytes and its link covers only the count.
        const uint64_t recordLink =
            continueCrc64( continueCrc64( link, pRecord + 4, 4u ), pRecord + SaveContainerChangeHeaderSize,
                           size - SaveContainerChangeHeaderSize );
        writeUint64( pRecord + 8, recordLink );
        return SaveContainerChangeRecord{ pRecord, size, recordLink, count };
    }

    // The image's error, if any, is returned as is. Each change record is checked whole by
    // checkContainerChangeRecord before any of it is applied, and usedSize moves only past applied
    // records.
    SaveContainerFileLoad loadContainerFile( SaveDataSystem* pSystem, SaveDataContainer* pContainer, const void* pFileBytes,
                                             uint64_t size )
    {
        SaveContainerFileLoad result{ loadContainerImage( pSystem, pContainer, pFileBytes, size ), 0u, 0u, 0u, false };
        if( result.error != ErrorId_Ok )
        {
            return result;
        }
        const uint8_t* pBytes = static_cast< const uint8_t* >( pFileBytes );
        result.imageSize = detail::getContainerImageEnd( pBytes, size );
        result.usedSize = result.imageSize;
        // An empty header has no checked CRC fields to start a link from, so nothing behind it is
        // read.
        if( result.imageSize <= SaveContainerImageHeaderSize )
        {
            // Only the header of an empty container, whose checksum fields the loader does not look at.
            return result;
        }
        uint64_t link = getContainerImageLink( pBytes );
        MemoryAllocator* pAllocator = pSystem->pAllocator;
        for( ;; )
        {
            const uint64_t offset = result.usedSize;
            // Each record must start exactly where the previous one ended, and link carries the
            // chain forward.
            const uint64_t end = detail::checkContainerChangeRecord( pBytes, size, offset, &link );
            if( end == 0u )
            {
                break;
            }
            // The whole record is sound before any of it is applied.
            const uint32_t count = readUint32( pBytes + offset + 4 );
            const uint64_t tableStart = offset + SaveContainerChangeHeaderSize;
            // The blob bytes begin right after the record's table; cursor walks through them in
            // table order.
            uint64_t cursor = tableStart + SaveContainerImageEntrySize * uint64_t( count );
            for( uint32_t i = 0u; i < count; ++i )
            {
                const uint8_t* pEntry = pBytes + tableStart + SaveContainerImageEntrySize * i;
                const uint32_t index = readUint32( pEntry );
                const uint32_t tag = readUint32( pEntry + 4 );
                const uint32_t blobSize = readUint32( pEntry + 8 );
                // The copy is allocated before the record is looked up or created, so every
                // failure leads to the single error path below.
                uint8_t* pCopy = static_cast< uint8_t* >( pAllocator->allocate(
                    blobSize == 0u ? 1u : blobSize, 16u, AllocationFlag_NoOutOfMemoryReport, "SaveDataBlob" ) );
                const SaveBlobId id = makeSaveBlobId( tag, index );
                // An existing blob with the same key is replaced in place; a new key gets a fresh
                // record.
                SaveDataBlob* pBlob = pCopy != nullptr ? pContainer->blobs.find( &id ) : nullptr;
                if( pCopy != nullptr && pBlob == nullptr )
                {
                    pBlob = SaveDataSystem::takeBlobRecord( pSystem );
                    if( pBlob != nullptr )
                    {
                        pBlob->id = id;
                        if( !pContainer->blobs.insert( pBlob ) )
                        {
                            // The freshly taken record could not be inserted; it is released, and
                            // the null pBlob leads to the error path.
                            SaveDataSystem::freeBlob( pSystem, pContainer, pBlob );
                            pBlob = nullptr;
                        }
                    }
                }
                if( pBlob == nullptr )
                {
                    traceError( "[savedata] Could not allocate %u for blob %08x:%k.\n", blobSize, index,
                                FormattedSaveBlobTag{ tag } );
                    // pCopy may be null here, when its own allocation failed.
                    MemoryAllocator::freeIfSet( pAllocator, pCopy );
                    // Out of memory empties the whole container, including the image's blobs and
                    // records already applied.
                    SaveDataSystem::freeAllBlobs( pSystem, pContainer );
                    result.error = ErrorId_OutOfMemory;
                    return result;
                }
                memcpy( pCopy, pBytes + cursor, blobSize );
                // The old bytes are freed only once their replacement has been copied.
                MemoryAllocator::freeIfSet( pAllocator, pBlob->pCompressed );
                pBlob->pCompressed = pCopy;
                pBlob->compressedSize = blobSize;
                cursor += blobSize;
            }
            result.usedSize = end;
            ++result.recordCount;
        }
        // Set for any bytes after the last applied record, including a record that failed its
        // check.
        result.tailIgnored = result.usedSize < size;
        return result;
    }
}
