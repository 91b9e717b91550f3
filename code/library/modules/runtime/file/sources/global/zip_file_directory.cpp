/*
 * Reads a zip archive's central directory into a hash table keyed by a case-folded CRC64 of each
 * name, and streams one entry's bytes, either stored or deflated through zlib's raw inflate.
 * create finds the end records in the archive's tail, sizes the bucket array and a fixed element
 * pool, then reads every central header in order; resolveDataOffsets later visits each element's
 * local header to fill dataOffset. ZipFileReadStream hands refillWindow and seekWindow to
 * ReadStream, so reads pull one window at a time through produce, the decoder shared by every read
 * path. readAcrossWindows lets long reads decode whole windows straight into the caller's buffer,
 * and getFailedWindow maps a failure in such a span back to the window where window-by-window
 * reading would have stopped.
 */
#include "file/sources/global/zip_file_directory.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/trace.h"
#include "file/sources/global/file_bytes_internal.h"

#include <cstring>
#include <new>

namespace quor
{
    namespace
    {
        using file::load32;
        using file::load64;

        // Little-endian read of two bytes: 0x34 followed by 0x12 gives 0x1234.
        uint16_t load16( const uint8_t* pBytes )
        {
            return uint16_t( pBytes[ 0 ] | ( pBytes[ 1 ] << 8u ) );
        }

        // Only the low 32 bits of the key are used. The xor-shift and multiply rounds spread them
        // so that the low bits kept by bucketMask depend on every one of those 32 bits.
        uint32_t mixBucket( uint64_t key )
        {
            uint32_t x = uint32_t( key );
            x ^= x >> 16u;
            x *= 0x45D9F3Bu;
            x ^= x >> 16u;
            x *= 0x45D9F3Bu;
            x ^= x >> 16u;
            return x;
        }

        // entryCount and directoryOffset are the values create and listRecords use. endRecordTotal
        // comes from the classic end record and zip64Total from the zip64 record, which is read
        // only when isZip64 is set.
        struct EndRecords
        {
            uint64_t entryCount;
            uint64_t directoryOffset;
            uint64_t endRecordTotal;
            uint64_t zip64Total;
            bool isZip64;
        };

        // Reads the tail and finds the end record and the zip64 records; the tail is freed before returning.
        ErrorId readEndRecords( EndRecords* pRecords, MemoryAllocator* pAllocator, ReadStream* pArchive, uint64_t archiveSize )
        {
            *pRecords = EndRecords{};
            // An archive shorter than ZipTailSize is read whole, and tailStart becomes 0.
            const uint64_t tailSize = archiveSize < ZipTailSize ? archiveSize : ZipTailSize;
            const uint64_t tailStart = archiveSize - tailSize;
            // At least one byte is requested, so an empty archive never asks for a zero-sized
            // block.
            uint8_t* pTail = static_cast< uint8_t* >( pAllocator->allocate( tailSize != 0u ? tailSize : 1u, 16u, 0u, "ZipTail" ) );
            if( pTail == nullptr )
            {
                return ErrorId_OutOfMemory;
            }
            pArchive->seek( tailStart );
            pArchive->readBytes( pTail, tailSize );
            if( pArchive->hasError() )
            {
                pAllocator->free( pTail, 0u );
                return ErrorId_OutOfMemory;
            }
            int64_t endPosition = -1;
            // The scan runs backward from the last position where a whole end record fits, so the
            // signature nearest the archive's end wins. If the tail is shorter than one record,
            // the start is negative, the loop never runs and endPosition stays -1.
            for( int64_t position = int64_t( tailSize ) - int64_t( ZipEndRecordSize ); position >= 0; --position )
            {
                if( load32( pTail + position ) == ZipEndRecordSignature )
                {
                    endPosition = position;
                    break;
                }
            }
            // In the zip format, offsets 4 and 6 hold disk numbers and must be 0 here, so only
            // single-disk archives pass. The entry count for this disk (offset 8) must also equal
            // the total count (offset 10).
            if( endPosition < 0 || load16( pTail + endPosition + 4 ) != 0u || load16( pTail + endPosition + 6 ) != 0u ||
                load16( pTail + endPosition + 8 ) != load16( pTail + endPosition + 10 ) )
            {
                traceError( "[zipfile] Invalid zip file format!\n" );
                pAllocator->free( pTail, 0u );
                return ErrorId_ReadError;
            }
            const uint8_t* pEnd = pTail + endPosition;
            // Offset 10 holds the total entry count and offset 16 the 32-bit directory offset.
            pRecords->endRecordTotal = load16( pEnd + 10 );
            const uint64_t endOffset = load32( pEnd + 16 );
            uint64_t zip64Offset = 0u;
            // The zip64 locator is looked for from the tail's end. The break below stops at the
            // first signature found, whether or not that locator passes the checks.
            for( int64_t position = int64_t( tailSize ) - int64_t( ZipLocatorSize ); position >= 0; --position )
            {
                if( load32( pTail + position ) != ZipLocatorSignature )
                {
                    continue;
                }
                const uint8_t* pLocator = pTail + position;
                const uint64_t recordOffset = load64( pLocator + 8 );
                // The record must lie whole inside the tail, also in an archive shorter than the record.
                if( load32( pLocator + 4 ) == 0u && load32( pLocator + 16 ) == 1u && recordOffset >= tailStart &&
                    archiveSize >= ZipEndRecord64Size && recordOffset <= archiveSize - ZipEndRecord64Size )
                {
                    // Because the record lies inside the tail, it is read from the buffer already
                    // loaded; no second read is needed.
                    const uint8_t* pRecord = pTail + ( recordOffset - tailStart );
                    // Offsets 16 and 20 of the zip64 record hold disk numbers and must be 0. The
                    // 64-bit entry total is at 32 and the directory offset at 48.
                    if( load32( pRecord ) == ZipEndRecord64Signature && load32( pRecord + 16 ) == 0u &&
                        load32( pRecord + 20 ) == 0u )
                    {
                        pRecords->isZip64 = true;
                        pRecords->zip64Total = load64( pRecord + 32 );
                        zip64Offset = load64( pRecord + 48 );
                    }
                }
                break;
            }
            // In the zip format, all-ones 32- and 16-bit values mean the real value lives in the
            // zip64 record. For example, endRecordTotal 0xffff with zip64Total 70000 gives an
            // entryCount of 70000. Any other value in the classic record is used as it stands.
            pRecords->directoryOffset = pRecords->isZip64 && endOffset == 0xffffffffu ? zip64Offset : endOffset;
            pRecords->entryCount =
                pRecords->isZip64 && pRecords->endRecordTotal == 0xffffu ? pRecords->zip64Total : pRecords->endRecordTotal;
            // The tail is freed before the last check, so neither return path holds it.
            pAllocator->free( pTail, 0u );
            // A directory that would start past the archive's end cannot be read: refuse it before seeking there.
            if( pRecords->directoryOffset > archiveSize )
            {
                traceError( "[zipfile] Invalid zip file format!\n" );
                return ErrorId_ReadError;
            }
            return ErrorId_Ok;
        }

        // Skips by reading into a 256-byte scratch buffer instead of seeking, and stops early once
        // the stream has an error. For example, 600 bytes are read as 256, 256 and 88.
        void skipBytes( ReadStream* pArchive, uint64_t count )
        {
            uint8_t scratch[ 256 ];
            while( count != 0u && !pArchive->hasError() )
            {
                const uint64_t piece = count < sizeof( scratch ) ? count : sizeof( scratch );
                pArchive->readBytes( scratch, piece );
                count -= piece;
            }
        }

        // The name buffer has one extra byte for the terminator. readCentralEntry refuses names
        // longer than ZipMaxNameLength, which keeps both the copy and the terminator in bounds.
        struct CentralEntry
        {
            char name[ ZipMaxNameLength + 1u ];
            uint64_t nameLength;
            ZipFileEntry entry;
        };

        // One central directory header with its name and extra field; the comment is skipped.
        ErrorId readCentralEntry( CentralEntry* pEntry, ReadStream* pArchive, uint64_t archiveSize )
        {
            // Central header fields used: 10 compression, 12 and 14 time and date, 20 and 24
            // compressed and uncompressed size, 28 name length, 30 extra length, 32 comment
            // length, 34 starting disk, 42 local header offset. Compression 0 is stored and 8 is
            // deflate.
            uint8_t header[ ZipCentralHeaderSize ];
            pArchive->readBytes( header, sizeof( header ) );
            const uint32_t signature = load32( header );
            const uint16_t disk = load16( header + 34 );
            const uint16_t nameLength = load16( header + 28 );
            const uint16_t compression = load16( header + 10 );
            if( pArchive->hasError() || signature != ZipCentralHeaderSignature || disk != 0u ||
                nameLength > ZipMaxNameLength || ( compression != 0u && compression != 8u ) )
            {
                traceError( "[zipfile] Unsupported zip file format (sig:%08x, disk:%d, fnl:%d, comp:%d!\n", signature,
                            int32_t( disk ), int32_t( nameLength ), int32_t( compression ) );
                return ErrorId_ReadError;
            }
            pArchive->readBytes( pEntry->name, nameLength );
            pEntry->name[ nameLength ] = '\0';
            pEntry->nameLength = nameLength;
            ZipFileEntry& entry = pEntry->entry;
            // All ones marks the data offset as unknown until resolveDataOffsets reads the local
            // header.
            entry.dataOffset = ~uint64_t( 0 );
            entry.compressedSize = load32( header + 20 );
            entry.uncompressedSize = load32( header + 24 );
            entry.localHeaderOffset = load32( header + 42 );
            entry.modificationTime = load16( header + 12 );
            entry.modificationDate = load16( header + 14 );
            entry.compression = uint8_t( compression );
            uint64_t extraLeft = load16( header + 30 );
            // Each extra block starts with a 4-byte header holding a 16-bit id and a 16-bit size.
            // Fewer than 4 leftover bytes are skipped below, together with the comment.
            while( extraLeft >= 4u )
            {
                uint8_t blockHeader[ 4 ];
                pArchive->readBytes( blockHeader, 4u );
                extraLeft -= 4u;
                uint64_t blockLeft = load16( blockHeader + 2 );
                // A block larger than what is left of the field is damage: the archive is refused.
                if( blockLeft > extraLeft )
                {
                    traceError( "[zipfile] Unsupported zip file format (sig:%08x, disk:%d, fnl:%d, comp:%d!\n", signature,
                                int32_t( disk ), int32_t( nameLength ), int32_t( compression ) );
                    return ErrorId_ReadError;
                }
                extraLeft -= blockLeft;
                // Block id 1 is the zip64 extended information. It holds 8-byte values only for
                // fields whose 32-bit value is all ones, in the order uncompressed size,
                // compressed size, local offset. If only the compressed size is saturated, the
                // block's first 8 bytes are that size; the block's remaining bytes are skipped
                // below.
                if( load16( blockHeader ) == 1u )
                {
                    uint64_t* const fields[ 3 ] = { &entry.uncompressedSize, &entry.compressedSize, &entry.localHeaderOffset };
                    for( uint64_t* pField : fields )
                    {
                        if( *pField == 0xffffffffu && blockLeft >= 8u )
                        {
                            uint8_t value[ 8 ];
                            pArchive->readBytes( value, 8u );
                            *pField = load64( value );
                            blockLeft -= 8u;
                        }
                    }
                }
                skipBytes( pArchive, blockLeft );
            }
            // Skips the leftover extra bytes plus the comment, whose length is at offset 32, so
            // the stream ends at the next central header.
            skipBytes( pArchive, extraLeft + load16( header + 32 ) );
            // An entry that cannot lie inside the archive (a 0xFFFFFFFF size without its zip64 block, say) or a
            // stored entry whose two sizes differ is damage: reading it would hand out bytes that are not its own.
            if( entry.localHeaderOffset >= archiveSize || entry.compressedSize > archiveSize - entry.localHeaderOffset ||
                ( entry.isStored() && entry.compressedSize != entry.uncompressedSize ) )
            {
                traceError( "[zipfile] Unsupported zip file format (sig:%08x, disk:%d, fnl:%d, comp:%d!\n", signature,
                            int32_t( disk ), int32_t( nameLength ), int32_t( compression ) );
                return ErrorId_ReadError;
            }
            // The reads of the name and the extra fields are not checked one by one; this final
            // check catches any of them that failed.
            return pArchive->hasError() ? ErrorId_ReadError : ErrorId_Ok;
        }
    }

    // The key is the CRC64 of the name with only A to Z lowered, so lookups ignore ASCII case
    // alone. `first` forces one pass for an empty name, so it still gets computeCrc64 over zero
    // bytes. Later pieces are chained through continueCrc64.
    uint64_t computeZipNameKey( const char* pName, uint64_t length )
    {
        char lowered[ ZipMaxNameLength + 1u ];
        uint64_t crc = 0u;
        bool first = true;
        // In pieces, so that a name of any length gets its key.
        for( uint64_t start = 0u; start < length || first; start += sizeof( lowered ) )
        {
            // With N as the buffer's size, a name of 2N+5 bytes is hashed in pieces of N, N and 5.
            const uint64_t piece = length - start < sizeof( lowered ) ? length - start : sizeof( lowered );
            for( uint64_t index = 0u; index < piece; ++index )
            {
                const char character = pName[ start + index ];
                lowered[ index ] = character >= 'A' && character <= 'Z' ? char( character - 'A' + 'a' ) : character;
            }
            crc = first ? computeCrc64( lowered, piece ) : continueCrc64( crc, lowered, piece );
            first = false;
        }
        return crc;
    }

    // Decodes the zip (DOS) packed fields. Time holds seconds/2 in bits 0–4, minutes in bits 5–10
    // and hours in bits 11–15; the date holds the day in bits 0–4, the month in 5–8 and years
    // since 1980 in 9–15. For example, time 29642 gives hour 14, minute 30 and second 20.
    TimeValue ZipFileEntry::getModificationTime() const
    {
        CalendarTime calendar{};
        calendar.seconds = uint8_t( ( modificationTime & 0x1fu ) * 2u );
        calendar.minutes = uint8_t( ( modificationTime >> 5u ) & 0x3fu );
        calendar.hour = uint8_t( modificationTime >> 11u );
        calendar.dayOfMonth = uint8_t( modificationDate & 0x1fu );
        calendar.month = uint8_t( ( modificationDate >> 5u ) & 0xfu );
        calendar.year = uint16_t( ( modificationDate >> 9u ) + 1980u );
        calendar.isLocalTime = 1u;
        // Starts as the invalid time, so a failed conversion returns it after the trace.
        TimeValue time = createTimeFromSeconds( InvalidTimeSeconds );
        if( !CalendarTime::toSeconds( &time, calendar ) )
        {
            traceError( "[zip] Unable to get modification time from entry.\n" );
        }
        return time;
    }

    // Allocates the directory, its bucket array and its element pool from pAllocator, then reads
    // entryCount central headers into them. Any failure destroys everything already allocated and
    // returns a null directory. The data offsets are not read here.
    Result< ZipFileDirectory* > ZipFileDirectory::create( MemoryAllocator* pAllocator, ReadStream* pArchive,
                                                          uint64_t archiveSize )
    {
        using DirectoryResult = Result< ZipFileDirectory* >;
        EndRecords records;
        const ErrorId endError = readEndRecords( &records, pAllocator, pArchive, archiveSize );
        if( endError != ErrorId_Ok )
        {
            return DirectoryResult::failure( endError, nullptr );
        }
        ZipFileDirectory* pDirectory = newObject< ZipFileDirectory >( pAllocator, QUOR_NEW_NAME( ZipFileDirectory ) );
        if( pDirectory == nullptr )
        {
            return DirectoryResult::failure( ErrorId_OutOfMemory, nullptr );
        }
        *pDirectory = ZipFileDirectory{};
        pDirectory->pAllocator = pAllocator;
        pDirectory->isZip64 = records.isZip64;
        // The pool is sized from the classic record's count, at least 1. Buckets start at 8 and
        // double while below capacity/4, which keeps chains near four elements. For example,
        // capacity 100 gives 100/4 = 25, so 8, 16, then 32 buckets with mask 31.
        const uint64_t capacity = records.endRecordTotal != 0u ? records.endRecordTotal : 1u;
        uint64_t bucketCount = 8u;
        while( bucketCount < capacity / 4u )
        {
            bucketCount *= 2u;
        }
        pDirectory->ppBuckets = static_cast< ZipDirectoryElement** >(
            pAllocator->allocate( bucketCount * sizeof( ZipDirectoryElement* ), 16u, AllocationFlag_Zero, "HashMapEntries" ) );
        // The pool is requested only if the buckets were allocated, so a single null check covers
        // both. destroy frees whichever of them was set.
        void* pPool = pDirectory->ppBuckets != nullptr
                          ? pAllocator->allocate( capacity * sizeof( ZipDirectoryElement ), 16u, 0u, "ZipDirectoryElements" )
                          : nullptr;
        if( pPool == nullptr )
        {
            destroy( pAllocator, pDirectory );
            return DirectoryResult::failure( ErrorId_OutOfMemory, nullptr );
        }
        memset( pDirectory->ppBuckets, 0, bucketCount * sizeof( ZipDirectoryElement* ) );
        // The pool holds exactly capacity elements; when it runs out, allocate returns null, which
        // is handled below.
        pDirectory->elements.create( MemoryRange{ pPool, capacity * sizeof( ZipDirectoryElement ) }, sizeof( ZipDirectoryElement ) );
        pDirectory->bucketMask = bucketCount - 1u;
        pDirectory->rebuildThreshold = bucketCount * 4u;

        // Entries are read back to back, because readCentralEntry leaves the stream at the next
        // header.
        pArchive->seek( records.directoryOffset );
        CentralEntry central;
        for( uint64_t index = 0u; index < records.entryCount; ++index )
        {
            const ErrorId error = readCentralEntry( &central, pArchive, archiveSize );
            if( error != ErrorId_Ok )
            {
                destroy( pAllocator, pDirectory );
                return DirectoryResult::failure( error, nullptr );
            }
            const uint64_t key = computeZipNameKey( central.name, central.nameLength );
            const uint64_t bucket = mixBucket( key ) & pDirectory->bucketMask;
            // Lookups compare keys only, so two names with equal keys (the same name in another
            // case, or a CRC clash) could not be told apart. The whole archive is refused instead.
            for( ZipDirectoryElement* pElement = pDirectory->ppBuckets[ bucket ]; pElement != nullptr; pElement = pElement->pNext )
            {
                if( pElement->key == key )
                {
                    traceError( "[zipfile] Crc64 filename clash found '%s' (%016x)!\n", central.name, key );
                    destroy( pAllocator, pDirectory );
                    return DirectoryResult::failure( ErrorId_ReadError, nullptr );
                }
            }
            ZipDirectoryElement* pElement = static_cast< ZipDirectoryElement* >( pDirectory->elements.allocate() );
            if( pElement == nullptr )
            {
                traceError( "[zipfile] zip file map is full!\n" );
                destroy( pAllocator, pDirectory );
                return DirectoryResult::failure( ErrorId_OutOfMemory, nullptr );
            }
            pElement->key = key;
            pElement->entry = central.entry;
            // The per-entry flag copies the archive-wide zip64 state.
            pElement->entry.isZip64 = records.isZip64 ? 1u : 0u;
            pElement->pPrevious = nullptr;
            // The new element is pushed at the head of the bucket's doubly linked chain.
            pElement->pNext = pDirectory->ppBuckets[ bucket ];
            if( pElement->pNext != nullptr )
            {
                pElement->pNext->pPrevious = pElement;
            }
            pDirectory->ppBuckets[ bucket ] = pElement;
            ++pDirectory->entryCount;
        }
        return DirectoryResult::success( pDirectory );
    }

    // Local header fields: 8 compression, 26 name length, 28 extra length. These lengths can
    // differ from the central directory's, so the data start is computed from the local header
    // itself. For example, a header at 1000 with a 5-byte name and no extra gives 1000 +
    // ZipLocalHeaderSize + 5. The stream is left just after the fixed header.
    Result< uint64_t > getZipEntryDataOffset( ReadStream* pArchive, uint64_t localHeaderOffset )
    {
        uint8_t header[ ZipLocalHeaderSize ];
        pArchive->seek( localHeaderOffset );
        pArchive->readBytes( header, sizeof( header ) );
        const uint16_t compression = load16( header + 8 );
        if( pArchive->hasError() || load32( header ) != ZipLocalHeaderSignature || ( compression != 0u && compression != 8u ) )
        {
            return Result< uint64_t >::failure( ErrorId_ReadError, 0u );
        }
        return Result< uint64_t >::success( localHeaderOffset + ZipLocalHeaderSize + load16( header + 26 ) +
                                            load16( header + 28 ) );
    }

    // Walks every bucket chain and stops at the first failure. Elements already visited keep their
    // offsets, and the rest stay all ones. The archive's position is moved by each local header
    // read.
    ErrorId ZipFileDirectory::resolveDataOffsets( ZipFileDirectory* pDirectory, ReadStream* pArchive )
    {
        if( pDirectory->entryCount == 0u )
        {
            return ErrorId_Ok;
        }
        for( uint64_t bucket = 0u; bucket <= pDirectory->bucketMask; ++bucket )
        {
            for( ZipDirectoryElement* pElement = pDirectory->ppBuckets[ bucket ]; pElement != nullptr; pElement = pElement->pNext )
            {
                const Result< uint64_t > offset = getZipEntryDataOffset( pArchive, pElement->entry.localHeaderOffset );
                if( !offset.isOk() )
                {
                    return offset.error;
                }
                pElement->entry.dataOffset = offset.value;
            }
        }
        return ErrorId_Ok;
    }

    // Matches on the key alone, ignoring case as computeZipNameKey does. The pointer returned
    // points into the pool and lives until destroy.
    const ZipFileEntry* ZipFileDirectory::findEntry( const ZipFileDirectory* pDirectory, const char* pPath )
    {
        const uint64_t key = computeZipNameKey( pPath, strlen( pPath ) );
        for( const ZipDirectoryElement* pElement = pDirectory->ppBuckets[ mixBucket( key ) & pDirectory->bucketMask ];
             pElement != nullptr; pElement = pElement->pNext )
        {
            if( pElement->key == key )
            {
                return &pElement->entry;
            }
        }
        return nullptr;
    }

    // Accepts null. The pool and the buckets are each freed only if set, so a partly built
    // directory can be destroyed.
    void ZipFileDirectory::destroy( MemoryAllocator* pAllocator, ZipFileDirectory* pDirectory )
    {
        if( pDirectory == nullptr )
        {
            return;
        }
        MemoryAllocator::freeIfSet( pAllocator, pDirectory->elements.pBuffer );
        MemoryAllocator::freeIfSet( pAllocator, pDirectory->ppBuckets );
        MemoryAllocator::deleteObject( pAllocator, pDirectory );
    }

    // Reads the directory into a flat array of paths and sizes, without the hash table. The array
    // comes from pAllocator and is handed out in *pList; on any failure the list stays empty, and
    // an archive with no entries yields an empty list with Ok.
    ErrorId ZipFileDirectory::listRecords( MemoryAllocator* pAllocator, ReadStream* pArchive, uint64_t archiveSize,
                                           ZipFileRecordList* pList )
    {
        *pList = ZipFileRecordList{};
        EndRecords records;
        const ErrorId endError = readEndRecords( &records, pAllocator, pArchive, archiveSize );
        if( endError != ErrorId_Ok )
        {
            return endError;
        }
        traceVerbose( "\n\n\n\nNumber of records in file:  zip32 %d    zip64 %d.\n\n\n\n", int32_t( records.endRecordTotal ),
                      int32_t( records.isZip64 ? records.zip64Total : 0u ) );
        if( records.entryCount == 0u )
        {
            return ErrorId_Ok;
        }
        // Caps the array below 2^32 bytes. For example, if a record were 64 bytes, at most
        // 67,108,864 entries would pass.
        if( records.entryCount > ( uint64_t( 1 ) << 32u ) / sizeof( ZipFileRecord ) )
        {
            return ErrorId_OutOfMemory;
        }
        ZipFileRecord* pRecords = static_cast< ZipFileRecord* >(
            pAllocator->allocate( records.entryCount * sizeof( ZipFileRecord ), 16u, 0u, "ZipFileRecords" ) );
        if( pRecords == nullptr )
        {
            return ErrorId_OutOfMemory;
        }
        pArchive->seek( records.directoryOffset );
        CentralEntry central;
        for( uint64_t index = 0u; index < records.entryCount; ++index )
        {
            const ErrorId error = readCentralEntry( &central, pArchive, archiveSize );
            if( error != ErrorId_Ok )
            {
                pAllocator->free( pRecords, 0u );
                return error;
            }
            // The raw allocation holds no objects, so each record is built in place before its
            // path is parsed into it.
            new( &pRecords[ index ] ) ZipFileRecord{};
            pRecords[ index ].path.parse( central.name, false );
            pRecords[ index ].uncompressedSize = central.entry.uncompressedSize;
        }
        *pList = ZipFileRecordList{ pRecords, records.entryCount };
        return ErrorId_Ok;
    }

    // A stream without an entry gets an empty window and yieldNothing, with no seek function, so
    // it has nothing to read.
    ZipFileReadStream::ZipFileReadStream()
        : ReadStream{}, inflateState{}, inflateReady( false ), entry{}, entryDataOffset( 0u ), consumed( 0u ),
          delivered( 0u ), pArchive( nullptr )
    {
        ReadStream::open( ReadWindow{ window, 0u, 0u }, &ReadStream::yieldNothing, nullptr, "ZipFileReadStream" );
    }

    // A failed open is kept as the stream's error rather than returned.
    ZipFileReadStream::ZipFileReadStream( ReadStream* pArchiveStream, const ZipFileEntry& zipEntry ) : ZipFileReadStream()
    {
        const ErrorId error = open( pArchiveStream, zipEntry );
        if( error != ErrorId_Ok )
        {
            setError( error );
        }
    }

    ZipFileReadStream::~ZipFileReadStream()
    {
        close();
    }

    // close runs first, so reopening ends any earlier inflate state. Compression is checked again
    // here because the entry may not come from this file's directory. The archive is moved to the
    // data start, so that produce reads from there.
    ErrorId ZipFileReadStream::open( ReadStream* pArchiveStream, const ZipFileEntry& zipEntry )
    {
        close();
        if( zipEntry.compression != 0u && zipEntry.compression != 8u )
        {
            traceError( "[zipfile] Unsupported compression type %d\n", int32_t( zipEntry.compression ) );
            return ErrorId_IncompatibleData;
        }
        const Result< uint64_t > offset = getZipEntryDataOffset( pArchiveStream, zipEntry.localHeaderOffset );
        if( !offset.isOk() )
        {
            traceError( "[zipfile] Could not get zipfile offset\n" );
            return offset.error;
        }
        entry = zipEntry;
        entryDataOffset = offset.value;
        consumed = 0u;
        delivered = 0u;
        pArchive = pArchiveStream;
        pArchive->seek( entryDataOffset );
        ReadStream::open( ReadWindow{ window, 0u, 0u }, &ZipFileReadStream::refillWindow, &ZipFileReadStream::seekWindow,
                          "ZipFileReadStream" );
        if( entry.isDeflated() )
        {
            inflateState = z_stream{};
            // Negative window bits make zlib inflate raw deflate data with no header, as zip
            // stores it. On failure, pArchive is cleared so refillWindow and seekWindow refuse to
            // read.
            if( inflateInit2( &inflateState, -15 ) != Z_OK )
            {
                traceError( "[zipfile] Could not initialize inflate\n" );
                pArchive = nullptr;
                return ErrorId_DecompressionError;
            }
            inflateReady = true;
        }
        return ErrorId_Ok;
    }

    // Only the inflate state and the archive link are dropped. With pArchive null, the next refill
    // reports EofReached.
    void ZipFileReadStream::close()
    {
        if( inflateReady )
        {
            inflateEnd( &inflateState );
            inflateReady = false;
        }
        pArchive = nullptr;
    }

    namespace
    {
        // Where producing stopped short: the bytes produced before the failure, how it failed, and how many
        // bytes had been produced when the archive was last read.
        struct ProduceFailure
        {
            // Bytes written to pOutput before the failure.
            uint64_t produced;
            // All ones when no archive read happened during the span.
            uint64_t producedAtLastRead;
            bool archiveFailed;  // the archive stream failed, or the entry's compressed data ran out
            // The inflate return code that ended producing, or Z_OK when the failure came from the
            // archive side.
            int inflateResult;
            // Set when zlib reported a match distance reaching past its history.
            bool tooFarBack;
        };

        // Produces exactly count bytes of the entry at pOutput (the window, or a reader's destination); an error
        // code otherwise, described in *pFailure when one is given.
        ErrorId produce( ZipFileReadStream* pStream, uint8_t* pOutput, uint64_t count, ProduceFailure* pFailure = nullptr )
        {
            // A stored entry is copied straight from the archive, whose position is kept at
            // entryDataOffset plus delivered.
            if( pStream->entry.isStored() )
            {
                pStream->pArchive->readBytes( pOutput, count );
                return pStream->pArchive->hasError() ? pStream->pArchive->error : ErrorId_Ok;
            }
            z_stream& state = pStream->inflateState;
            ProduceFailure failure{ 0u, ~uint64_t( 0 ), false, Z_OK, false };
            state.next_out = pOutput;
            uint64_t left = count;
            ErrorId error = ErrorId_Ok;
            while( left != 0u && error == ErrorId_Ok )
            {
                // zlib counts in 32 bits: a long span goes in pieces, each inflate call as if it were alone.
                const uInt piece = left < uint64_t( 0x40000000u ) ? uInt( left ) : uInt( 0x40000000u );
                state.avail_out = piece;
                while( state.avail_out != 0u )
                {
                    if( state.avail_in == 0u )
                    {
                        // Notes how much output existed just before more input was read;
                        // getFailedWindow uses it to tell where inflate met the damage.
                        failure.producedAtLastRead = count - left + ( piece - state.avail_out );
                        // consumed keeps reads within the entry's compressed bytes, in pieces of
                        // at most one window.
                        const uint64_t rest = pStream->entry.compressedSize - pStream->consumed;
                        const uint64_t size = rest < ZipFileReadStream::WindowSize ? rest : ZipFileReadStream::WindowSize;
                        if( size == 0u )
                        {
                            // The compressed data ended before the entry's size was reached.
                            failure.archiveFailed = true;
                            error = ErrorId_DecompressionError;
                            break;
                        }
                        pStream->pArchive->readBytes( pStream->input, size );
                        if( pStream->pArchive->hasError() )
                        {
                            failure.archiveFailed = true;
                            error = ErrorId_DecompressionError;
                            break;
                        }
                        pStream->consumed += size;
                        state.next_in = pStream->input;
                        state.avail_in = uInt( size );
                    }
                    const uInt inBefore = state.avail_in;
                    const uInt outBefore = state.avail_out;
                    const int result = inflate( &state, Z_NO_FLUSH );
                    // Fails on any zlib error, on a stream end before the output is full (the data
                    // holds fewer bytes than uncompressedSize), and on a call that made no
                    // progress while input remained.
                    if( result == Z_NEED_DICT || result == Z_STREAM_ERROR || result == Z_DATA_ERROR || result == Z_MEM_ERROR ||
                        ( result == Z_STREAM_END && state.avail_out != 0u ) ||
                        ( state.avail_in == inBefore && state.avail_out == outBefore && state.avail_in != 0u ) )
                    {
                        failure.inflateResult = result;
                        // Compares zlib's message text to spot a match that reaches further back
                        // than its history.
                        failure.tooFarBack = state.msg != nullptr && strcmp( state.msg, "invalid distance too far back" ) == 0;
                        error = ErrorId_DecompressionError;
                        break;
                    }
                }
                // Output written even by a failing call is counted, so failure.produced is the
                // exact byte count.
                left -= piece - state.avail_out;
            }
            if( error != ErrorId_Ok && pFailure != nullptr )
            {
                failure.produced = count - left;
                *pFailure = failure;
            }
            return error;
        }

        // The window of a span, produced in one go, in which window-by-window producing would have failed: the
        // window that holds the byte where producing stopped. At a window's end that depends on where inflate
        // noticed the damage. Window by window, inflate stops at the end of each window, but still decodes the
        // next codes first when it has the input for them: damage found there fails the window that just ended.
        // It has to read the archive first, or the damage is a match reaching too far back (checked as the match
        // is copied) or an early end of the data: then it fails the next window.
        uint64_t getFailedWindow( const ProduceFailure& failure )
        {
            // Example with window size W: producing that stops at 3W+100 fails window 3. Stopping
            // exactly at 3W after inflate had input in hand and met a data error fails window 2,
            // the one that just ended. A Z_MEM_ERROR returns 0, so the whole span counts as
            // failed.
            const uint64_t window = failure.produced / ZipFileReadStream::WindowSize;
            if( failure.archiveFailed || failure.produced % ZipFileReadStream::WindowSize != 0u || window == 0u ||
                failure.producedAtLastRead == failure.produced || failure.tooFarBack ||
                failure.inflateResult == Z_STREAM_END || failure.inflateResult == Z_MEM_ERROR )
            {
                return failure.inflateResult == Z_MEM_ERROR ? 0u : window;
            }
            return window - 1u;
        }
    }

    // Called when the current window is used up. It produces the next min(W, bytes left) and shows
    // them at offset delivered. For example, an entry of 2W+10 bytes refills W, W, then 10, then
    // reports EofReached.
    uint64_t ZipFileReadStream::refillWindow( ReadStream* pBase )
    {
        ZipFileReadStream* pStream = static_cast< ZipFileReadStream* >( pBase );
        if( pStream->pArchive == nullptr || pStream->delivered >= pStream->entry.uncompressedSize )
        {
            pStream->setError( ErrorId_EofReached );
            return 0u;
        }
        const uint64_t left = pStream->entry.uncompressedSize - pStream->delivered;
        const uint64_t count = left < WindowSize ? left : WindowSize;
        const ErrorId error = produce( pStream, pStream->window, count );
        if( error != ErrorId_Ok )
        {
            pStream->setError( error );
            return 0u;
        }
        pStream->showWindow( ReadWindow{ pStream->window, count, pStream->delivered } );
        pStream->delivered += count;
        return count;
    }

    // A stored entry seeks the archive directly. A deflated one decodes forward into the window
    // and discards the output, and a backward target first restarts from the data start. For
    // example, going from 5W back to 2W+7 resets, then decodes W, W and 7. A target equal to the
    // size is allowed. The window is left empty at target, so the next read refills.
    uint64_t ZipFileReadStream::seekWindow( ReadStream* pBase, uint64_t target )
    {
        ZipFileReadStream* pStream = static_cast< ZipFileReadStream* >( pBase );
        if( pStream->pArchive == nullptr || target > pStream->entry.uncompressedSize )
        {
            pStream->setError( ErrorId_InvalidPosition );
            return 0u;
        }
        if( pStream->pArchive->hasError() )
        {
            pStream->setError( pStream->pArchive->error );
            return 0u;
        }
        if( pStream->entry.isStored() )
        {
            pStream->pArchive->seek( pStream->entryDataOffset + target );
            pStream->delivered = target;
        }
        else
        {
            if( target < pStream->delivered )
            {
                traceWarning( "[zipfile] Don't seek backwards (from %,d to %,d)!\n", pStream->getPosition(), target );
                inflateReset( &pStream->inflateState );
                // Clearing avail_in keeps input buffered at the old position from being fed after
                // the reset.
                pStream->inflateState.avail_in = 0u;
                pStream->consumed = 0u;
                pStream->delivered = 0u;
                pStream->pArchive->seek( pStream->entryDataOffset );
            }
            while( pStream->delivered < target )
            {
                const uint64_t piece = target - pStream->delivered < WindowSize ? target - pStream->delivered : WindowSize;
                const ErrorId error = produce( pStream, pStream->window, piece );
                if( error != ErrorId_Ok )
                {
                    pStream->setError( error );
                    return 0u;
                }
                pStream->delivered += piece;
            }
        }
        pStream->showWindow( ReadWindow{ pStream->window, 0u, target } );
        return 0u;
    }

    // Long reads skip the window: the rest of the current window is copied, then whole windows are
    // decoded straight into the destination, and ReadStream::readBytes handles the remainder. This
    // applies only to an open entry using this class's refill. For example, 100 bytes left in the
    // window and a count of 3W+200 give 3 windows decoded directly, and the last 100 bytes come
    // through refill.
    void ZipFileReadStream::readAcrossWindows( uint8_t* pDestination, uint64_t count )
    {
        if( refillFunction == &ZipFileReadStream::refillWindow && pArchive != nullptr )
        {
            const uint64_t available = size - position;
            memcpy( pDestination, pBuffer + position, available );
            position += available;
            pDestination += available;
            count -= available;
            // The windows skipped over: those the read goes on past that are not the entry's last one. The last
            // window the read touches comes through refill below, as it would window by window.
            const uint64_t readWindows = ( count - 1u ) / WindowSize;
            // Whole windows still ahead of the entry's last one. From delivered 0, a size of 2W+1
            // gives 2 and a size of exactly 2W gives 1, so the final window always comes through
            // refill.
            const uint64_t entryWindows =
                delivered < entry.uncompressedSize ? ( entry.uncompressedSize - delivered - 1u ) / WindowSize : 0u;
            const uint64_t windows = readWindows < entryWindows ? readWindows : entryWindows;
            if( windows != 0u )
            {
                // The window before is used up; refills go on from delivered.
                showWindow( ReadWindow{ window, 0u, delivered } );
                uint64_t done = 0u;
                ErrorId error = ErrorId_Ok;
                if( entry.isStored() )
                {
                    // Window by window, so that a failing archive read fails the same window.
                    for( ; done < windows && error == ErrorId_Ok; done += error == ErrorId_Ok ? 1u : 0u )
                    {
                        error = produce( this, pDestination + done * WindowSize, WindowSize );
                    }
                }
                else
                {
                    // One inflate over the whole span: far fewer calls, and zlib copies from its own window only
                    // for matches that reach back before the span. The archive is read in the same pieces.
                    ProduceFailure failure{};
                    error = produce( this, pDestination, windows * WindowSize, &failure );
                    // On failure, done is the window in which window-by-window reading would have
                    // failed, so delivered, the destination and count match that path exactly.
                    done = error == ErrorId_Ok ? windows : getFailedWindow( failure );
                }
                delivered += done * WindowSize;
                // Keeps the window's offset equal to delivered, so positions reported afterwards
                // stay right.
                windowOffset = delivered;
                pDestination += done * WindowSize;
                count -= done * WindowSize;
                if( error != ErrorId_Ok )
                {
                    // As a refill that fails: this window and everything after it read as zeros.
                    setError( error );
                }
            }
        }
        ReadStream::readBytes( pDestination, count );
    }
}
