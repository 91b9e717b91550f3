#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/file_path.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/pool_allocator.h"
#include "base/sources/global/stream.h"
#include "os/sources/global/os_time.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace quor
{
    constexpr uint32_t ZipEndRecordSignature = 0x06054b50u;
    constexpr uint32_t ZipLocatorSignature = 0x07064b50u;
    constexpr uint32_t ZipEndRecord64Signature = 0x06064b50u;
    constexpr uint32_t ZipCentralHeaderSignature = 0x02014b50u;
    constexpr uint32_t ZipLocalHeaderSignature = 0x04034b50u;
    constexpr uint64_t ZipEndRecordSize = 22u;
    constexpr uint64_t ZipLocatorSize = 20u;
    constexpr uint64_t ZipEndRecord64Size = 56u;
    constexpr uint64_t ZipCentralHeaderSize = 46u;
    constexpr uint64_t ZipLocalHeaderSize = 30u;
    // The largest end record (22 bytes and a 65,535-byte comment) and one byte more.
    constexpr uint64_t ZipTailSize = 65558u;
    constexpr uint64_t ZipMaxNameLength = 259u;

    struct ZipFileEntry
    {
        uint64_t dataOffset;  // all ones until the local header was read
        uint64_t localHeaderOffset;
        uint64_t uncompressedSize;
        uint64_t compressedSize;
        uint16_t modificationDate;  // MS-DOS
        uint16_t modificationTime;  // MS-DOS
        uint8_t compression;        // 0 stored, 8 deflated
        uint8_t isZip64;

        bool isDeflated() const { return compression == 8u; }
        bool isStored() const { return compression == 0u; }
        // The MS-DOS date and time as local time; the invalid time when a field is out of range.
        TimeValue getModificationTime() const;
    };
    static_assert( offsetof( ZipFileEntry, modificationDate ) == 32u );
    static_assert( offsetof( ZipFileEntry, compression ) == 36u );

    struct ZipDirectoryElement
    {
        uint64_t key;
        ZipDirectoryElement* pNext;
        ZipDirectoryElement* pPrevious;
        ZipFileEntry entry;
    };

    struct ZipFileRecord
    {
        FilePath path;
        uint64_t uncompressedSize;
    };

    struct ZipFileRecordList
    {
        ZipFileRecord* pRecords;
        uint64_t count;
    };

    // An archive's central directory: entries keyed by the CRC-64 of their names with A-Z lowered. Names are not
    // kept.
    struct ZipFileDirectory
    {
        MemoryAllocator* pAllocator;
        BasePoolAllocator elements;
        ZipDirectoryElement** ppBuckets;  // "HashMapEntries"
        uint64_t bucketMask;
        uint64_t entryCount;
        uint64_t rebuildThreshold;
        bool isZip64;

        static Result< ZipFileDirectory* > create( MemoryAllocator* pAllocator, ReadStream* pArchive, uint64_t archiveSize );
        static ErrorId resolveDataOffsets( ZipFileDirectory* pDirectory, ReadStream* pArchive );
        static const ZipFileEntry* findEntry( const ZipFileDirectory* pDirectory, const char* pPath );
        static void destroy( MemoryAllocator* pAllocator, ZipFileDirectory* pDirectory );
        // Every entry's parsed name and size; the records come from the allocator and go back to it.
        static ErrorId listRecords( MemoryAllocator* pAllocator, ReadStream* pArchive, uint64_t archiveSize,
                                    ZipFileRecordList* pList );
    };

    // The key of a name: CRC-64 with A-Z lowered, nothing else changed.
    uint64_t computeZipNameKey( const char* pName, uint64_t length );
    // The data offset from the local header; ErrorId_ReadError for a wrong signature or compression.
    Result< uint64_t > getZipEntryDataOffset( ReadStream* pArchive, uint64_t localHeaderOffset );

    // A read stream over one stored or deflated entry, read from the archive stream's current position.
    struct ZipFileReadStream : ReadStream
    {
        static constexpr uint64_t WindowSize = 2048u;

        uint8_t window[ WindowSize ];
        z_stream inflateState;
        bool inflateReady;
        uint8_t input[ WindowSize ];
        ZipFileEntry entry;
        uint64_t entryDataOffset;
        uint64_t consumed;
        uint64_t delivered;
        ReadStream* pArchive;

        ZipFileReadStream();
        ZipFileReadStream( ReadStream* pArchiveStream, const ZipFileEntry& zipEntry );  // records the open's error
        ~ZipFileReadStream();
        ZipFileReadStream( const ZipFileReadStream& ) = delete;
        ZipFileReadStream& operator=( const ZipFileReadStream& ) = delete;

        ErrorId open( ReadStream* pArchiveStream, const ZipFileEntry& zipEntry );
        void close();

        // Delivers what ReadStream::readBytes delivers, and leaves the stream in the same state. The windows that
        // the read passes over whole are produced straight into the destination, with the same archive reads
        // and inflate calls, instead of through the window and a copy.
        void readBytes( void* pDestination, uint64_t count )
        {
            if( count <= size - position )
            {
                ReadStream::readBytes( pDestination, count );
                return;
            }
            readAcrossWindows( static_cast< uint8_t* >( pDestination ), count );
        }

        static uint64_t refillWindow( ReadStream* pStream );
        static uint64_t seekWindow( ReadStream* pStream, uint64_t position );

      private:
        void readAcrossWindows( uint8_t* pDestination, uint64_t count );
    };
}
