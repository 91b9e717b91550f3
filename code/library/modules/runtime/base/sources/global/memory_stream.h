#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/stream.h"
#include "base/sources/global/string_range.h"

#include <cstdint>

namespace quor
{
    // What MemoryWriteStream::takeBuffer hands over: the whole memory and how much of it was written.
    struct MemoryStreamBuffer
    {
        void* pData;
        uint64_t capacity;
        uint64_t size;
    };

    // Writes into a caller's fixed buffer (no allocator), or into memory that it grows through its allocator and
    // owns (the caller can take it over with takeBuffer). Everything written sits contiguously from pMemory on.
    struct MemoryWriteStream : WriteStream
    {
        uint8_t* pMemory;
        uint64_t memoryCapacity;
        MemoryAllocator* pAllocator;
        uint32_t allocationFlags;

        MemoryWriteStream();
        MemoryWriteStream( void* pBuffer, uint64_t bufferCapacity, MemoryAllocator* pMemoryAllocator,
                           const char* pStreamName, uint32_t flags = 0u );
        ~MemoryWriteStream();

        MemoryWriteStream( const MemoryWriteStream& ) = delete;
        MemoryWriteStream& operator=( const MemoryWriteStream& ) = delete;

        // Clears every field, then opens.
        MemoryWriteStream* construct( void* pBuffer, uint64_t bufferCapacity, MemoryAllocator* pMemoryAllocator,
                                      const char* pStreamName, uint32_t flags = 0u );
        // Overwrites every field without releasing what the stream held. A growing stream opened over a caller's
        // buffer frees that buffer through the allocator when it grows or closes.
        void open( void* pBuffer, uint64_t bufferCapacity, MemoryAllocator* pMemoryAllocator, const char* pStreamName,
                   uint32_t flags = 0u );
        // A fixed stream named "<memory>" over the region.
        void constructOverBlock( MemoryRange region );
        void close();
        // Hands the memory to the caller (who frees it through the same allocator) and closes the stream.
        MemoryStreamBuffer takeBuffer();
        // Back to an empty, healthy stream over the memory it holds (a growing stream keeps what it has grown to).
        void rewind();

        const uint8_t* getData() const { return pMemory; }

        static uint64_t grow( WriteStream* pStream, uint64_t wanted );
    };

    // Reads one range of memory; at its end error 8 and zero bytes.
    struct MemoryReadStream : ReadStream
    {
        MemoryReadStream();
        MemoryReadStream( const void* pData, uint64_t dataSize, const char* pStreamName );

        void open( const void* pData, uint64_t dataSize, const char* pStreamName );
        void close();

        static uint64_t refill( ReadStream* pStream );
    };
    static_assert( sizeof( MemoryReadStream ) == sizeof( ReadStream ) );

    // One block of a BlockWriteStream; the data follows the header.
    struct BlockWriteStreamBlock
    {
        BlockWriteStreamBlock* pNext;
        uint64_t dataSize;

        uint8_t* getData() { return reinterpret_cast< uint8_t* >( this + 1 ); }
    };
    static_assert( sizeof( BlockWriteStreamBlock ) == 16 );

    // Collects its bytes in one block that it replaces by a larger copy when full. Block sizes are multiples of the
    // granularity.
    struct BlockWriteStream : WriteStream
    {
        MemoryAllocator* pAllocator;
        uint32_t allocationFlags;
        uint64_t granularity;
        BlockWriteStreamBlock* pFirstBlock;
        BlockWriteStreamBlock* pCurrentBlock;

        BlockWriteStream();
        ~BlockWriteStream();

        BlockWriteStream( const BlockWriteStream& ) = delete;
        BlockWriteStream& operator=( const BlockWriteStream& ) = delete;

        BlockWriteStream* construct( MemoryAllocator* pMemoryAllocator, uint64_t blockGranularity, uint32_t flags );
        void open( MemoryAllocator* pMemoryAllocator, uint64_t blockGranularity, uint32_t flags );
        void close();
        // Starts writing again at the beginning of a fresh block of the same size; the earlier content is gone.
        void reset();

        // The written bytes start here (null before the first write).
        const uint8_t* getData() const;

        static uint64_t flushBlock( WriteStream* pStream, uint64_t wanted );

    private:
        BlockWriteStreamBlock* allocateBlock( uint64_t dataSize );
        void freeBlock();
    };

    // {data, count, stride}: every element begins with a StringRange.
    struct StringArray
    {
        const void* pData;
        uint64_t count;
        uint64_t stride;
    };

    // Reads the strings of an array one after the other, each followed by the separator byte.
    struct StringArrayReadStream : ReadStream
    {
        StringArray array;
        uint64_t nextIndex;
        uint8_t separator;
        bool nextIsString;

        StringArrayReadStream( const StringArray& strings, char separatorCharacter );

        static uint64_t refill( ReadStream* pStream );
    };

    // Reads a zero-terminated text in pieces of at most 4096 bytes.
    struct CStringReadStream : ReadStream
    {
        const char* pText;
        uint64_t deliveredOffset;

        CStringReadStream();

        void open( const char* pSourceText, const char* pStreamName );
        void close();

        static uint64_t refill( ReadStream* pStream );
    };
}
