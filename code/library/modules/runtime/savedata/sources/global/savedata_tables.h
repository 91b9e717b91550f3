#pragma once

#include "base/sources/global/pool_allocator.h"
#include "base/sources/global/crc.h"
#include "base/sources/global/memory_allocator.h"

#include <cstdint>
#include <cstring>

namespace quor
{
    // Records handed out from blocks of a fixed count: the free list first, then the newest block's never-used
    // records, else a new block. Blocks go back to the allocator only at release. No lock: owners serialise.
    struct SaveDataRecordPool
    {
        BlockArena arena;
        void* pFreeList = nullptr;

        void create( MemoryAllocator* pAllocator, uint64_t recordSize, uint64_t recordsPerBlock )
        {
            arena.create( pAllocator, recordSize < sizeof( void* ) ? sizeof( void* ) : recordSize, 16u,
                          recordsPerBlock, 0u );
            pFreeList = nullptr;
        }
        // Cleared memory, or null.
        void* allocate()
        {
            void* pRecord = pFreeList;
            if( pRecord != nullptr )
            {
                memcpy( &pFreeList, pRecord, sizeof( void* ) );
            }
            else
            {
                pRecord = arena.allocate( 1u );
                if( pRecord == nullptr )
                {
                    return nullptr;
                }
            }
            memset( pRecord, 0, arena.elementSize );
            return pRecord;
        }
        void free( void* pRecord )
        {
            memcpy( pRecord, &pFreeList, sizeof( void* ) );
            pFreeList = pRecord;
        }
        void release()
        {
            arena.release();
            pFreeList = nullptr;
        }
    };

    // A chained hash table over records that carry their own link (pNextInTable) and key (getKey, KeySize bytes).
    // Buckets: a power of two of at least 8, the next power of two of a quarter of the expected entries; the table
    // grows to the next power of two of a quarter of its entries once it holds more than four per bucket. The bucket
    // is the CRC-32 of the key bytes; new entries go to the head of their chain; enumeration runs bucket by bucket,
    // each chain from its head, so that a container image lists blobs in the same order as every other listing.
    template< typename T >
    struct SaveDataHashTable
    {
        MemoryAllocator* pAllocator = nullptr;
        T** ppBuckets = nullptr;
        uint32_t bucketCount = 0u;
        uint32_t count = 0u;

        static uint32_t getBucketCountFor( uint64_t entries )
        {
            uint64_t wanted = entries / 4u;
            uint64_t buckets = 8u;
            while( buckets < wanted )
            {
                buckets *= 2u;
            }
            return uint32_t( buckets );
        }

        bool create( MemoryAllocator* pTableAllocator, uint64_t expectedEntries )
        {
            pAllocator = pTableAllocator;
            bucketCount = getBucketCountFor( expectedEntries );
            count = 0u;
            ppBuckets = static_cast< T** >( pAllocator->allocate( sizeof( T* ) * bucketCount, 16u,
                                                                   AllocationFlag_Zero, "SaveDataHashTable" ) );
            if( ppBuckets != nullptr )
            {
                memset( ppBuckets, 0, sizeof( T* ) * bucketCount );
            }
            return ppBuckets != nullptr;
        }

        void release()
        {
            MemoryAllocator::freeIfSet( pAllocator, ppBuckets );
            ppBuckets = nullptr;
            bucketCount = 0u;
            count = 0u;
        }

        uint32_t getBucket( const void* pKey ) const { return computeCrc32( pKey, T::KeySize ) & ( bucketCount - 1u ); }

        T* find( const void* pKey ) const
        {
            for( T* pEntry = ppBuckets[ getBucket( pKey ) ]; pEntry != nullptr; pEntry = pEntry->pNextInTable )
            {
                if( memcmp( pEntry->getKey(), pKey, T::KeySize ) == 0 )
                {
                    return pEntry;
                }
            }
            return nullptr;
        }

        // False when the table had to grow and could not; the entry is then not inserted.
        bool insert( T* pEntry )
        {
            if( count + 1u > 4u * bucketCount && !grow( getBucketCountFor( count + 1u ) ) )
            {
                return false;
            }
            T** ppHead = &ppBuckets[ getBucket( pEntry->getKey() ) ];
            pEntry->pNextInTable = *ppHead;
            *ppHead = pEntry;
            ++count;
            return true;
        }

        void remove( T* pEntry )
        {
            for( T** ppLink = &ppBuckets[ getBucket( pEntry->getKey() ) ]; *ppLink != nullptr;
                 ppLink = &( *ppLink )->pNextInTable )
            {
                if( *ppLink == pEntry )
                {
                    *ppLink = pEntry->pNextInTable;
                    pEntry->pNextInTable = nullptr;
                    --count;
                    return;
                }
            }
        }

        template< typename Function >
        void forEach( Function function ) const
        {
            for( uint32_t bucket = 0u; bucket < bucketCount; ++bucket )
            {
                for( T* pEntry = ppBuckets[ bucket ]; pEntry != nullptr; )
                {
                    T* pNext = pEntry->pNextInTable;  // the function may remove the entry
                    function( pEntry );
                    pEntry = pNext;
                }
            }
        }

    private:
        bool grow( uint32_t newBucketCount )
        {
            if( newBucketCount <= bucketCount )
            {
                return true;
            }
            T** ppNew = static_cast< T** >(
                pAllocator->allocate( sizeof( T* ) * newBucketCount, 16u, AllocationFlag_Zero, "SaveDataHashTable" ) );
            if( ppNew == nullptr )
            {
                return false;
            }
            memset( ppNew, 0, sizeof( T* ) * newBucketCount );
            T** ppOld = ppBuckets;
            const uint32_t oldCount = bucketCount;
            ppBuckets = ppNew;
            bucketCount = newBucketCount;
            // Re-inserting from the old order reverses chains; enumeration order changes only when the table grows.
            for( uint32_t bucket = 0u; bucket < oldCount; ++bucket )
            {
                for( T* pEntry = ppOld[ bucket ]; pEntry != nullptr; )
                {
                    T* pNext = pEntry->pNextInTable;
                    T** ppHead = &ppBuckets[ getBucket( pEntry->getKey() ) ];
                    pEntry->pNextInTable = *ppHead;
                    *ppHead = pEntry;
                    pEntry = pNext;
                }
            }
            pAllocator->free( ppOld, 0u );
            return true;
        }
    };
}
