/*
 * Wraps one TLSF heap behind the allocate, free and reallocate calls of an allocator, in one of
 * two set-ups. create puts the control structure and the first pool into a caller's region, and
 * such a heap never grows. createWithParent takes the control structure and every pool from a
 * parent allocator; each pool sits behind a TlsfGrowthBlock header in a list that is kept newest
 * first. When an allocation or reallocation fails, grow adds one more pool and the request is
 * retried once. destroy only forgets the heap, while releaseGrowthBlocks hands every pool and the
 * control memory back to the parent.
 */
#include "base/sources/global/tlsf_allocator.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"

#include <cstdio>

namespace quor
{
    namespace
    {
        // Each growth block spends these 32 bytes on its header in front of the pool memory.
        constexpr uint64_t GrowthBlockHeaderSize = sizeof( TlsfGrowthBlock );
        // The smallest pool that holds one block.
        constexpr uint64_t MinimumPoolSize = TlsfMinimumBlockSize + TlsfPoolOverhead;
    }

    bool TlsfAllocator::create( MemoryRange memory, const char* pName )
    {
        snprintf( name, sizeof( name ), "%s", pName != nullptr ? pName : "" );
        // The fields are set only once this succeeds; on failure only name has been written.
        TlsfHeap* pNewHeap = tlsf_create_with_pool( memory.pData, memory.size );
        if( pNewHeap == nullptr )
        {
            traceError( "[tlsf] Could not create new TLSF allocator!\n" );
            return false;
        }
        pHeap = pNewHeap;
        region = memory;
        pParent = nullptr;
        growthSize = 0u;
        pGrowthBlocks = nullptr;
        return true;
    }

    bool TlsfAllocator::createWithParent( MemoryAllocator* pParentAllocator, uint64_t firstPoolSize,
                                          const char* pName, uint64_t /*reserved*/, uint64_t heapGrowthSize )
    {
        snprintf( name, sizeof( name ), "%s", pName != nullptr ? pName : "" );
        // The control structure comes from the parent, 16-byte aligned and tagged with the heap's
        // name.
        void* pControl = pParentAllocator->allocate( TlsfControlSize, 16u, 0u, name );
        if( pControl == nullptr )
        {
            return false;
        }
        TlsfHeap* pNewHeap = tlsf_create( pControl );
        if( pNewHeap == nullptr )
        {
            traceError( "[tlsf] Could not create new TLSF allocator!\n" );
            pParentAllocator->free( pControl, 0u );
            return false;
        }
        pHeap = pNewHeap;
        pParent = pParentAllocator;
        region = MemoryRange{ pControl, TlsfControlSize };
        pGrowthBlocks = nullptr;
        growthSize = 0u;

        // A smaller first pool would be refused by the heap, failing the whole creation.
        if( addGrowthBlock( pParentAllocator, firstPoolSize > MinimumPoolSize ? firstPoolSize : MinimumPoolSize ) ==
            nullptr )
        {
            // Resets the fields to the state of an uncreated heap before giving the control memory
            // back, so the object does not keep a heap over freed memory.
            pHeap = nullptr;
            pParent = nullptr;
            region = MemoryRange{};
            pParentAllocator->free( pControl, 0u );
            return false;
        }
        // Set only after the first pool exists, so a failed creation leaves growth off.
        growthSize = heapGrowthSize;
        return true;
    }

    void* TlsfAllocator::allocateFromHeap( uint64_t size, uint64_t alignment )
    {
        // Alignments up to the heap's own alignment are met by a plain allocation; only larger
        // ones take the aligned path.
        return alignment <= TlsfAlignment ? tlsf_allocate( pHeap, size )
                                          : tlsf_allocate_aligned( pHeap, alignment, size );
    }

    bool TlsfAllocator::prepareRequest( uint64_t* pSize ) const
    {
        if( *pSize == 0u )
        {
            *pSize = 1u;
        }
        // A zero-byte request has become one byte by now, so it still gets a block; a heap that
        // was never created or a request above the largest block size is refused before TLSF sees
        // it.
        return pHeap != nullptr && *pSize <= TlsfMaximumBlockSize;
    }

    bool TlsfAllocator::grow( uint64_t size )
    {
        // The new pool is the larger of growthSize and twice the request: with a growthSize of
        // 65536, a 40000-byte request adds an 80000-byte pool and a 10000-byte request a
        // 65536-byte pool.
        return pParent != nullptr && growthSize != 0u &&
               addGrowthBlock( pParent, growthSize > 2u * size ? growthSize : 2u * size ) != nullptr;
    }

    void* TlsfAllocator::allocate( uint64_t size, uint64_t alignment, uint32_t flags )
    {
        if( !prepareRequest( &size ) )
        {
            return nullptr;
        }
        void* pMemory = allocateFromHeap( size, alignment );
        // Growth is tried once per request; a second failure returns null.
        if( pMemory == nullptr && grow( size ) )
        {
            pMemory = allocateFromHeap( size, alignment );
        }
        if( pMemory != nullptr && ( flags & AllocationFlag_Zero ) != 0u )
        {
            // Clears size bytes, which is the request after the 0-to-1 rule, not the possibly
            // larger block.
            memset( pMemory, 0, size );
        }
        return pMemory;
    }

    void TlsfAllocator::free( void* pPointer, uint32_t /*flags*/ )
    {
        if( pHeap != nullptr )
        {
            tlsf_free( pHeap, pPointer );
        }
    }

    void* TlsfAllocator::reallocate( void* pPointer, uint64_t size, uint32_t flags )
    {
        if( !prepareRequest( &size ) )
        {
            return nullptr;
        }
        // Read before reallocating, because the old block may be moved or merged by the call.
        const uint64_t oldSize = tlsf_block_size( pPointer );
        void* pMemory = tlsf_reallocate( pHeap, pPointer, size );
        if( pMemory == nullptr && grow( size ) )
        {
            pMemory = tlsf_reallocate( pHeap, pPointer, size );
        }
        // Only the bytes past the old block's size are cleared: with an old block of 48 bytes and
        // a new size of 100, bytes 48 to 99 are zeroed and the kept contents stay.
        if( pMemory != nullptr && ( flags & AllocationFlag_Zero ) != 0u && size > oldSize )
        {
            memset( static_cast< uint8_t* >( pMemory ) + oldSize, 0, size - oldSize );
        }
        return pMemory;
    }

    // Growth blocks and the parent are left as they are; with a parent, the region returned is the
    // control memory.
    MemoryRange TlsfAllocator::destroy()
    {
        const MemoryRange result = region;
        pHeap = nullptr;
        region = MemoryRange{};
        return result;
    }

    void TlsfAllocator::releaseGrowthBlocks()
    {
        for( TlsfGrowthBlock* pBlock = pGrowthBlocks; pBlock != nullptr; )
        {
            // The next link is read first, because the header lives in the memory that is about to
            // go back to the parent.
            TlsfGrowthBlock* pNext = pBlock->pNext;
            // The pool leaves the heap before its memory is freed, so the heap holds no reference
            // into returned memory.
            tlsf_remove_pool( pHeap, pBlock->pool );
            if( pParent != nullptr )
            {
                pParent->free( pBlock, 0u );
            }
            pBlock = pNext;
        }
        pGrowthBlocks = nullptr;
        pHeap = nullptr;
        // The control memory is freed last, after every pool that used it has been removed.
        if( pParent != nullptr && region.pData != nullptr )
        {
            pParent->free( region.pData, 0u );
        }
        pParent = nullptr;
        region = MemoryRange{};
    }

    TlsfGrowthBlock* TlsfAllocator::addGrowthBlock( MemoryAllocator* pParentAllocator, uint64_t size )
    {
        // One parent allocation holds the header followed by size bytes of pool.
        void* pMemory = pParentAllocator->allocate( size + GrowthBlockHeaderSize, 16u, 0u, name );
        if( pMemory == nullptr )
        {
            return nullptr;
        }
        TlsfGrowthBlock* pBlock = static_cast< TlsfGrowthBlock* >( pMemory );
        pBlock->pNext = nullptr;
        pBlock->pool = nullptr;
        pBlock->poolSize = size;
        pBlock->headerSize = GrowthBlockHeaderSize;
        pBlock->pool = tlsf_add_pool( pHeap, static_cast< uint8_t* >( pMemory ) + GrowthBlockHeaderSize, size );
        if( pBlock->pool == nullptr )
        {
            // A pool TLSF refuses is given straight back to the parent and the list is left
            // unchanged.
            pParentAllocator->free( pMemory, 0u );
            return nullptr;
        }
        // Pushed at the front, so the list runs newest to oldest.
        pBlock->pNext = pGrowthBlocks;
        pGrowthBlocks = pBlock;
        return pBlock;
    }

    TlsfGrowthBlock* TlsfAllocator::removeGrowthBlock( TlsfGrowthBlock* pBlock )
    {
        TlsfGrowthBlock* pNext = pBlock->pNext;
        // Walking pointers to links unlinks the head like any other node; a block that is not in
        // the list is still removed from the heap and freed.
        for( TlsfGrowthBlock** ppLink = &pGrowthBlocks; *ppLink != nullptr; ppLink = &( *ppLink )->pNext )
        {
            if( *ppLink == pBlock )
            {
                *ppLink = pNext;
                break;
            }
        }
        tlsf_remove_pool( pHeap, pBlock->pool );
        if( pParent != nullptr )
        {
            pParent->free( pBlock, 0u );
        }
        return pNext;
    }

    TlsfPool TlsfAllocator::getFirstPool() const
    {
        if( pHeap == nullptr )
        {
            return nullptr;
        }
        if( pParent == nullptr )
        {
            // Over a region, the first pool sits behind the control structure, if the region held one at all.
            return region.size >= TlsfControlSize + MinimumPoolSize ? tlsf_get_pool( pHeap ) : nullptr;
        }
        // With a parent the control memory holds no pool: the first one is the oldest growth block's.
        const TlsfGrowthBlock* pOldest = pGrowthBlocks;
        // The oldest block is the tail of the newest-first list, so the whole list is walked.
        while( pOldest != nullptr && pOldest->pNext != nullptr )
        {
            pOldest = pOldest->pNext;
        }
        return pOldest != nullptr ? pOldest->pool : nullptr;
    }

    bool TlsfAllocator::check() const
    {
        // A heap that was never created counts as failing the check.
        if( pHeap == nullptr || tlsf_check( pHeap ) != 0 )
        {
            return false;
        }
        if( pParent == nullptr )
        {
            // A region that held no pool passes on the heap check alone.
            const TlsfPool pool = getFirstPool();
            return pool == nullptr || tlsf_check_pool( pool ) == 0;
        }
        // With a parent, every growth block's pool is checked in turn.
        for( const TlsfGrowthBlock* pBlock = pGrowthBlocks; pBlock != nullptr; pBlock = pBlock->pNext )
        {
            if( tlsf_check_pool( pBlock->pool ) != 0 )
            {
                return false;
            }
        }
        return true;
    }

    uint64_t TlsfAllocator::collectBlocks( TlsfBlockInfo* pList, uint64_t capacity, uint64_t skipCount ) const
    {
        struct Collector
        {
            TlsfBlockInfo* pList;
            uint64_t capacity;
            uint64_t skip;
            uint64_t count;
        };
        // Only the first pool is walked. Skipped blocks come first, then blocks are stored until
        // capacity is reached, and the walk goes on without storing more: over six blocks with
        // skipCount 2 and capacity 3, blocks 2 to 4 are stored and 3 is returned.
        Collector collector = { pList, capacity, skipCount, 0u };
        const TlsfPool pool = getFirstPool();
        if( pool == nullptr )
        {
            return 0u;
        }
        tlsf_walk_pool(
            pool,
            []( void* pPayload, uint64_t size, bool used, void* pUserData )
            {
                Collector* pCollector = static_cast< Collector* >( pUserData );
                if( pCollector->skip != 0u )
                {
                    --pCollector->skip;
                    return;
                }
                if( pCollector->count < pCollector->capacity )
                {
                    pCollector->pList[ pCollector->count++ ] = TlsfBlockInfo{ pPayload, size, used };
                }
            },
            &collector );
        return collector.count;
    }

    uint64_t TlsfAllocator::getBlockSize( const void* pPointer )
    {
        return tlsf_block_size( pPointer );
    }

    uint64_t getTlsfOverheadSize()
    {
        // The bytes a heap with one pool spends on bookkeeping, useful for sizing a region that
        // create is given.
        return TlsfControlSize + TlsfPoolOverhead;
    }
}
