#pragma once

#include "base/sources/global/memory_allocator.h"

#include <cstdint>

namespace quor
{
    // One key of a HashMap. A free entry reuses its first 8 bytes as the free-list link.
    struct HashMapEntry
    {
        uint32_t key;
        HashMapEntry* pNext;
        HashMapEntry* pPrevious;  // null for the first entry of its bucket
        uint32_t value;
    };
    static_assert( sizeof( HashMapEntry ) == 32u );

    struct HashMapInsertResult
    {
        HashMapEntry* pEntry;
        bool inserted;
    };

    // Chained hash map from u32 keys to u32 values. Entries come from pages of a fixed number of entries, so a map
    // costs a few large allocations instead of one per key; a page is kept until the map is cleared.
    struct HashMap
    {
        MemoryAllocator* pBucketAllocator;
        MemoryAllocator* pEntryAllocator;

        void* pFirstPage;  // each page starts with the link to the next one
        HashMapEntry* pFreeList;
        uint8_t* pCurrentPage;
        uint64_t currentPageSize;
        uint64_t currentPageUsedCount;
        uint64_t handedOutCount;
        uint64_t pageHeaderSize;
        uint64_t entriesPerPage;
        uint64_t entrySize;
        uint64_t totalEntryCount;
        uint64_t pageAlignment;

        HashMapEntry** ppBuckets;
        uint64_t bucketCount;  // a power of two, at least 8
        uint64_t growthThreshold;
        uint64_t entryCount;
        uint64_t mask;

        static constexpr uint64_t PageHeaderSize = 8u;
        static constexpr uint64_t MinimumBucketCount = 8u;

        // An empty map without memory; pages will hold entriesPerPageCount entries.
        void construct( uint64_t entriesPerPageCount );
        // Buckets for about count entries (one bucket per four). A failed allocation answers false and keeps the
        // old buckets. The allocator serves buckets and, when the map has none yet, entry pages.
        bool resize( MemoryAllocator* pAllocator, uint64_t count );
        // {null, false} when the map has no buckets or no entry could be allocated.
        HashMapInsertResult findOrInsert( uint32_t key );
        HashMapEntry* find( uint32_t key ) const;
        // Frees the pages and the buckets; the map is left empty and without allocator.
        void clear();

      private:
        HashMapEntry* takeEntry();
    };
}
