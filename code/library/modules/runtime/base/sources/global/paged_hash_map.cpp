/*
 * Maps u32 keys to u32 values in chained buckets, with entries carved from pages that are kept
 * until clear. resize installs the allocators and builds the bucket array, so it must run before
 * find or findOrInsert can do anything; construct only sets the page layout. findOrInsert gets
 * entries from takeEntry, which reuses the free list before carving a page, and regrows the
 * buckets through resize once the chains average more than four entries. Entries are relinked,
 * never moved, so a returned entry pointer stays valid through growth until clear.
 */
#include "base/sources/global/paged_hash_map.h"

#include "base/sources/global/hash_map.h"

#include <cstring>

namespace quor
{
    void HashMap::construct( uint64_t entriesPerPageCount )
    {
        // The whole struct is zeroed byte by byte, so every pointer, including both allocators, is
        // null and every count is 0.
        memset( static_cast< void* >( this ), 0, sizeof( *this ) );
        pageHeaderSize = PageHeaderSize;
        // A count of 0 is raised to 1, since a page of no entries could never serve one.
        entriesPerPage = entriesPerPageCount != 0u ? entriesPerPageCount : 1u;
        entrySize = sizeof( HashMapEntry );
        pageAlignment = 8u;
    }

    bool HashMap::resize( MemoryAllocator* pAllocator, uint64_t count )
    {
        // A given allocator always replaces the bucket allocator, but becomes the entry allocator
        // only while none is set; both assignments stay even when the allocation below fails.
        if( pAllocator != nullptr )
        {
            pBucketAllocator = pAllocator;
            if( pEntryAllocator == nullptr )
            {
                pEntryAllocator = pAllocator;
            }
        }
        if( pBucketAllocator == nullptr )
        {
            return false;
        }
        // One bucket per four entries, rounded up, then raised to a power of two from 8: a count
        // of 100 wants 25 and gets 32 buckets with a threshold of 128. A small count can shrink
        // the array, down to 8 buckets.
        const uint64_t wanted = ( count + 3u ) / 4u;
        uint64_t newBucketCount = MinimumBucketCount;
        while( newBucketCount < wanted )
        {
            newBucketCount *= 2u;
        }
        const uint64_t bytes = newBucketCount * sizeof( HashMapEntry* );
        HashMapEntry** ppNewBuckets =
            static_cast< HashMapEntry** >( pBucketAllocator->allocate( bytes, 8u, 0u, "HashMapEntries" ) );
        if( ppNewBuckets == nullptr )
        {
            return false;
        }
        memset( static_cast< void* >( ppNewBuckets ), 0, bytes );

        const uint64_t newMask = newBucketCount - 1u;
        // Each entry is relinked at the head of its new chain; the entries themselves stay where
        // they are in their pages.
        for( uint64_t bucket = 0u; bucket < bucketCount; ++bucket )
        {
            HashMapEntry* pEntry = ppBuckets[ bucket ];
            while( pEntry != nullptr )
            {
                HashMapEntry* pNext = pEntry->pNext;
                HashMapEntry** ppHead = &ppNewBuckets[ mixHash32( pEntry->key ) & newMask ];
                pEntry->pPrevious = nullptr;
                pEntry->pNext = *ppHead;
                if( *ppHead != nullptr )
                {
                    ( *ppHead )->pPrevious = pEntry;
                }
                *ppHead = pEntry;
                pEntry = pNext;
            }
        }
        // The old array is freed only after every entry has moved; on the first call there is
        // none.
        if( ppBuckets != nullptr )
        {
            pBucketAllocator->free( ppBuckets, 0u );
        }
        ppBuckets = ppNewBuckets;
        bucketCount = newBucketCount;
        growthThreshold = 4u * newBucketCount;
        mask = newMask;
        return true;
    }

    HashMapEntry* HashMap::find( uint32_t key ) const
    {
        // Before the first resize there are no buckets, so every key is absent.
        if( ppBuckets == nullptr )
        {
            return nullptr;
        }
        for( HashMapEntry* pEntry = ppBuckets[ mixHash32( key ) & mask ]; pEntry != nullptr; pEntry = pEntry->pNext )
        {
            if( pEntry->key == key )
            {
                return pEntry;
            }
        }
        return nullptr;
    }

    HashMapEntry* HashMap::takeEntry()
    {
        if( pFreeList != nullptr )
        {
            HashMapEntry* pEntry = pFreeList;
            void* pNextFree;
            // A free entry's first 8 bytes hold the next free entry, read through memcpy rather
            // than as a field.
            memcpy( &pNextFree, static_cast< void* >( pEntry ), sizeof( pNextFree ) );
            pFreeList = static_cast< HashMapEntry* >( pNextFree );
            return pEntry;
        }
        // A new page is taken when none exists yet or the current one is full; earlier pages keep
        // their entries.
        if( pCurrentPage == nullptr || currentPageUsedCount >= currentPageSize )
        {
            if( pEntryAllocator == nullptr )
            {
                return nullptr;
            }
            // With the 8-byte header and 32-byte entries, a page of 64 entries takes 8 + 64 * 32 =
            // 2,056 bytes.
            const uint64_t pageBytes = pageHeaderSize + entriesPerPage * entrySize;
            uint8_t* pPage =
                static_cast< uint8_t* >( pEntryAllocator->allocate( pageBytes, pageAlignment, 0u, nullptr ) );
            if( pPage == nullptr )
            {
                return nullptr;
            }
            // The new page's header receives the previous first page, so the pages form a list,
            // newest first, that clear walks.
            memcpy( pPage, &pFirstPage, sizeof( pFirstPage ) );
            pFirstPage = pPage;
            pCurrentPage = pPage;
            currentPageSize = entriesPerPage;
            currentPageUsedCount = 0u;
            // Counts capacity carved from pages, not entries in use.
            totalEntryCount += entriesPerPage;
        }
        // Entry i of a page starts pageHeaderSize + i * entrySize bytes in, that is 8 + 32 * i.
        HashMapEntry* pEntry =
            reinterpret_cast< HashMapEntry* >( pCurrentPage + pageHeaderSize + currentPageUsedCount * entrySize );
        ++currentPageUsedCount;
        return pEntry;
    }

    HashMapInsertResult HashMap::findOrInsert( uint32_t key )
    {
        if( ppBuckets == nullptr )
        {
            return HashMapInsertResult{ nullptr, false };
        }
        HashMapEntry** ppHead = &ppBuckets[ mixHash32( key ) & mask ];
        for( HashMapEntry* pEntry = *ppHead; pEntry != nullptr; pEntry = pEntry->pNext )
        {
            if( pEntry->key == key )
            {
                return HashMapInsertResult{ pEntry, false };
            }
        }
        // An entry is taken only after the search fails, so looking up a present key never uses
        // memory.
        HashMapEntry* pEntry = takeEntry();
        if( pEntry == nullptr )
        {
            return HashMapInsertResult{ nullptr, false };
        }
        ++handedOutCount;
        pEntry->key = key;
        // A new entry's value starts at 0; the caller sets it through the returned pointer.
        pEntry->value = 0u;
        pEntry->pPrevious = nullptr;
        pEntry->pNext = *ppHead;
        if( *ppHead != nullptr )
        {
            ( *ppHead )->pPrevious = pEntry;
        }
        *ppHead = pEntry;
        ++entryCount;
        // With 8 buckets the 33rd entry passes the threshold of 32; resize then wants (33 + 3) / 4
        // = 9 and doubles to 16 buckets, threshold 64.
        if( entryCount > growthThreshold )
        {
            // A failed growth keeps the longer chains; the map stays correct.
            resize( nullptr, entryCount );
        }
        return HashMapInsertResult{ pEntry, true };
    }

    void HashMap::clear()
    {
        void* pPage = pFirstPage;
        while( pPage != nullptr )
        {
            void* pNext;
            // The link is read before its page is freed; pages come from the entry allocator, so
            // it is set whenever a page exists.
            memcpy( &pNext, pPage, sizeof( pNext ) );
            pEntryAllocator->free( pPage, 0u );
            pPage = pNext;
        }
        if( ppBuckets != nullptr )
        {
            pBucketAllocator->free( ppBuckets, 0u );
        }
        // The page size survives the reset; both allocators are cleared with everything else.
        construct( entriesPerPage );
    }
}
