/*
 * Keeps the calling thread's current allocator in a thread-local pointer, with a process-wide use
 * count for start-up and shut-down. It also gives small helpers that allocate and free buffers,
 * fill ranges and hand out offsets in a bump range. The release helpers free through the allocator
 * stored beside the pointer.
 */
#include "base/sources/global/memory_allocator.h"

#include "base/sources/global/error.h"

namespace quor
{
    namespace
    {
        // A language thread-local needs no process-wide slot index: the use count only tracks start-up and
        // shut-down.
        thread_local MemoryAllocator* t_pThreadAllocator = nullptr;
        uint32_t s_threadSlotUseCount = 0u;
    }

    void initializeMemoryThreadSlot()
    {
        if( s_threadSlotUseCount++ == 0u )
        {
            // Only the calling thread's slot is cleared; other threads keep whatever they set.
            t_pThreadAllocator = nullptr;
        }
    }

    void shutdownMemoryThreadSlot()
    {
        if( s_threadSlotUseCount == 0u )
        {
            return;
        }
        if( --s_threadSlotUseCount == 0u )
        {
            t_pThreadAllocator = nullptr;
        }
    }

    bool isMemoryThreadSlotInitialized()
    {
        return s_threadSlotUseCount != 0u;
    }

    MemoryAllocator* getThreadAllocator()
    {
        return t_pThreadAllocator;
    }

    MemoryAllocator* setThreadAllocator( MemoryAllocator* pAllocator )
    {
        MemoryAllocator* pPrevious = t_pThreadAllocator;
        t_pThreadAllocator = pAllocator;
        return pPrevious;
    }

    void releaseOwnedPointer( OwnedPointer* pOwned )
    {
        // The allocator pointer is kept and only the data pointer is cleared, so a second release
        // does nothing.
        if( pOwned->pPointer != nullptr && pOwned->pAllocator != nullptr )
        {
            pOwned->pAllocator->free( pOwned->pPointer, 0u );
        }
        pOwned->pPointer = nullptr;
    }

    void forwardFree( MemoryAllocator* pAllocator, void* pMemory, uint32_t flags )
    {
        pAllocator->free( pMemory, flags );
    }

    MemoryBuffer createMemoryBuffer( MemoryAllocator* pAllocator, uint64_t size )
    {
        MemoryAllocator* pSource = pAllocator != nullptr ? pAllocator : getThreadAllocator();
        if( pSource == nullptr )
        {
            return MemoryBuffer{};
        }
        // Alignment is fixed at 16, with no flags and no name.
        void* pData = pSource->allocate( size, 16u, 0u, nullptr );
        if( pData == nullptr )
        {
            return MemoryBuffer{};
        }
        return MemoryBuffer{ pSource, pData, size };
    }

    void freeMemoryBuffer( MemoryBuffer* pBuffer )
    {
        if( pBuffer->pData != nullptr && pBuffer->pAllocator != nullptr )
        {
            pBuffer->pAllocator->free( pBuffer->pData, 0u );
        }
        *pBuffer = MemoryBuffer{};
    }

    MemoryRange makeMemoryRange( void* pData, uint64_t size )
    {
        return MemoryRange{ pData, size };
    }

    void fillMemoryRangeWithOnes( void* pData, uint64_t size )
    {
        // Skipping memset for size zero lets an empty range carry a null pointer.
        if( size != 0u )
        {
            memset( pData, 0xff, size );
        }
    }

    void fillMemoryRangeWithZeros( void* pData, uint64_t size )
    {
        if( size != 0u )
        {
            memset( pData, 0, size );
        }
    }

    uint64_t allocateLinear( LinearAllocation* pAllocation, uint64_t size, uint64_t alignment )
    {
        // Rounds up with a mask, so the alignment must be a power of two; for example, position 13
        // and alignment 8 give (13 + 7) & ~7 = 16.
        const uint64_t start = ( pAllocation->position + alignment - 1u ) & ~( alignment - 1u );
        // start < position catches rounding that wraps past 2^64, and comparing size with end -
        // start avoids overflowing start + size.
        if( start < pAllocation->position || start > pAllocation->end || size > pAllocation->end - start )
        {
            return 0u;
        }
        pAllocation->lastStart = start;
        pAllocation->position = start + size;
        return start;
    }
}
