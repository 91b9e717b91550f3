#pragma once

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/string_range.h"

#include <cstdint>

namespace quor
{
    struct StringPool;

    struct StringPoolEntry
    {
        const char* pText;  // terminated
        uint32_t length;    // bytes without the terminator
        StringPool* pPool;
    };

    struct StringPoolInsertResult
    {
        StringPoolEntry* pValue;
        bool inserted;
    };

    // Open addressing with linear probing from a 64-bit key to an entry; the load stays at most one half.
    struct StringPoolIndex
    {
        MemoryAllocator* pAllocator;
        uint32_t* pUseMask;  // one bit per slot
        uint64_t maskWordCount;
        uint64_t* pKeys;
        uint64_t capacity;  // slots, a power of two, at least 16
        StringPoolEntry* pValues;
        uint64_t valueCount;
        uint64_t count;  // used slots

        StringPoolIndex();
        ~StringPoolIndex();

        StringPoolIndex( const StringPoolIndex& ) = delete;
        StringPoolIndex& operator=( const StringPoolIndex& ) = delete;

        // Allocates, or rebuilds an index that holds arrays at the new size; a failure keeps the old index.
        bool create( uint64_t expectedCount );
        // The value of the key, inserted (zeroed) when new; {null, false} when the index cannot grow.
        StringPoolInsertResult insert( uint64_t key );
        void release();

        bool isSlotUsed( uint64_t slot ) const { return ( pUseMask[ slot / 32u ] >> ( slot % 32u ) ) & 1u; }
    };

    // One allocation per chunk, never per string: the texts stay where they are until the pool is destroyed.
    struct StringPoolChunk
    {
        StringPoolChunk* pNext;
        uint64_t size;  // bytes of data behind the header
    };
    static_assert( sizeof( StringPoolChunk ) == 16 );

    // Interns texts: equal texts (by their CRC-64) give the same entry, whose text lives as long as the pool.
    struct StringPool
    {
        StringPoolEntry emptyEntry;
        StringPoolIndex index;
        MemoryAllocator* pAllocator;
        StringPoolChunk* pFirstChunk;
        StringPoolChunk* pCurrentChunk;
        char* pCurrentData;
        uint64_t currentDataSize;
        char* pCurrentPosition;
        uint64_t totalBytes;  // all chunks, headers included
        uint64_t usedBytes;   // by strings, terminators included
        uint64_t chunkDataSize;
        uint64_t chunkAlignment;
        uint64_t chunkHeaderSize;

        StringPool();
        ~StringPool();

        StringPool( const StringPool& ) = delete;
        StringPool& operator=( const StringPool& ) = delete;

        // Frees what an earlier use left; chunks hold about 32 bytes per expected entry.
        bool create( MemoryAllocator* pPoolAllocator, uint64_t expectedEntryCount );
        // The empty entry for an empty range and when memory runs out.
        StringPoolEntry intern( StringRange range );
        StringPoolEntry internString( const char* pText );
        // Keyed and stored lower-cased (A-Z only).
        StringPoolEntry internIgnoreCase( StringRange range );
        void destroy();

    private:
        StringPoolEntry internText( StringRange range, bool ignoreCase );
        char* takeBytes( uint64_t need );
        void releaseChunks();
    };
}
